/*
 * Turns one form input into a checked DraftRequest, runs the chosen action on it and stores the
 * row that action returns. run_listing_draft_action is the common path: its helpers fill the
 * request field by field and rely on what earlier ones set, so their order matters. The action,
 * photo, name and store id checks need no database and come first; the stored draft is read only
 * once its guard is held. generate_listing_draft and run_listing_draft_generation wrap that path
 * and add the snapshot.
 */
#include "listing/draft_generation.h"

#include <algorithm>
#include <utility>

#include "ai_gateway/media_models.h"
#include "ai_model_center/settings.h"
#include "command/app_state.h"
#include "common/text.h"
#include "db/connection.h"
#include "db/row_readers.h"
#include "domain/platform_names.h"
#include "listing/command_utilities.h"
#include "listing/copy_planning.h"
#include "listing/draft_guard.h"
#include "listing/draft_request.h"
#include "listing/fact_correction.h"
#include "listing/listing_photo_import.h"
#include "listing/product_identification.h"
#include "listing/review_reasons.h"
#include "listing/sample_confirmation.h"
#include "listing/workflow_state.h"
#include "runtime/foundation_records.h"

namespace lumora::listing {
namespace {

// Counted in bytes after trimming: an entry of 2048 passes, one of 2049 is refused.
constexpr std::size_t kMaxSourceImageBytes = 2048;

// Outer blanks and letter case do not matter, so " Plan " is read as plan; an empty action has no
// default and is refused like an unknown one.
Result<DraftAction> read_action(const GenerateListingDraftInput& input) {
  const std::string action = ascii_lower(trim(input.workflow_action));
  if (action == "identify") return DraftAction::kIdentify;
  if (action == "correct") return DraftAction::kCorrect;
  if (action == "plan") return DraftAction::kPlan;
  return fail(std::string(kUnknownDraftAction));
}

// Step 2: the trimmed, non-blank entries, refused when one holds image
// bytes; sorted by bytes, each once.
Result<std::vector<std::string>> read_source_images(const std::vector<std::string>& entries) {
  std::vector<std::string> images;
  for (const auto& entry : entries) {
    const std::string_view trimmed = trim(entry);
    if (trimmed.empty()) continue;
    // One offending entry fails the whole call instead of being dropped. The prefix is compared in
    // lower case, so a short "DATA:image/png" is caught as well.
    if (trimmed.size() > kMaxSourceImageBytes || ascii_lower(trimmed).starts_with("data:")) {
      return fail(std::string(kSourceImageNotReference));
    }
    images.emplace_back(trimmed);
  }
  // Sorting comes first because std::unique drops only neighbouring repeats: {"b.jpg", "a.jpg",
  // "b.jpg"} becomes {"a.jpg", "b.jpg"}.
  std::sort(images.begin(), images.end());
  images.erase(std::unique(images.begin(), images.end()), images.end());
  return images;
}

// Step 9. Counts are signed here: a negative one is refused with its range.
Status check_image_counts(const GenerateListingDraftInput& input) {
  if (input.main_image_count < 1 || input.main_image_count > 10) return fail(std::string(kMainImageCountRange));
  if (input.detail_image_count < 0 || input.detail_image_count > 20) return fail(std::string(kDetailImageCountRange));
  if (input.scene_image_count < 0 || input.scene_image_count > 5) return fail(std::string(kSceneImageCountRange));
  return {};
}

// Steps 7 and 8: the store's platform and the target platform.
Status read_platforms(db::DbConnection& connection, DraftRequest& request) {
  const auto platform = LUMORA_TRY(read_store_platform(connection, request.store_id));
  if (!platform) return fail(store_missing_text(request.store_id));
  if (is_blank(*platform)) return fail(std::string(kStorePlatformBlank));
  request.store_platform = *platform;
  const std::string_view target = trim(request.input.target_platform);
  // An empty target is no mismatch: the store's platform stands in for it below. A target that
  // same_platform accepts keeps its typed spelling.
  if (!target.empty() && !domain::same_platform(target, request.store_platform)) {
    return fail(platform_mismatch_text(target, request.store_platform));
  }
  request.target_platform = target.empty() ? request.store_platform : std::string(target);
  return {};
}

// A missing or blank media key leaves media_key empty without failing here; only an error while
// reading it ends the call. The vision model depends on the base URL as well as the configured
// name, so the settings must be loaded first.
Status read_settings_and_key(db::DbConnection& connection, DraftRequest& request) {
  request.settings = LUMORA_TRY(ai_model_center::load_settings(connection));
  request.vision_model =
      ai_gateway::effective_vision_model(request.settings.media_base_url, request.settings.vision_model);
  const auto media_key = LUMORA_TRY(command::media_api_key(request.state));
  if (media_key && !is_blank(*media_key)) request.media_key = std::string(trim(*media_key));
  return {};
}

// Reads stored_raw_input, so it must run after the stored draft is loaded. Identify passes with
// any stored state or none.
Status check_stage(const DraftRequest& request) {
  switch (request.action) {
    case DraftAction::kCorrect:
      return check_correction_allowed(request.input, request.stored_raw_input);
    case DraftAction::kPlan:
      return check_plan_allowed(request.input, request.stored_raw_input);
    case DraftAction::kIdentify:
      return {};
  }
  return {};
}

// Steps 1 to 4: the action and its own input, the photos, the product name
// and the source kind; nothing is read from the database yet.
Status read_action_and_photos(DraftRequest& request) {
  const GenerateListingDraftInput& input = request.input;
  request.action = LUMORA_TRY(read_action(input));
  if (request.action == DraftAction::kCorrect) {
    if (!input.fact_corrections) return fail(std::string(kCorrectionsMissing));
    request.corrections = LUMORA_TRY(validate_fact_corrections(*input.fact_corrections));
  }
  if (request.action == DraftAction::kPlan && !input.facts_confirmed) {
    return fail(std::string(kPlanNeedsConfirmedFacts));
  }
  request.source_images = LUMORA_TRY(read_source_images(input.source_images));

  const std::string typed_name(trim(input.product_name));
  // A corrected name wins over the typed one, and a correction needs neither a typed name nor a
  // photo. Otherwise photos alone are enough: the placeholder then marks the name as unknown for
  // later steps such as use_stored_product_name.
  if (request.corrections) {
    request.product_name = request.corrections->product_name;
  } else if (typed_name.empty() && request.source_images.empty()) {
    return fail(std::string(kProductNameMissing));
  } else {
    request.product_name = typed_name.empty() ? std::string(kProductNamePlaceholder) : typed_name;
  }
  // Judged by what was typed, not by the final product_name: photos with a blank typed name give
  // PHOTO_ONLY even when a correction supplied the name.
  request.source_kind = request.source_images.empty() ? "FORM" : typed_name.empty() ? "PHOTO_ONLY" : "FORM_AND_PHOTO";
  return {};
}

// Steps 11 and 12: the texts with their defaults, the variants and the
// merged manufacturers.
void read_form_texts(DraftRequest& request) {
  const GenerateListingDraftInput& input = request.input;
  request.category = std::string(trim(input.category));
  request.target_audience = std::string(trim(input.target_audience));
  const std::string_view tone = trim(input.tone);
  request.tone = tone.empty() ? std::string(kDefaultTone) : std::string(tone);
  const std::string_view style = trim(input.image_style);
  request.image_style = style.empty() ? default_listing_image_style() : std::string(style);
  request.variants = variants_as_list(input.variants);
  // Reads the makers from request.variants, so the line above must have filled it.
  request.manufacturers = merge_listing_manufacturers(input.manufacturers, request.variants);
}

}  // namespace

// The second key is tried only when the first is absent. A present but blank or non-text
// "manufacturer" ends the search, so {"manufacturer": "", "厂家": "A"} gives none.
std::optional<std::string> variant_manufacturer(const json::Value& variant) {
  if (!variant.is_object()) return std::nullopt;
  const json::Value* maker = variant.find("manufacturer");
  if (maker == nullptr) maker = variant.find("厂家");
  if (maker == nullptr || !maker->is_string() || is_blank(maker->as_string())) return std::nullopt;
  return std::string(trim(maker->as_string()));
}

// Entries are trimmed before the sort, so copies that differ only in outer blanks fall together:
// {" B ", ""} with variant makers "A" and "B" gives {"A", "B"}.
std::vector<std::string> merge_listing_manufacturers(const std::vector<std::string>& manufacturers,
                                                     const json::Array& variants) {
  std::vector<std::string> merged;
  for (const auto& manufacturer : manufacturers) {
    if (!is_blank(manufacturer)) merged.emplace_back(trim(manufacturer));
  }
  for (const auto& variant : variants) {
    if (auto maker = variant_manufacturer(variant)) merged.push_back(std::move(*maker));
  }
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  return merged;
}

std::string platform_mismatch_text(std::string_view target_platform, std::string_view store_platform) {
  return "目标平台 " + std::string(target_platform) + " 与所选店铺平台 " + std::string(store_platform) + " 不一致";
}

namespace {

std::string reserved_draft_id_text(std::string_view draft_id) {
  return "商品草稿 ID " + std::string(draft_id) + " 与系统保留的素材目录同名，请换一个草稿 ID";
}

// A draft stays in the store it was made for: an id of another store's
// draft is refused, not moved.
Status check_draft_store(db::DbConnection& connection, std::string_view draft_id, std::string_view store_id) {
  const std::optional<std::string> owner = LUMORA_TRY(db::query_optional_row(
      connection, "SELECT store_id FROM listing_drafts WHERE id = ?1", {db::SqlValue(draft_id)},
      [](const db::Row& row) { return row.column_text(0); }));
  // No owner means that no draft has this id yet, which is let through.
  if (owner && *owner != store_id) {
    return fail("商品草稿 " + std::string(draft_id) + " 属于其他店铺，不能用于店铺 " + std::string(store_id));
  }
  return {};
}

// A plan without a typed name is a plan of the product the fact stage
// established: the stored draft's name, not the placeholder, so the copy is
// asked about that product and no note claims the photo named nothing.
Status use_stored_product_name(db::DbConnection& connection, DraftRequest& request) {
  // Any other name, typed or corrected, is kept and the database is not asked.
  if (request.action != DraftAction::kPlan || request.product_name != kProductNamePlaceholder) return {};
  const std::optional<std::string> stored = LUMORA_TRY(db::query_optional_row(
      connection, "SELECT source_product_name FROM listing_drafts WHERE id = ?1", {db::SqlValue(request.draft_id)},
      [](const db::Row& row) { return row.column_text(0); }));
  // A stored placeholder counts as unknown; otherwise it would hide the recognised name tried
  // next. When that is unknown too, the request keeps the placeholder.
  auto known = [](std::string_view name) { return !is_blank(name) && trim(name) != kProductNamePlaceholder; };
  if (stored && known(*stored)) {
    request.product_name = std::string(trim(*stored));
  } else if (request.stored_raw_input) {
    // A draft an earlier plan left under the placeholder: the recognised name.
    const std::string recognized = previous_recognized_product(*request.stored_raw_input).product_name;
    if (known(recognized)) request.product_name = std::string(trim(recognized));
  }
  return {};
}

}  // namespace

Result<db::DbConnection> run_listing_draft_action(command::AppState& state, const WebReferenceServices& services,
                                                  const GenerateListingDraftInput& input) {
  DraftRequest request{.state = state, .input = input};
  LUMORA_TRY(read_action_and_photos(request));
  request.store_id = std::string(trim(input.store_id));
  if (request.store_id.empty()) return fail("店铺 ID不能为空");
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(read_platforms(connection, request));
  LUMORA_TRY(check_image_counts(input));
  if (input.product_id) {
    const bool found = LUMORA_TRY(product_in_store(connection, *input.product_id, request.store_id));
    if (!found) return fail(product_not_in_store_text(*input.product_id, request.store_id));
  }
  read_form_texts(request);
  LUMORA_TRY(read_settings_and_key(connection, request));

  // The draft is held from its first read to its write.
  request.draft_id = input.id ? *input.id : new_listing_draft_id();
  // Folders are named by the slug, not by the id, so the slug is what must not meet a reserved
  // name.
  if (is_reserved_draft_slug(slugify_ascii(request.draft_id))) return fail(reserved_draft_id_text(request.draft_id));
  // This local must live until the function returns, since its lock covers the stored read, the
  // action and the write. Taken after the read, it would let another command change the draft in
  // between. A busy draft fails here, before the action starts.
  const DraftGuard guard = LUMORA_TRY(DraftGuard::take(state.app_local_data_dir(), request.draft_id));
  if (input.id) {
    // A failed read looks like a missing row here; the check in the final transaction then refuses
    // to overwrite a row that does exist.
    request.stored_row = read_stored_draft_row(connection, *input.id);
    // The raw input is the only column asked for, hence the first text.
    if (request.stored_row) request.stored_raw_input = parse_json_text(request.stored_row->texts.front());
    // Comes before the stage check, so another store's draft is refused as such and not for its
    // stage.
    LUMORA_TRY(check_draft_store(connection, *input.id, request.store_id));
  }
  LUMORA_TRY(check_stage(request));
  LUMORA_TRY(use_stored_product_name(connection, request));
  if (!request.source_images.empty()) {
    // The list is sorted, so this is the first image in byte order, not necessarily the first one
    // the seller gave.
    request.first_photo =
        LUMORA_TRY(resolve_listing_photo_ref(request.source_images.front(), state.app_local_data_dir() / "listing-assets"));
  }

  DraftRowWrite write;
  switch (request.action) {
    case DraftAction::kIdentify:
      write = LUMORA_TRY(identify_listing_product(connection, request, services));
      break;
    case DraftAction::kCorrect:
      write = correct_listing_facts(request);
      break;
    case DraftAction::kPlan:
      write = LUMORA_TRY(plan_listing_copy(request));
      break;
  }
  // The comparison with the first read is needed besides the guard, because a lock binds only
  // writers that take it and the action may have run for minutes.
  LUMORA_TRY(write_draft_if_unchanged(connection, request.draft_id, request.stored_row, write));
  // The side record is a trace of the run; its failure is not the seller's.
  (void)runtime::record_listing_task(connection, request.draft_id, request.store_id, write.audit_action);
  return connection;
}

// The guard ended with the body, so the snapshot may already show later changes by other commands.
Result<operations::OperationsSnapshot> run_listing_draft_generation(command::AppState& state,
                                                                    const WebReferenceServices& services,
                                                                    const GenerateListingDraftInput& input) {
  db::DbConnection connection = LUMORA_TRY(run_listing_draft_action(state, services, input));
  return operations::load_operations_snapshot(connection);
}

// An input without an id names no stored draft and skips the refusal. The connection used for it
// closes before the body opens its own.
Result<command::SnapshotAnswer> generate_listing_draft(command::CommandContext& context,
                                                       GenerateListingDraftInput input) {
  // A product creative task identifies and plans its execution draft
  // itself: identified or planned again from here, the draft would drop the
  // pictures the task names and leave its stage where the task's
  // confirmation and its next start are refused for ever.
  if (input.id) {
    auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
    LUMORA_TRY(refuse_creative_execution_draft(connection, *input.id));
  }
  return command::answer_with_operations_snapshot(
      LUMORA_TRY(run_listing_draft_action(context.state(), web_reference_services(), input)));
}

}  // namespace lumora::listing
