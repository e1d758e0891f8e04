/*
 * Turns the stored photo of a studio task into product facts by asking a recognition model, and
 * moves the task through its statuses on the way. analyze_image_studio_photo chooses the services
 * and holds the task's guard; each attempt passes through analyze_guarded, which reloads the task,
 * to run_analysis, which saves it as analysing, calls the model and saves the outcome. The
 * functions between them work on facts and knowledge in memory: they merge a recognition with
 * earlier facts, clean its lists and note where each value came from. A text model may be tried
 * first, with the vision model as the fallback.
 */
#include "image_studio/photo_analysis.h"

#include <algorithm>
#include <filesystem>

#include "ai_gateway/media_models.h"
#include "ai_model_center/settings.h"
#include "ai_tasks/vision/photo_recognition.h"
#include "common/text.h"
#include "common/time_text.h"
#include "image_studio/shot_angles.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"
#include "listing/listing_photo_import.h"
#include "listing/review_reasons.h"

namespace lumora::image_studio {
namespace {

constexpr std::string_view kUserConfirmed = "实拍图识别 / 客户确认";
constexpr std::string_view kVisibleOnPhoto = "随拍图可见资料";
constexpr std::size_t kMaxCleanedChars = 30;

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

// The previous value when set, else the recognised one, both trimmed.
std::string kept_or_recognized(std::string_view previous, std::string_view recognized) {
  const std::string kept = trimmed(previous);
  return kept.empty() ? trimmed(recognized) : kept;
}

// Null means the name is not one of these six, so callers have to check for it. The pointer leads
// into `facts` and is valid only as long as that object is.
const std::string* fact_field(const ImageStudioFacts& facts, std::string_view name) {
  if (name == "product_name") return &facts.product_name;
  if (name == "brand") return &facts.brand;
  if (name == "model") return &facts.model;
  if (name == "category") return &facts.category;
  if (name == "material") return &facts.material;
  if (name == "function") return &facts.function;
  return nullptr;
}

// "，" and "、" taken off both ends of an already trimmed entry.
std::string_view strip_list_marks(std::string_view entry) {
  constexpr std::array<std::string_view, 2> kMarks = {"，", "、"};
  auto strip_one = [&]() {
    for (std::string_view mark : kMarks) {
      if (entry.starts_with(mark)) {
        // Each mark takes several bytes in UTF-8, so it is removed by its full size; dropping
        // single bytes would leave a broken character.
        entry.remove_prefix(mark.size());
        return true;
      }
      if (entry.ends_with(mark)) {
        entry.remove_suffix(mark.size());
        return true;
      }
    }
    return false;
  };
  // Repeats until neither end carries a mark, since marks can be stacked: "、滚轮，" loses the end
  // mark, then the front one, and "滚轮" remains. An entry made of marks alone ends up empty.
  while (strip_one()) {
  }
  return entry;
}

// What a recognition that fails leaves: the task FAILED with the
// recognition's text (the step's outcome), or, for an attempt that another
// model follows, the task ANALYZING and the recognition's text as the error.
enum class FailedRecognition { kRecorded, kReturned };

// One attempt on an already loaded task. BLOCKED and a recorded FAILED come back as a successful
// result holding the task, because the step did save an outcome. An error result means that the
// photo check, a save or a recognition under kReturned failed.
Result<ImageStudioTask> run_analysis(db::DbConnection& connection, ImageStudioTask task,
                                     const ai_tasks::VisionService& service, const std::filesystem::path& photo,
                                     std::string_view mime_type, StudioStepAudit* audit,
                                     const std::filesystem::path& assets_dir, FailedRecognition on_failure) {
  // The updated_at the task had when it was last loaded or saved. Each save passes it along beside
  // the new time and then moves it forward; otherwise the second save would still name the time
  // from before the first.
  std::string loaded_at = task.updated_at;
  // Every save but the one that marks the analysis running ends the step
  // and carries its audit event.
  auto save = [&](bool last = true) -> Status {
    task.updated_at = now_offset_text();
    LUMORA_TRY(save_loaded_image_studio_task(connection, task, loaded_at, last ? audit : nullptr, assets_dir));
    loaded_at = task.updated_at;
    return {};
  };

  // Without a key no model can be asked, so the attempt ends before the photo is looked at. Only
  // the vision attempt can end here, since the caller tests the text model's key beforehand.
  if (is_blank(service.api_key)) {
    task.status = ImageStudioStatus::kBlocked;
    task.error = std::string(kAnalysisWithoutKey);
    LUMORA_TRY(save());
    return task;
  }
  // The photo is checked before the model hears of it: a path the record
  // keeps may by now name anything.
  const listing::CheckedListingPhoto checked = LUMORA_TRY(listing::check_listing_photo(photo.string()));

  // Saved before the model is called, so the stored task shows the analysis as running in the
  // meantime. A photo that fails its check has already returned an error by now, with the stored
  // status unchanged.
  task.status = ImageStudioStatus::kAnalyzing;
  LUMORA_TRY(save(false));

  auto recognized = ai_tasks::recognize_listing_photo(service, checked.path, mime_type);
  if (!recognized) {
    // Returns without saving, so the stored task stays ANALYZING, which analyze_guarded accepts
    // from the next attempt; FAILED would be refused there.
    if (on_failure == FailedRecognition::kReturned) return fail(recognized.error());
    task.status = ImageStudioStatus::kFailed;
    task.error = std::string(kRecognitionFailedPrefix) + recognized.error();
    LUMORA_TRY(save());
    return task;
  }

  // Takes the earlier facts and the earlier task name as input, so it must run before the next two
  // lines overwrite them.
  ImageStudioFacts facts = facts_from_recognition(*recognized, task.facts, task.product_name);
  task.product_name = facts.product_name;
  task.facts = facts;
  add_source_image_materials(task.source_images, task.knowledge);
  record_fact_sources(facts, task.knowledge);
  task.status = ImageStudioStatus::kFactsReview;
  // Drops the text of an earlier failure, so that it does not remain beside the new facts.
  task.error.reset();
  LUMORA_TRY(save());
  return task;
}

}  // namespace

bool is_blank_fact_field(const ImageStudioFacts& facts, std::string_view name) {
  const std::string* field = fact_field(facts, name);
  // A name fact_field does not know gives false, so it is not reported as blank.
  return field != nullptr && is_blank(*field);
}

std::vector<std::string> filter_blank_fact_names(std::span<const std::string> names, const ImageStudioFacts& facts) {
  std::vector<std::string> blank;
  for (const std::string& name : names) {
    if (is_blank_fact_field(facts, name)) blank.push_back(name);
  }
  return blank;
}

// Keeps the rule that only a fact with a value has a source: a blank value erases the entry, and
// any other value replaces the label already there.
void set_field_source(std::map<std::string, std::string>& field_sources, std::string_view key,
                      std::string_view value, std::string_view label) {
  if (is_blank(value)) {
    field_sources.erase(std::string(key));
  } else {
    field_sources.insert_or_assign(std::string(key), std::string(label));
  }
}

void record_fact_sources(const ImageStudioFacts& facts, ImageStudioKnowledge& knowledge) {
  auto& sources = knowledge.field_sources;
  // Has to be worked out before the calls below: they overwrite labels, and the one that mentions
  // public sources may be among them.
  const bool public_checked = std::ranges::any_of(sources, [](const auto& entry) {
    return entry.second.find("公开资料") != std::string::npos;
  });
  knowledge.identity_source = public_checked ? "实拍图识别 + 公开资料核验 + 客户确认" : "实拍图识别 + 客户确认";
  set_field_source(sources, "product_name", facts.product_name, kUserConfirmed);
  set_field_source(sources, "category", facts.category, "实拍图识别");
  set_field_source(sources, "brand", facts.brand, kUserConfirmed);
  set_field_source(sources, "model", facts.model, kUserConfirmed);
  set_field_source(sources, "material", facts.material, kUserConfirmed);
  set_field_source(sources, "color", facts.color, kUserConfirmed);
  set_field_source(sources, "function", facts.function, kUserConfirmed);
  // A structure text without a source of its own is labelled as lacking reliable material, not as
  // confirmed by the customer. A blank structure loses its entry whichever label is passed.
  set_field_source(sources, "structure", facts.structure,
                   is_blank(facts.structure_source) ? std::string_view("无可靠资料")
                                                    : std::string_view(facts.structure_source));
  if (facts.dimensions) set_field_source(sources, "dimensions", *facts.dimensions, kUserConfirmed);
}

// An image is recognised by its trimmed path and normalised angle together, so a second run over
// the same images adds nothing. One file at two angles makes two materials; the same file and
// angle listed twice makes one, because the check also sees what this loop has added.
void add_source_image_materials(std::span<const ImageStudioSourceImage> images, ImageStudioKnowledge& knowledge) {
  for (const ImageStudioSourceImage& image : images) {
    if (!image.path || is_blank(*image.path)) continue;
    const std::string path = trimmed(*image.path);
    const std::string angle(normalize_angle_key(image.angle).value_or("front"));
    const bool known = std::ranges::any_of(knowledge.materials, [&](const ImageStudioMaterial& material) {
      return material.local_path == path && material.angle == angle;
    });
    if (known) continue;
    // Only the exact source "user_photo" counts as the seller's own. Any other value is filed as
    // public web and labelled with its domain or, lacking one, with a general reference text.
    const bool own_photo = image.source == "user_photo";
    ImageStudioMaterial material;
    material.angle = angle;
    material.kind = "整机实拍";
    material.provenance = own_photo ? ImageStudioProvenance::kUserPhoto : ImageStudioProvenance::kPublicWeb;
    material.source_label = own_photo ? "你上传的实拍图" : image.source_domain.value_or("同款参考图");
    material.source_domain = image.source_domain;
    material.local_path = path;
    material.note = "";
    material.confidence = 1.0;
    knowledge.materials.push_back(std::move(material));
  }
}

// max_entries counts kept entries, so dropped ones use up no place. Duplicates are compared after
// cleaning: "滚轮", "、滚轮" and "按键" give two entries. Entries that are too long are left out, not
// shortened.
std::vector<std::string> clean_recognized_list(std::span<const std::string> entries, std::size_t max_entries) {
  std::vector<std::string> kept;
  for (const std::string& entry : entries) {
    if (kept.size() >= max_entries) break;
    const std::string cleaned(strip_list_marks(trim(entry)));
    if (cleaned.empty() || char_count(cleaned) > kMaxCleanedChars) continue;
    if (std::ranges::find(kept, cleaned) != kept.end()) continue;
    kept.push_back(cleaned);
  }
  return kept;
}

// Product name, brand, model and dimensions that already hold a value win over the recognition, so
// a repeated analysis does not undo them. Category, material, function, colour, structure and the
// lists come from this recognition alone, whatever the previous facts held.
ImageStudioFacts facts_from_recognition(const ai_tasks::RecognizedListingPhoto& recognized,
                                        const std::optional<ImageStudioFacts>& previous,
                                        std::string_view task_product_name) {
  const ImageStudioFacts before = previous.value_or(ImageStudioFacts{});
  ImageStudioFacts facts;
  facts.product_name = kept_or_recognized(before.product_name, recognized.product_name);
  // The third choice, after the earlier and the recognised name. run_analysis copies the result
  // back into the task's own name.
  if (facts.product_name.empty()) facts.product_name = trimmed(task_product_name);
  facts.category = trimmed(recognized.category);
  facts.brand = kept_or_recognized(before.brand, recognized.brand);
  facts.model = kept_or_recognized(before.model, recognized.model);
  facts.material = trimmed(recognized.materials);
  facts.function = trimmed(recognized.product_function);
  facts.usage = "";
  for (const std::string& feature : recognized.visual_features) {
    // The limit of six counts only features that are not blank. Unlike the lists below, these are
    // neither deduplicated nor limited in length.
    if (facts.selling_points.size() >= 6) break;
    if (!is_blank(feature)) facts.selling_points.push_back(trimmed(feature));
  }
  if (before.dimensions && !is_blank(*before.dimensions)) {
    facts.dimensions = trimmed(*before.dimensions);
  } else if (!is_blank(recognized.specification)) {
    facts.dimensions = trimmed(recognized.specification);
  }
  facts.confidence = 0.8;
  facts.color = trimmed(recognized.color);
  facts.components = clean_recognized_list(recognized.components, 10);
  facts.functions = clean_recognized_list(recognized.functions, 8);
  facts.usage_scenes = clean_recognized_list(recognized.usage_scenes, 4);
  facts.structure = trimmed(recognized.structure_hint);
  facts.structure_source = facts.structure.empty() ? "" : std::string(kVisibleOnPhoto);

  std::vector<std::string> unknown = recognized.uncertain_fields;
  // Puts equal names side by side before duplicates are removed and gives the result an order that
  // does not depend on the model's.
  std::ranges::sort(unknown);
  listing::dedup_texts(unknown);
  // An uncertain field counts as unknown only while it is empty. If the model doubts brand and
  // model, and the brand was kept from earlier facts while the model is blank, only "model" is
  // listed. Names outside the six of fact_field drop out here.
  facts.unknown_facts = filter_blank_fact_names(unknown, facts);
  return facts;
}

namespace {

// One analysis attempt on the task as stored now with one vision service
// (base address, model, key); the caller holds the task's guard. Accepts
// IMPORTED and ANALYZING only (kAnalysisRefused); "商品图片任务不存在" when
// there is no task; the photo check's text for an unusable photo.
Result<ImageStudioTask> analyze_guarded(db::DbConnection& connection, const platform::AppPaths& paths,
                                        std::string_view task_id, const ai_tasks::VisionService& service,
                                        const std::filesystem::path& photo, std::string_view mime_type,
                                        StudioStepAudit* audit, FailedRecognition on_failure) {
  // Loaded again although the caller has read the task, because that read came before the guard
  // was taken and the status may have changed since.
  std::optional<ImageStudioTask> task =
      LUMORA_TRY(load_image_studio_task(connection, task_id, paths.listing_assets_dir()));
  if (!task) return fail(std::string(kStudioTaskMissing));
  // ANALYZING has to be accepted, since a failed text-model attempt leaves the task there for the
  // vision model. BLOCKED, FAILED and FACTS_REVIEW are refused.
  if (task->status != ImageStudioStatus::kImported && task->status != ImageStudioStatus::kAnalyzing) {
    return fail(std::string(kAnalysisRefused));
  }
  return run_analysis(connection, std::move(*task), service, photo, mime_type, audit, paths.listing_assets_dir(),
                      on_failure);
}

}  // namespace

// Goes by the file name and never opens the file. Case is ignored, so "IMG.JPG" is image/jpeg.
// Other extensions, a name without a dot and a name such as ".jpg", whose only dot comes first,
// give image/png.
std::string_view photo_mime_type(std::string_view photo_path) {
  const std::string name = std::filesystem::path(photo_path).filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "image/png";
  const std::string extension = ascii_lower(std::string_view(name).substr(dot + 1));
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  return "image/png";
}

Result<PhotoAnalysis> analyze_image_studio_photo(db::DbConnection& connection, const platform::AppPaths& paths,
                                                 std::string_view task_id,
                                                 const std::optional<std::string>& text_model_key,
                                                 const std::optional<std::string>& media_key,
                                                 StudioStepAudit* audit) {
  const std::optional<ImageStudioTask> task =
      LUMORA_TRY(load_image_studio_task(connection, task_id, paths.listing_assets_dir()));
  if (!task) return fail(std::string(kStudioTaskMissing));
  if (!task->source_image_path || is_blank(*task->source_image_path)) return fail(std::string(kPhotoMissing));
  const std::filesystem::path photo = *task->source_image_path;
  const ai_model_center::Settings settings = LUMORA_TRY(ai_model_center::load_settings(connection));
  const std::string_view mime_type = photo_mime_type(*task->source_image_path);
  // Held across both attempts: no other step takes the task between them.
  const StudioTaskGuard guard = LUMORA_TRY(StudioTaskGuard::take(paths.local_data_dir, task_id));

  // The rules provider uses no model: its address is no service the seller
  // chose, and neither the photo nor the key goes there.
  if (settings.ai_provider != AiProvider::kRules && text_model_key && !is_blank(*text_model_key)) {
    const ai_tasks::VisionService text_model{settings.ai_base_url, settings.ai_model, *text_model_key};
    // The event of an analysis the text model served says so.
    std::optional<StudioStepAudit> via_text_model;
    // Wraps the caller's audit instead of changing it, because the vision attempt may still need
    // the original without the extra field. The lambda holds the caller's pointer, so the wrapper
    // must not outlive this call.
    if (audit != nullptr) {
      via_text_model = StudioStepAudit{audit->action, [audit](const ImageStudioTask& analysed) {
                                         json::Value detail = audit->detail(analysed);
                                         detail["via"] = json::Value("customer_text_model");
                                         return detail;
                                       }};
    }
    // A text model that cannot read the photo (many cannot take pictures at
    // all) leaves the task analysing, not failed: the vision model gets its
    // turn, and its outcome is the task's.
    auto analysed = analyze_guarded(connection, paths, task_id, text_model, photo, mime_type,
                                    via_text_model ? &*via_text_model : nullptr, FailedRecognition::kReturned);
    // The wrapper has a written flag of its own, so the result must be carried back by hand. It
    // exists only when audit is not null, which makes the access valid.
    if (via_text_model && via_text_model->written) audit->written = true;
    // Any failure falls through, not just a failed recognition. The vision attempt then loads and
    // checks the task afresh, and its task or error is what the caller receives.
    if (analysed) return PhotoAnalysis{.task = std::move(*analysed), .via_text_model = true};
  }
  // A missing media key becomes an empty one, which run_analysis records as BLOCKED on the task
  // instead of returning an error.
  const ai_tasks::VisionService vision{settings.media_base_url,
                                       ai_gateway::effective_vision_model(settings.media_base_url,
                                                                          settings.vision_model),
                                       media_key.value_or("")};
  ImageStudioTask analysed = LUMORA_TRY(
      analyze_guarded(connection, paths, task_id, vision, photo, mime_type, audit, FailedRecognition::kRecorded));
  return PhotoAnalysis{.task = std::move(analysed), .via_text_model = false};
}

}  // namespace lumora::image_studio
