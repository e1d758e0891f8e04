/*
 * Asks the vision model whether a finished image shows the very product in the seller's photo. The
 * facts become the user text, both files become data URLs, and one request carries all three. The
 * answer is read into a record and then trimmed to its bounds before it is returned.
 */
#include "ai_tasks/vision/set_consistency_check.h"

#include <algorithm>

#include "ai_tasks/vision/vision_prompts.h"

namespace lumora::ai_tasks {
namespace {

constexpr std::string_view kLabel = "商品一致性检查";
constexpr std::int64_t kMaxTokens = 600;
constexpr std::size_t kMaxIssues = 3;

}  // namespace

Result<std::string> read_consistency_image_data_url(const std::filesystem::path& file) {
  return read_image_data_url(
      file, {.unreadable = "无法读取一致性检查图片: ", .empty_or_too_large = "一致性检查图片为空或超过 20 MB"});
}

Result<ReviewedStudioConsistency> check_set_consistency(const VisionService& service,
                                                        const std::filesystem::path& photo,
                                                        const std::filesystem::path& set_image,
                                                        std::string_view confirmed_facts) {
  if (vision_model_missing(service)) return fail("尚未配置视觉质检模型");
  const std::string user_text = prompts::set_consistency_user_text(confirmed_facts);
  const std::string photo_url = LUMORA_TRY(read_consistency_image_data_url(photo));
  const std::string set_image_url = LUMORA_TRY(read_consistency_image_data_url(set_image));

  // The order is part of the question: the prompts call the first image the seller's photo and the
  // second the finished one, so swapping these parts would reverse the comparison.
  json::Array parts;
  parts.push_back(text_part(user_text));
  parts.push_back(image_part(photo_url));
  parts.push_back(image_part(set_image_url));
  auto body = vision_request_body(service, prompts::kSetConsistencySystem, std::move(parts), kMaxTokens);

  const ChatAnswer answer = LUMORA_TRY(complete_chat(vision_chat_call(service, std::move(body), kLabel, true)));
  auto verdict = LUMORA_TRY(read_plain_json_record<ReviewedStudioConsistency>(answer.content, kLabel,
                                                                               TaskFamily::kVision));
  // The size test keeps resize from padding a shorter list with empty strings: five issues become
  // the first three, one stays one.
  if (verdict.issues.size() > kMaxIssues) verdict.issues.resize(kMaxIssues);
  verdict.confidence = std::clamp(verdict.confidence, 0.0, 1.0);
  return verdict;
}

}  // namespace lumora::ai_tasks
