/*
 * Turns the status and provenance enumerations into stored texts and front-end labels, and
 * supplies a task's default counts, new id and JSON text. The stored texts come from the EnumText
 * tables in the header, while the labels come from the tables below, both tied to the enumerators
 * by position. The record codecs are compiled at the end, so other sources can use them without
 * instantiating them again.
 */
#include "image_studio/studio_records.h"

#include "common/ids.h"

namespace lumora::image_studio {
namespace {

// Indexed by the enumerator's value, so the order must follow ImageStudioStatus: kBlocked is 8 and
// gives "受阻". An enumerator added without a label here would read past the end.
constexpr std::array<std::string_view, 10> kStatusLabels{"已导入",     "识别中",     "待确认资料", "已策划",
                                                         "生成样片中", "样片待确认", "批量生成中", "已完成",
                                                         "受阻",       "失败"};

constexpr std::array<std::string_view, 7> kProvenanceLabels{"你的实拍图",   "官方资料",      "电商公开资料",
                                                            "视频公开资料", "公开网页资料", "AI 推导示意图",
                                                            "AI 生成"};

}  // namespace

std::string_view image_studio_status_name(ImageStudioStatus status) { return json::enum_text(status); }

json::Value image_studio_status_text(ImageStudioStatus status) {
  return json::Value(std::string(json::enum_text(status)));
}

ImageStudioStatus image_studio_status_from_text(std::string_view text) {
  // A text that is not recognised becomes indistinguishable from a stored "FAILED".
  return json::enum_from_text<ImageStudioStatus>(text).value_or(ImageStudioStatus::kFailed);
}

std::string_view image_studio_status_label(ImageStudioStatus status) {
  return kStatusLabels[static_cast<std::size_t>(status)];
}

std::string_view provenance_text(ImageStudioProvenance provenance) { return json::enum_text(provenance); }

std::string_view provenance_label(ImageStudioProvenance provenance) {
  return kProvenanceLabels[static_cast<std::size_t>(provenance)];
}

bool is_real_provenance(ImageStudioProvenance provenance) {
  // Tested by exclusion: a new AI-made kind counts as real until it is named here.
  return provenance != ImageStudioProvenance::kAiInferred && provenance != ImageStudioProvenance::kGenerated;
}

ImageStudioCounts default_image_studio_counts() { return {.main = 5, .scene = 2, .selling = 1, .detail = 2, .sku = 1}; }

std::string new_image_studio_task_id() { return new_row_id("image-studio-"); }

std::string image_studio_task_text(const ImageStudioTask& task) { return json::to_text(task); }

}  // namespace lumora::image_studio

namespace lumora {
// Each line pairs with an extern template declaration in the header; dropping one leaves that
// codec undefined at link time.
template struct json::Codec<image_studio::ImageStudioFacts>;
template struct json::Codec<image_studio::ImageStudioPlanItem>;
template struct json::Codec<image_studio::ImageStudioSourceImage>;
template struct json::Codec<image_studio::ImageStudioCounts>;
template struct json::Codec<image_studio::ImageStudioAsset>;
template struct json::Codec<image_studio::ImageStudioMaterial>;
template struct json::Codec<image_studio::ImageStudioKnowledge>;
template struct json::Codec<image_studio::ImageStudioTask>;
}  // namespace lumora
