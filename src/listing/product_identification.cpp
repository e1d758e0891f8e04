/*
 * Builds the draft row and audit event that record which product a request is about. With a photo,
 * the content hash leads to a cached recognition or else to a vision call, and both feed the same
 * step, which fills name, category and manufacturers and may start a web check of the model
 * number. The helpers share one Identification value and write their findings and review reasons
 * into it, so their order matters: lookup, recognition, use of the product, then the stage.
 * Database errors end the call, while hashing, vision and discovery failures turn into text on the
 * draft.
 */
#include "listing/product_identification.h"

#include <algorithm>
#include <utility>

#include "ai_tasks/task_frame.h"
#include "ai_tasks/vision/photo_recognition.h"
#include "approvals/workflow_task_text.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "imaging/segmentation_model.h"
#include "listing/fact_texts.h"
#include "listing/recognition_cache.h"
#include "listing/workflow_state.h"

namespace lumora::listing {
namespace {

// A re-run replaces the draft as a whole: title, selling points, description and image plan are
// emptied and the reviewer and note cleared, so copy made for an earlier identification does not
// outlive it. created_at is missing from the update list on purpose of keeping the first time; on
// insert ?15 fills both time columns. The parameter list in identify_listing_product must follow
// this numbering.
constexpr std::string_view kUpsertIdentifiedDraft =
    "INSERT INTO listing_drafts (id, store_id, product_id, source_kind, source_product_name, category, "
    "target_audience, tone, raw_input_json, title, selling_points_json, detail_description, variants_json, "
    "manufacturers_json, image_plan_json, generation_mode, status, review_required, review_reasons_json, reviewer, "
    "review_note, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '', '[]', '', ?10, ?11, "
    "'[]', ?12, ?13, 1, ?14, NULL, NULL, ?15, ?15) "
    "ON CONFLICT(id) DO UPDATE SET store_id = excluded.store_id, product_id = excluded.product_id, "
    "source_kind = excluded.source_kind, source_product_name = excluded.source_product_name, "
    "category = excluded.category, target_audience = excluded.target_audience, tone = excluded.tone, "
    "raw_input_json = excluded.raw_input_json, title = '', selling_points_json = '[]', detail_description = '', "
    "variants_json = excluded.variants_json, manufacturers_json = excluded.manufacturers_json, "
    "image_plan_json = '[]', generation_mode = excluded.generation_mode, status = excluded.status, "
    "review_required = 1, review_reasons_json = excluded.review_reasons_json, reviewer = NULL, "
    "review_note = NULL, updated_at = excluded.updated_at";

// The working values of one identification.
struct Identification {
  IdentifyOutcome outcome{};
  std::string category{};
  std::vector<std::string> manufacturers{};
  std::vector<std::string> reasons{};
  bool fresh = false;  // the vision model was called and answered
  // Empty when there is no photo or its hash failed; a fresh recognition is then used but not
  // cached.
  std::optional<std::string> cache_key{};
};

// A path without a file name, or with one that is not valid UTF-8, gives kUnnamedPhoto, so raw
// bytes do not reach the discovery request as text.
std::string photo_name_of(const std::filesystem::path& photo) {
  const std::string name = photo.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::string(kUnnamedPhoto);
  return name;
}

// std::unique drops only neighbouring repeats, hence the sort before it. Adding "B" to {"B", "A"}
// gives {"A", "B"}: the seller's order is lost once a manufacturer is added.
void add_manufacturer(std::vector<std::string>& manufacturers, std::string_view manufacturer) {
  manufacturers.emplace_back(manufacturer);
  std::sort(manufacturers.begin(), manufacturers.end());
  manufacturers.erase(std::unique(manufacturers.begin(), manufacturers.end()), manufacturers.end());
}

// The cache lookup of the photo's content; a database error ends the call.
Status look_up_cache(db::DbConnection& connection, const DraftRequest& request, Identification& work) {
  auto digest = imaging::hash_local_file(*request.first_photo);
  // A failed hash costs just the cache: the reason is noted, cache_key stays empty, and success is
  // returned so that recognition still runs.
  if (!digest) {
    work.reasons.push_back("无法计算随拍图识别缓存指纹：" + digest.error());
    return {};
  }
  // Digest and key are stored before the lookup because, after a miss, the later cache write needs
  // both.
  work.outcome.source_sha256 = *digest;
  work.cache_key = recognition_cache_key(*digest, request.vision_model);
  auto cached = LUMORA_TRY(read_recognition_cache(connection, *work.cache_key));
  if (!cached) return {};
  work.outcome.recognized_product = std::move(cached->recognized_product);
  work.outcome.identity_discovery = std::move(cached->identity_discovery);
  work.outcome.cache_hit = true;
  work.reasons.emplace_back("已复用相同随拍图的商品识别与型号核验结果，本次未调用视觉模型");
  return {};
}

// Leaves either a product with `fresh` set, or no product. Without a media key the error text is
// set for PHOTO_ONLY alone; other source kinds go on with neither product nor error, resting on
// what the seller typed.
void recognize(const DraftRequest& request, Identification& work) {
  if (!request.media_key) {
    if (request.source_kind == "PHOTO_ONLY") work.outcome.recognition_error = "尚未在系统设置配置视觉/生图 API 密钥";
    return;
  }
  const std::filesystem::path& photo = *request.first_photo;
  auto recognized = ai_tasks::recognize_listing_photo(
      ai_tasks::VisionService{request.settings.media_base_url, request.vision_model, *request.media_key}, photo,
      ai_tasks::image_mime_type(photo));
  if (!recognized) {
    work.outcome.recognition_error = recognized.error();
    return;
  }
  work.outcome.recognized_product = std::move(*recognized);
  // This flag opens the two steps a cached result skips: identity discovery and the cache write.
  work.fresh = true;
}

// Needs a recognised product, a photo and a media key, which are dereferenced unchecked. The
// caller meets this by testing `fresh`, which recognize sets only after a call made with the key.
void discover_identity(const DraftRequest& request, const WebReferenceServices& services, Identification& work) {
  ai_tasks::RecognizedListingPhoto& product = *work.outcome.recognized_product;
  const std::filesystem::path& photo = *request.first_photo;
  auto discovery = discover_product_identity(
      services, IdentityDiscoveryRequest{
                    .photo_path = photo,
                    .photo_name = photo_name_of(photo),
                    .recognized = product,
                    .name_hint = work.outcome.product_name_in_use,
                    .vision = {request.settings.media_base_url, request.vision_model, *request.media_key},
                    .listing_assets_dir = request.state.paths().listing_assets_dir(),
                    .draft_id = request.draft_id,
                });
  if (!discovery) {
    // The recognised product stays as it was; the failure is kept twice, as a review reason for
    // the seller and as a blocked discovery record for the workflow state.
    work.reasons.push_back("型号联网核验未完成：" + discovery.error() + "；没有把搜索标题当作商品型号");
    work.outcome.identity_discovery = blocked_identity_discovery_json(discovery.error(), now_text());
    return;
  }
  // This edits the product inside `work`, so the facts and the cache entry written afterwards
  // include the verified brand and model. Its answer also selects the reason and the status below.
  const bool verified = apply_verified_identity(product, *discovery);
  work.reasons.emplace_back(verified
                                ? "已用实物图与网络候选交叉核验型号；请确认后再调用文案和生图"
                                : "未找到可追溯且与实物图一致的同型号候选，未写入猜测型号；可补充正面图或手工修正");
  work.outcome.identity_discovery =
      identity_discovery_to_json(*discovery, verified ? "VERIFIED_MODEL" : "NO_RELIABLE_MATCH", now_text());
}

// What a recognised product (cached or fresh) changes.
Status use_recognized_product(db::DbConnection& connection, const DraftRequest& request,
                              const WebReferenceServices& services, Identification& work) {
  // A reference, not a copy: discover_identity changes the same object, and the lines below must
  // see its result.
  ai_tasks::RecognizedListingPhoto& product = *work.outcome.recognized_product;
  // The typed name decides, not the working one: a name the seller entered is kept, and a blank
  // one gives way to the recognised name. This comes before discovery, which takes
  // product_name_in_use as its name hint.
  if (is_blank(request.input.product_name) && !is_blank(product.product_name)) {
    work.outcome.product_name_in_use = std::string(trim(product.product_name));
  }
  // The request's category wins; the recognised one merely fills a gap.
  if (work.category.empty()) work.category = std::string(trim(product.category));
  if (!is_blank(product.manufacturer)) add_manufacturer(work.manufacturers, trim(product.manufacturer));
  if (work.fresh && is_blank(product.model)) discover_identity(request, services, work);
  // Written after discovery so that a later hit brings back the product and its identity check
  // together. A hit is not written back. source_sha256 is set wherever cache_key is, so
  // dereferencing it holds.
  if (work.fresh && work.cache_key) {
    LUMORA_TRY(write_recognition_cache(connection, *work.cache_key, *work.outcome.source_sha256, request.vision_model,
                                       product, work.outcome.identity_discovery));
  }
  work.outcome.recognized_facts = recognized_fact_lines(product);
  // Joins the non-blank field names into one reason: {" a ", "", "b"} becomes "a、b", and a list of
  // blanks adds no reason.
  std::string unclear;
  for (const auto& field : product.uncertain_fields) {
    const std::string_view trimmed = trim(field);
    if (trimmed.empty()) continue;
    if (!unclear.empty()) unclear += "、";
    unclear += trimmed;
  }
  if (!unclear.empty()) work.reasons.push_back("随拍图中这些字段无法可靠识别：" + unclear);
  return {};
}

}  // namespace

bool apply_verified_identity(ai_tasks::RecognizedListingPhoto& product, const IdentityDiscovery& discovery) {
  // Both tests come before the first write, so a refusal leaves brand and model untouched. At
  // confidence 0.92 a model " X1 " is stored as "X1"; at 0.91 nothing changes. A blank brand keeps
  // the one already recognised.
  const std::string_view model = trim(discovery.selected_model);
  if (discovery.confidence < kVerifiedIdentityConfidence || model.empty()) return false;
  const std::string_view brand = trim(discovery.selected_brand);
  if (!brand.empty()) product.brand = std::string(brand);
  product.model = std::string(model);
  return true;
}

Result<DraftRowWrite> identify_listing_product(db::DbConnection& connection, const DraftRequest& request,
                                               const WebReferenceServices& services) {
  Identification work{.category = request.category, .manufacturers = request.manufacturers};
  // An alias into `work`: what the helpers store there is what the stage, the row and the audit
  // event read below.
  IdentifyOutcome& outcome = work.outcome;
  outcome.photo_given = request.first_photo.has_value();
  outcome.product_name_in_use = request.product_name;
  outcome.vision_model = request.vision_model;

  if (!request.first_photo) {
    // Without a photo the typed values are the facts; no cache, vision or discovery step runs.
    outcome.recognized_facts.push_back("用户确认商品名称：" + request.product_name);
    if (!request.category.empty()) outcome.recognized_facts.push_back("用户确认商品类目：" + request.category);
  } else {
    LUMORA_TRY(look_up_cache(connection, request, work));
    // A hit already holds the product, so the vision call is skipped. After a failed call
    // recognized_product is still empty and the next step is skipped too.
    if (!outcome.cache_hit) recognize(request, work);
    if (outcome.recognized_product) LUMORA_TRY(use_recognized_product(connection, request, services, work));
  }
  add_frame_notes(work.reasons, outcome.product_name_in_use, outcome.recognition_error);
  // Taken once the outcome is complete, because the same stage goes into the row's status and the
  // audit event.
  const std::string_view stage = identify_stage(outcome);
  if (stage == kStageFactsReady) {
    work.reasons.emplace_back("请核对商品名称、品牌、型号、规格与可见事实；确认后才会调用文案模型");
  }

  const json::Value raw_input =
      raw_input_with_workflow(request.input, identify_workflow_state(outcome, request.input.product_name));
  const std::string now = now_text();
  // The draft row is returned as SQL with parameters, not executed here, whereas a cache write has
  // already run on the connection. The mode is MANUAL_IDENTIFICATION whenever no product was
  // recognised, including a photo whose recognition failed. The audit counts of copy and image
  // calls are fixed at 0 since this action makes none.
  return DraftRowWrite{
      .sql = kUpsertIdentifiedDraft,
      .params = {request.draft_id, request.store_id,
                 request.input.product_id ? db::SqlValue(*request.input.product_id) : db::SqlValue(),
                 request.source_kind, outcome.product_name_in_use, work.category, request.target_audience, request.tone,
                 approvals::to_json_text_or_empty(raw_input),
                 approvals::to_json_text_or_empty(json::Value(request.variants)), json_text_list(work.manufacturers),
                 outcome.recognized_product ? "VISION_IDENTIFICATION" : "MANUAL_IDENTIFICATION", stage,
                 json_text_list(work.reasons), now},
      .audit_action = "listing_facts.identified",
      .audit_detail = json::Value::object({
          {"configuredVisionModel", request.settings.vision_model},
          {"copyCalls", 0},
          {"imageCalls", 0},
          {"platformCall", false},
          {"recognitionCacheHit", outcome.cache_hit},
          {"recognitionError", outcome.recognition_error ? json::Value(*outcome.recognition_error) : json::Value()},
          {"status", stage},
          {"visionModel", request.vision_model},
      }),
  };
}

}  // namespace lumora::listing
