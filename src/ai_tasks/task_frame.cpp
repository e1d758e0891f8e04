// Request bodies, image data URLs, the label-built failure texts, status
// lines and the region JSON of the AI task frame.
#include "ai_tasks/task_frame.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "net/http_status.h"

namespace lumora::ai_tasks {

json::Value text_message(std::string_view role, std::string_view content) {
  return json::Value::object({{"role", role}, {"content", content}});
}

json::Value parts_message(std::string_view role, json::Array parts) {
  return json::Value::object({{"role", role}, {"content", json::Value(std::move(parts))}});
}

json::Value text_part(std::string_view text) {
  return json::Value::object({{"type", "text"}, {"text", text}});
}

json::Value image_part(std::string_view url, std::string_view detail) {
  return json::Value::object(
      {{"type", "image_url"}, {"image_url", json::Value::object({{"url", url}, {"detail", detail}})}});
}

json::Value chat_request_body(std::string_view model, json::Array messages, json::Value temperature,
                              std::int64_t max_tokens) {
  json::Object body;
  body.emplace("model", json::Value(model));
  body.emplace("messages", json::Value(std::move(messages)));
  body.emplace("temperature", std::move(temperature));
  body.emplace("max_tokens", json::Value(static_cast<long long>(max_tokens)));
  body.emplace("stream", json::Value(false));
  return json::Value(std::move(body));
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                          (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string data_url(std::string_view mime_type, std::string_view bytes) {
  std::string url = "data:";
  url += mime_type;
  url += ";base64,";
  url += base64_encode(bytes);
  return url;
}

std::string_view image_mime_type(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  extension = ascii_lower(extension);
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  return "image/png";
}

namespace {

std::string system_error_text(int code) { return std::error_code(code, std::system_category()).message(); }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<std::string> read_image_data_url(const std::filesystem::path& file, const ImageFileTexts& texts) {
  std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.c_str(), "rb"));
  if (!stream) return fail(std::string(texts.unreadable) + system_error_text(errno));
  // Read one byte past the limit at most: an oversized file is refused
  // without being held in memory whole.
  std::string bytes;
  std::array<char, 64 * 1024> block;
  while (bytes.size() <= kMaxTaskImageBytes) {
    std::size_t want = std::min(block.size(), kMaxTaskImageBytes + 1 - bytes.size());
    std::size_t got = std::fread(block.data(), 1, want, stream.get());
    bytes.append(block.data(), got);
    if (got < want) {
      if (std::ferror(stream.get())) return fail(std::string(texts.unreadable) + system_error_text(errno));
      break;
    }
  }
  if (bytes.empty() || bytes.size() > kMaxTaskImageBytes) return fail(std::string(texts.empty_or_too_large));
  return data_url(image_mime_type(file), bytes);
}

AnswerTexts answer_texts(std::string_view label, TaskFamily family, bool check_balance) {
  std::string l(label);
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
  if (status < 0 || status > 0xFFFF) return std::to_string(status) + " <unknown status code>";
  return net::status_text(static_cast<std::uint16_t>(status));
}

std::string write_listing_source_text_region(const ListingSourceTextRegion& region) {
  return json::to_text(region);
}

std::string write_listing_source_text_regions(std::span<const ListingSourceTextRegion> regions) {
  return json::to_text(std::vector<ListingSourceTextRegion>(regions.begin(), regions.end()));
}

}  // namespace lumora::ai_tasks
