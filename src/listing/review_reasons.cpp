/*
 * Edits a draft's reason texts in place by byte matching, sorts image warnings into one repair
 * kind through a keyword table whose row order is the priority, and reduces an identifier to
 * ASCII. No function keeps state between calls. A drop can bring two equal reasons side by side,
 * so dedup_texts finds more when it runs after the drops than before them.
 */
#include "listing/review_reasons.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.h"

namespace lumora::listing {
namespace {

using product_engine::RepairFailureKind;

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
  return std::ranges::any_of(phrases, [&](std::string_view phrase) { return text.find(phrase) != text.npos; });
}

// Tested in this order; the first kind with a keyword in the text wins.
const std::array<std::pair<RepairFailureKind, std::vector<std::string_view>>, 8> kIssueKeywords{{
    {RepairFailureKind::kIdentityChanged,
     {"商品不一致", "商品身份", "商品变形", "外观不一致", "结构", "型号", "配件", "same product"}},
    {RepairFailureKind::kColorChanged, {"颜色", "色差", "color"}},
    {RepairFailureKind::kLogoWrong, {"logo", "品牌标识"}},
    {RepairFailureKind::kBackgroundOnly, {"背景", "background"}},
    {RepairFailureKind::kFloating, {"悬浮", "接触阴影", "落地", "floating"}},
    {RepairFailureKind::kTextOrLayout, {"乱码", "文字", "中文", "排版", "text"}},
    {RepairFailureKind::kComposition, {"构图", "版式", "层次", "composition"}},
    {RepairFailureKind::kOutputFile, {"文件", "路径", "outputpath"}},
}};

}  // namespace

// A prefix test: a reason that mentions these words further on stays, while one built from
// kReferenceBlockedPrefix goes.
void drop_reference_reasons(std::vector<std::string>& reasons) {
  std::erase_if(reasons, [](const std::string& r) { return r.starts_with("多角度参考图"); });
}

void drop_quality_reminder_reasons(std::vector<std::string>& reasons) {
  std::erase_if(reasons, [](const std::string& r) { return r.find("电商素材质检提醒") != r.npos; });
}

void drop_generation_failure_reasons(std::vector<std::string>& reasons) {
  std::erase_if(reasons, [](const std::string& r) {
    static constexpr std::array<std::string_view, 4> kPhrases{"图片生成失败", "视觉/生图 API", "生图模型",
                                                              "电商素材质检提醒"};
    return contains_any(r, kPhrases);
  });
}

void drop_image_stage_reasons(std::vector<std::string>& reasons) {
  std::erase_if(reasons, [](const std::string& r) { return r.starts_with("图片阶段："); });
}

// A, A, B, A becomes A, B, A, because the last A has no equal neighbour.
void dedup_texts(std::vector<std::string>& texts) {
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

RepairFailureKind classify_quality_issue(std::span<const std::string> warnings) {
  std::string joined;
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    // The line feed stops a keyword from matching across two warnings.
    if (i > 0) joined += '\n';
    joined += warnings[i];
  }
  joined = ascii_lower(joined);
  // "背景颜色偏差" holds a background and a colour keyword and gives kColorChanged, whose row comes
  // first. No warnings give kUnknown.
  for (const auto& [kind, keywords] : kIssueKeywords) {
    if (contains_any(joined, keywords)) return kind;
  }
  return RepairFailureKind::kUnknown;
}

std::string slugify_ascii(std::string_view text) {
  std::string slug;
  slug.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    Utf8Char ch = decode_utf8_at(text, offset);
    char32_t c = ch.code_point;
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    slug += kept ? static_cast<char>(c) : '_';
    // Moves on at least one byte, so a decoded length of zero cannot loop for ever.
    offset += std::max<std::size_t>(ch.length, 1);
  }
  return slug;
}

}  // namespace lumora::listing
