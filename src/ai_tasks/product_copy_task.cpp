/*
 * Plans the copy and image briefs of one listing with a single model call and lets the answer
 * through only when it is complete. plan_product_copy tests the key before it builds a request,
 * sends the fixed system prompt with the text from product_copy_user_text, and reads the reply as
 * a strict record. The checks then run in a fixed order, and the first failure supplies the error
 * text. The two image counts of the brief feed both the prompt and the checks, and nothing is kept
 * between calls.
 */
#include "ai_tasks/product_copy_task.h"

#include <algorithm>
#include <set>
#include <utility>

#include "ai_tasks/product_copy_prompt.h"
#include "ai_tasks/task_frame.h"
#include "common/json/json.h"
#include "common/text.h"

namespace lumora::ai_tasks {

namespace {

// The answer's checks after it was read, in their order.
Status check_generated_content(const GeneratedListingContent& content, std::int64_t main_count,
                               std::int64_t detail_count) {
  if (is_blank(content.title) || is_blank(content.detail_description)) {
    return fail("商品文案模型返回的标题或详情为空");
  }
  // The size test is needed because none_of is true for an empty list. One blank entry fails the
  // whole list, even when three others are filled.
  bool points_complete = content.selling_points.size() >= 3 &&
                         std::none_of(content.selling_points.begin(), content.selling_points.end(),
                                      [](const std::string& point) { return is_blank(point); });
  if (!points_complete) return fail("商品文案模型没有返回至少 3 条完整卖点");

  // A negative count is taken as 0, so -1 main and 6 detail images want 6 briefs.
  std::int64_t wanted_main = std::max<std::int64_t>(main_count, 0);
  std::int64_t wanted_detail = std::max<std::int64_t>(detail_count, 0);
  std::int64_t wanted = wanted_main + wanted_detail;
  if (static_cast<std::int64_t>(content.image_briefs.size()) != wanted) {
    return fail("商品策划分镜数量错误：需要 " + std::to_string(wanted) + " 张，模型返回 " +
                std::to_string(content.image_briefs.size()) + " 张");
  }
  // Must pass before the kinds are counted: from here on, each kind lower-cases to "main" or
  // "detail".
  if (!check_image_brief_set(content.image_briefs)) return fail("商品策划分镜存在缺失字段、错误类型或重复编号");
  auto count_kind = [&](std::string_view kind) {
    return static_cast<std::int64_t>(
        std::count_if(content.image_briefs.begin(), content.image_briefs.end(),
                      [&](const GeneratedListingImageBrief& brief) { return ascii_lower(brief.kind) == kind; }));
  };
  // The right total can still be split wrongly: when 5 main and 8 detail are wanted, 4 and 9 also
  // make 13 and are stopped only here.
  if (count_kind("main") != wanted_main || count_kind("detail") != wanted_detail) {
    return fail("商品策划分镜的主图或详情图数量与要求不一致");
  }
  return {};
}

}  // namespace

// Values go in as given, so an empty field leaves its label with nothing after it.
std::string product_copy_user_text(const ProductCopyBrief& brief) {
  std::string main_count = std::to_string(brief.main_image_count);
  std::string detail_count = std::to_string(brief.detail_image_count);
  std::string text;
  text.append(kProductCopyOpening).append(brief.platform).append(kProductCopyOpeningEnd);
  text.append("\n产品名称：").append(brief.product_name);
  text.append("\n分类：").append(brief.category);
  text.append("\n目标人群：").append(brief.target_audience);
  text.append("\n文案风格：").append(brief.tone);
  text.append("\n视觉风格：").append(brief.visual_style);
  text.append("\n厂家：").append(joined(brief.manufacturers, "、"));
  text.append("\n规格：").append(json::to_text(brief.variants));
  text.append("\n已核验/待核验资料：").append(brief.facts);
  text.append("\n主图数量：").append(main_count);
  text.append("\n详情图数量：").append(detail_count);
  text.append("\n\n");
  // The start piece breaks off in mid-sentence before the platform and the next piece finishes
  // that sentence, so the order of these appends matters.
  text.append(kProductCopyInstructionStart).append(brief.platform).append(kProductCopyAfterPlatform);
  text.append(kProductCopyAnswerTemplate).append("。");
  text.append(kProductCopyBriefCountStart).append(main_count);
  text.append(kProductCopyBriefCountMiddle).append(detail_count).append(kProductCopyBriefCountEnd);
  text.append(kProductCopyInstructionEnd);
  return text;
}

bool check_image_brief_set(std::span<const GeneratedListingImageBrief> briefs) {
  std::set<std::pair<std::string, std::uint64_t>> seen;
  for (const auto& brief : briefs) {
    std::string kind = ascii_lower(brief.kind);
    if (kind != "main" && kind != "detail") return false;
    // 0 is also the field's initial value, so a brief whose index was never set fails here.
    if (brief.index == 0) return false;
    // Headline, colour direction and avoid may stay blank; the prompt itself asks for an empty
    // headline when facts are lacking.
    if (is_blank(brief.goal) || is_blank(brief.scene) || is_blank(brief.composition) ||
        is_blank(brief.visual_focus)) {
      return false;
    }
    // The set refuses a pair it already holds: "Main" 1 and "main" 1 clash, while main 1 and
    // detail 1 do not. kind is moved from here and must not be read afterwards.
    if (!seen.emplace(std::move(kind), brief.index).second) return false;
  }
  return true;
}

Result<GeneratedListingContent> plan_product_copy(const ai_model_center::Settings& settings,
                                                  const std::optional<std::string>& api_key,
                                                  const ProductCopyBrief& brief) {
  LUMORA_TRY(require_text_model_key(settings, api_key, "规则模式不调用模型", "尚未配置 API 密钥"));

  const ChatCall call = settings_model_call(
      settings, api_key, ModelClientKind::kPlanning,
      {text_message("system", kProductCopySystemPrompt),
       text_message("user", product_copy_user_text(brief))},
      json::Value(0.25), 3600, answer_texts(kProductCopyLabel, TaskFamily::kTextOrPlanning, false));
  auto answer = LUMORA_TRY(complete_chat(call));

  auto content = LUMORA_TRY(
      read_plain_json_record<GeneratedListingContent>(answer.content, kProductCopyLabel, TaskFamily::kTextOrPlanning));
  LUMORA_TRY(check_generated_content(content, brief.main_image_count, brief.detail_image_count));
  return content;
}

}  // namespace lumora::ai_tasks

namespace lumora {
// These definitions match the extern template declarations in the header; without them, code that
// includes it would have no codec to link against.
template struct json::Codec<ai_tasks::GeneratedListingImageBrief>;
template struct json::Codec<ai_tasks::GeneratedListingContent>;
}  // namespace lumora
