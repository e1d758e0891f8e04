// Capped image file reads, the key check, the label-built
// failure texts, status lines and text joins of the AI task frame.
#include "ai_tasks/task_frame.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "common/system_error.h"
#include "common/text.h"
#include "net/http_status.h"

namespace lumora::ai_tasks {
namespace {

// Closes the stream on each return path. unique_ptr skips its deleter for a null pointer, so a
// failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<std::string> read_file_capped(const std::filesystem::path& file, std::uint64_t limit) {
  std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.c_str(), "rb"));
  if (!stream) return fail(errno_text(errno));
  std::string bytes;
  std::array<char, 64 * 1024> block;
  // Reading stops at one byte past the limit, which is how callers recognise a larger file. With
  // limit 100 the first request is for 101 bytes: a file of 100 returns 100, a longer one returns
  // 101.
  while (bytes.size() <= limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit + 1 - bytes.size()));
    std::size_t got = std::fread(block.data(), 1, want, stream.get());
    bytes.append(block.data(), got);
    // fread comes up short both at the end of the file and on an error; only ferror tells them
    // apart.
    if (got < want) {
      if (std::ferror(stream.get())) return fail(errno_text(errno));
      break;
    }
  }
  return bytes;
}

Result<std::string> read_image_bytes(const std::filesystem::path& file, const ImageFileTexts& texts) {
  auto bytes = read_file_capped(file, kMaxTaskImageBytes);
  if (!bytes) return fail(std::string(texts.unreadable) + bytes.error());
  // An oversized file shows up here as exactly one byte more than the maximum, since the capped
  // read stops there.
  if (bytes->empty() || bytes->size() > kMaxTaskImageBytes) return fail(std::string(texts.empty_or_too_large));
  return std::move(*bytes);
}

Result<std::string> read_image_data_url(const std::filesystem::path& file, const ImageFileTexts& texts) {
  return data_url(image_mime_type(file), LUMORA_TRY(read_image_bytes(file, texts)));
}

// The provider is decided first, so the rules source fails even when a key is given, and Ollama
// passes without the key being looked at.
Status require_text_model_key(const ai_model_center::Settings& settings, const std::optional<std::string>& api_key,
                              std::string_view rules_text, std::string_view missing_key_text) {
  switch (settings.ai_provider) {
    case AiProvider::kRules: return fail(std::string(rules_text));
    case AiProvider::kDeepseek:
    case AiProvider::kOpenaiCompatible:
      if (!api_key || is_blank(*api_key)) return fail(std::string(missing_key_text));
      break;
    case AiProvider::kOllama: break;
  }
  return {};
}

AnswerTexts answer_texts(std::string_view label, TaskFamily family, bool check_balance) {
  std::string l(label);
  // Designated initializers must keep the order in which AnswerTexts declares its fields.
  return AnswerTexts{
      .call_failed = l + "调用失败: ",
      .not_json = l + "响应不是有效 JSON: ",
      .http_status = l + "返回 HTTP ",
      .no_content = l + "响应缺少正文",
      .no_error_detail = family == TaskFamily::kVision ? "服务未提供详细原因" : "未提供错误详情",
      .check_balance = check_balance,
  };
}

std::string http_status_line(int status) {
  // Tested before the cast to 16 bits, which would wrap: 65940 would become 404 and be given that
  // status's phrase.
  if (status < 0 || status > 0xFFFF) return std::to_string(status) + " <unknown status code>";
  return net::status_text(static_cast<std::uint16_t>(status));
}

std::string joined(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, so three items get two and a single item
    // none.
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace lumora::ai_tasks
