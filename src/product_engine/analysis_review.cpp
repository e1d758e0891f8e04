/*
 * Reviews an analysis by rules alone: it gathers issues from the image recognition state, the
 * product name, the selling points and the unknown facts, then derives score, status and summary
 * from that list. Seller values are compared with recognised ones only when the profile comes from
 * the vision model. The review of a corrected analysis runs the same rules and changes only the
 * summary of a passed result.
 */
#include "product_engine/analysis_review.h"

#include <array>
#include <cstddef>
#include <string>

#include "common/text.h"
#include "common/time_text.h"

namespace lumora::product_engine {
namespace {

constexpr std::string_view kPassed = "PASSED";

struct ConflictField {
  std::string_view key;
  std::string_view label;
  const std::string ProductAnalysisResult::* field;
};

constexpr std::array<ConflictField, 3> kConflictFields{{
    {"product_name", "商品名称", &ProductAnalysisResult::product_name},
    {"category", "商品类目", &ProductAnalysisResult::category},
    {"material", "材质", &ProductAnalysisResult::material},
}};

struct ClaimKeywords {
  std::string_view entry;
  // A row with fewer than six keywords leaves empty views at its end, which a search must skip.
  std::array<std::string_view, 6> keywords;  // unused slots are empty
};

constexpr std::array<ClaimKeywords, 4> kClaimKeywords{{
    {"brand", {"品牌", "正品", "官方"}},
    {"model", {"型号"}},
    {"usage", {"适用", "用于", "场景"}},
    {"material", {"材质", "不锈钢", "316", "304", "纯棉", "真皮"}},
}};

// Agreement is loose: either text may contain the other, so "304不锈钢" agrees with "不锈钢". An empty
// recognised value counts as disagreement. The seller's value must not be empty, since an empty
// text is found in any other; the caller ensures this by skipping blank facts.
bool values_agree(std::string_view seller, std::string_view recognised) {
  if (recognised.empty()) return false;
  const std::string a = to_lower(seller);
  const std::string b = to_lower(recognised);
  return a == b || a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

void add_source_conflicts(const ProductAnalysisResult& result, std::vector<ProductQualityIssue>& issues) {
  for (const ConflictField& conflict : kConflictFields) {
    const ProductFact* first = nullptr;
    for (const ProductFact& fact : result.facts) {
      // The first filled seller fact for the key decides; later ones with the same key are not
      // compared.
      if (fact.key == conflict.key && fact.source == "user_material" && !is_blank(fact.value)) {
        first = &fact;
        break;
      }
    }
    if (first == nullptr) continue;
    const std::string_view seller = trim(first->value);
    const std::string_view recognised = trim(result.*conflict.field);
    if (values_agree(seller, recognised)) continue;
    std::string message = "资料中的";
    message.append(conflict.label).append("“").append(seller).append("”与图片模型识别的“");
    message.append(recognised).append("”不一致，请确认图片和资料是否属于同一商品");
    issues.push_back(new_quality_issue("SOURCE_CONFLICT", "error", message, conflict.key, true));
  }
}

bool claims(const ProductAnalysisResult& result, std::string_view entry) {
  for (const ClaimKeywords& claim : kClaimKeywords) {
    if (claim.entry != entry) continue;
    for (const std::string& point : result.selling_points) {
      for (std::string_view keyword : claim.keywords) {
        // The empty check is essential: searching for an empty keyword succeeds in any text, so
        // every selling point would count as a claim.
        if (!keyword.empty() && point.find(keyword) != std::string::npos) return true;
      }
    }
  }
  // An unknown fact without a keyword row, such as "category", ends here and raises no claim
  // issue.
  return false;
}

}  // namespace

ProductQualityIssue new_quality_issue(std::string_view code, std::string_view severity, std::string_view message,
                                      std::string_view field_path, bool blocking) {
  return ProductQualityIssue{std::string(code), std::string(severity), std::string(message),
                             std::string(field_path), blocking};
}

ProductQualityReview review_product_analysis(const ProductAnalysisResult& result,
                                             const ProductVisualProfile& profile) {
  std::vector<ProductQualityIssue> issues;
  if (profile.source == "vision_pending") {
    issues.push_back(new_quality_issue("VISION_NOT_CONFIGURED", "warning",
                                       "尚未配置可用视觉模型，当前图片没有被模型识别", "visual_profile.source", true));
  } else if (profile.source == "vision_failed") {
    issues.push_back(new_quality_issue("VISION_CALL_FAILED", "error",
                                       "视觉模型调用失败，已保留资料策划结果，图片事实仍需人工核对",
                                       "visual_profile.source", true));
  } else if (profile.source == "vision_model") {
    add_source_conflicts(result, issues);
  }
  // The literal name counts as missing just like a blank one, so a placeholder cannot pass as an
  // identity.
  if (is_blank(result.product_name) || result.product_name == "待确认商品") {
    issues.push_back(new_quality_issue("PRODUCT_IDENTITY_MISSING", "error",
                                       "商品名称尚未确认，不能进入旧品图生成链路", "product_name", true));
  }
  for (const std::string& entry : result.unknown_facts) {
    if (!claims(result, entry)) continue;
    issues.push_back(new_quality_issue("UNCONFIRMED_CLAIM", "error", "卖点中包含尚未确认的 " + entry + " 信息",
                                       "selling_points", true));
  }
  // Four entries are enough to trigger this; it lowers the score but does not block.
  if (result.unknown_facts.size() > 3) {
    issues.push_back(new_quality_issue("FACTS_INCOMPLETE", "warning", "关键商品事实缺失较多，建议补充资料后再确认",
                                       "unknown_facts", false));
  }

  std::size_t blocking = 0;
  for (const ProductQualityIssue& issue : issues) blocking += issue.blocking ? 1 : 0;
  const std::size_t others = issues.size() - blocking;
  // Two blocking issues and one other cost 20 * 2 + 8 = 48 points and leave a score of 52.
  const std::size_t penalty = 20 * blocking + 8 * others;

  ProductQualityReview review;
  // The subtraction is unsigned, so a penalty above 100 would wrap round; from five blocking
  // issues on, the score stays 0.
  review.score = penalty >= 100 ? 0 : static_cast<std::uint8_t>(100 - penalty);
  // The status depends on the issue list, not the score: a single non-blocking warning scores 92
  // and still needs confirmation.
  if (issues.empty()) {
    review.status = std::string(kPassed);
    review.summary = "策划方案未发现明显事实冲突，仍需人工确认后进入旧品图草稿";
  } else {
    review.status = "NEEDS_CONFIRMATION";
    review.summary = "发现 " + std::to_string(issues.size()) + " 项待处理问题，其中 " + std::to_string(blocking) +
                     " 项会阻止进入旧品图草稿";
  }
  // Moved only now, because the summary above still reads the list's size.
  review.issues = std::move(issues);
  review.checked_at = now_offset_text();
  return review;
}

ProductQualityReview review_corrected_analysis(const ProductAnalysisResult& result,
                                               const ProductVisualProfile& profile) {
  ProductQualityReview review = review_product_analysis(result, profile);
  // With issues present the summary keeps its counts; only the passed text, which still asks for a
  // manual confirmation, is replaced.
  if (review.status == kPassed) review.summary = "人工修正后未发现明显事实冲突，可以手动应用到旧品图草稿";
  return review;
}

}  // namespace lumora::product_engine
