/*
 * Turns the operator's ticks into an image plan bound to real pictures. The draft's stored JSON is
 * parsed, the ticked candidates are filtered, the plan items and the workflow object are rewritten
 * in memory, and the result is saved along with an audit event. Selecting and binding work on
 * plain values and touch no database, so they can be followed apart from the transaction around
 * them. The command takes the draft's guard before it opens the database and holds it until the
 * answer is built. A failing step returns early, before the save.
 */
#include "listing/reference_confirmation.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "approvals/workflow_task_text.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/transaction_writes.h"
#include "listing/command_utilities.h"
#include "listing/draft_guard.h"
#include "listing/draft_row_check.h"
#include "listing/draft_rows.h"
#include "listing/model_text_matching.h"
#include "listing/review_reasons.h"
#include "listing/workflow_state.h"

namespace lumora::listing {
namespace {

struct AngleWords {
  std::string_view angle;
  std::array<std::string_view, 5> words;  // empty slots match nothing
};

// The first row with a word in the item's text decides its view.
constexpr std::array<AngleWords, 6> kAngleWords{{
    {"top_detail", {"刀头", "刀网", "顶部", "俯视", "微距"}},
    {"back", {"背面", "背部"}},
    {"side", {"侧面", "侧45", "侧前"}},
    {"packaging", {"包装", "配件", "清单"}},
    {"detail", {"按钮", "接口", "铭牌", "细节", "特写"}},
    {"lifestyle", {"使用", "场景", "手持", "面部"}},
}};
// No row of the table yields this view: an item gets it when no listed word matches. It is also
// the one view the operator's own photo can serve.
constexpr std::string_view kFrontAngle = "front";
constexpr std::string_view kControlledEdit = "CONTROLLED_REFERENCE_EDIT";

// The texts that are this item's own: its headline and copy. The prompts
// are left out: every prompt carries the same reference note and layout
// hint (with words such as "包装" and "顶部"), which would give every item
// the same view and take the seller's photo from all of them.
std::string item_text(const json::Value& item) {
  std::string text;
  // An item that is no object gives an empty text and so ends up with the front view;
  // apply_confirmed_references then skips it.
  if (!item.is_object()) return text;
  for (std::string_view key : {"headline", "supportingCopy"}) {
    const json::Value* member = item.find(key);
    if (!member || !member->is_string()) continue;
    // The space keeps the end of the headline and the start of the copy from joining into a listed
    // word: "手" followed by "持" would otherwise read as "手持" and turn a front item into a
    // lifestyle one.
    if (!text.empty()) text += ' ';
    text += member->as_string();
  }
  return text;
}

// The operator's own first photo, when the input's source_images starts with a text.
std::optional<std::string> operator_front_photo(const json::Value& raw_input) {
  const json::Value* images = raw_input.find("source_images");
  // The emptiness test has to come before front(), which is undefined on an empty array.
  if (!images || !images->is_array() || images->as_array().empty()) return std::nullopt;
  const json::Value& first = images->as_array().front();
  if (!first.is_string()) return std::nullopt;
  return first.as_string();
}

// A bound item no longer waits for a reference: it goes back to the
// status a new plan item has, ready for the next sample-first run.
void clear_reference_wait(json::Object& item) {
  const auto status = item.find("status");
  // A status that is missing, not a text or of another kind is left alone, so binding again does
  // not reset an item that was not waiting.
  if (status == item.end() || !status->second.is_string() || status->second.as_string() != kReferenceRequiredStatus) {
    return;
  }
  status->second = "NOT_REQUESTED";
  item.erase("requiredAngle");
  item.erase("error");
}

// The order of the branches decides: a given reference wins for whatever view, then come the views
// that only a reference can serve, and the front view falls back to the operator's photo last. The
// caller passes a null reference for a front item when that photo exists, which is how the photo
// gets its precedence.
void bind_item(json::Object& item, std::string_view angle, const ConfirmedReference* reference,
               const std::optional<std::string>& front_photo) {
  if (reference) {
    clear_reference_wait(item);
    item["sourceRef"] = reference->resource_ref;
    item["referenceAssetId"] = reference->id;
    item["referenceAngle"] = reference->angle;
    item["sourceOrigin"] = "CONFIRMED_REFERENCE";
    item["renderStrategy"] = kControlledEdit;
    item["generationRoute"] = kControlledEdit;
    item["preserveSourcePixels"] = false;
  } else if (angle != kFrontAngle) {
    // The old source may show another view. Left in place, it would sit beside a status saying
    // that no picture of the needed view exists.
    item.erase("sourceRef");
    item["status"] = kReferenceRequiredStatus;
    item["requiredAngle"] = angle;
    item["error"] = "缺少 " + std::string(angle) + " 角度的真实商品图，禁止模型猜测";
  } else if (!front_photo) {
    item["status"] = kReferenceRequiredStatus;
    item["requiredAngle"] = kFrontAngle;
    item["error"] = kFrontPhotoMissing;
  } else {
    clear_reference_wait(item);
    // An item already made from the seller's photo keeps its own route (a
    // dimension screen stays a composite of the real product).
    const auto source = item.find("sourceRef");
    // Compared before sourceRef is overwritten below; afterwards the two would be equal for every
    // item. An item with "a.png" and a front photo "a.png" keeps its route, one with "web.png" is
    // switched to the controlled edit.
    const bool already_own = source != item.end() && source->second.is_string() &&
                             source->second.as_string() == *front_photo;
    item["sourceRef"] = *front_photo;
    item["referenceAngle"] = kFrontAngle;
    item["sourceOrigin"] = "OPERATOR_UPLOAD";
    // Source, angle and origin are refreshed by now; just the three fields that choose how the
    // picture is made are spared.
    if (already_own) return;
    item["renderStrategy"] = kControlledEdit;
    item["generationRoute"] = kControlledEdit;
    item["preserveSourcePixels"] = false;
  }
}

// The order fixes the indexes used below: texts[0] is the raw input, texts[1] the plan, texts[2]
// the reasons.
constexpr std::array<std::string_view, 3> kConfirmColumns = {"raw_input_json", "image_plan_json",
                                                            "review_reasons_json"};

// Reads the row inside the writing transaction, so the ticks are checked against the candidates
// stored now, not against what the operator saw earlier.
Status confirm_in_transaction(db::DbConnection& connection, const std::string& draft_id,
                              const ConfirmListingReferencesInput& input) {
  const auto read = LUMORA_TRY(read_draft_for_change(connection, kConfirmColumns, draft_id));
  if (!read) return fail(std::string(kDraftMissingPlain));
  auto raw_input = json::parse(read->texts[0]);
  if (!raw_input) return fail(raw_input_unreadable_text(raw_input.error().text()));
  auto plan = json::parse(read->texts[1]);
  if (!plan) return fail(image_plan_unreadable_text(plan.error().text()));
  // Unlike the two documents above, unreadable reasons do not stop the confirmation; they count as
  // an empty list.
  std::vector<std::string> reasons = read_review_reasons(read->texts[2]);

  const auto candidates = parse_reference_candidates(*raw_input);
  if (!candidates) return fail(std::string(kReferencesNotResearched));
  const auto selected = LUMORA_TRY(select_confirmed_references(*candidates, input.candidate_ids));
  LUMORA_TRY(apply_confirmed_references(*raw_input, *plan, selected));
  // Looked up after apply_confirmed_references, which has made reference_research an object by
  // then, so the time stamp lands beside the recorded selection.
  json::Object& workflow = *LUMORA_TRY(listing_workflow_object(*raw_input));
  if (auto research = workflow.find("reference_research");
      research != workflow.end() && research->second.is_object()) {
    research->second["usageRightsConfirmedAt"] = now_text();
  }
  drop_reference_reasons(reasons);
  LUMORA_TRY(update_listing_draft_documents(connection, draft_id, *raw_input, *plan, kStageStrategyReady, reasons));
  return db::write_audit_event(connection, "listing_reference.confirmed", "listing_draft", draft_id,
                               json::Value::object({{"platformCall", false},
                                                    {"selectedCount", selected.size()},
                                                    {"usageRightsConfirmed", true}}));
}

}  // namespace

std::optional<std::vector<ListingReferenceCandidate>> parse_reference_candidates(const json::Value& raw_input) {
  const json::Value* workflow = raw_input.find(kWorkflowKey);
  const json::Value* research = workflow ? workflow->find("reference_research") : nullptr;
  const json::Value* candidates = research ? research->find("candidates") : nullptr;
  if (!candidates || !candidates->is_array()) return std::nullopt;
  return reference_candidates_from_value(*candidates);
}

Result<std::vector<ConfirmedReference>> select_confirmed_references(
    std::span<const ListingReferenceCandidate> candidates, std::span<const std::string> candidate_ids) {
  // Being a set, it folds repeated ids: "a7" and " a7 " tick one candidate once. The loop below
  // walks the candidates, not the ids, so an id that matches none is ignored.
  std::set<std::string, std::less<>> ticked;
  for (const std::string& id : candidate_ids) {
    if (!is_blank(id)) ticked.emplace(trim(id));
  }
  std::vector<ConfirmedReference> selected;
  for (const ListingReferenceCandidate& candidate : candidates) {
    // Written as a negated ">=" so that a NaN confidence is refused too; "<" would let it through.
    // A ticked candidate that fails is dropped without an error as long as another passes: ticks
    // at 0.91, 0.85 and 0.84 leave the first two.
    if (!ticked.contains(candidate.id) || !candidate.same_product ||
        !(candidate.confidence >= kResearchMatchConfidence) || is_blank(candidate.resource_ref) ||
        candidate.angle == "unknown") {
      continue;
    }
    selected.push_back({candidate.id, candidate.resource_ref, candidate.angle});
  }
  if (selected.empty()) return fail(std::string(kNoConfirmableReference));
  return selected;
}

// Rows are tried in table order, whatever the position of the words in the text: with both "按钮"
// and "背面" the answer is "back", as that row stands before "detail". The returned view points at a
// constant, so it outlives the item.
std::string_view required_item_angle(const json::Value& item) {
  const std::string text = item_text(item);
  for (const AngleWords& row : kAngleWords) {
    // Unused slots are empty texts, and find() reports an empty text at position 0, so without the
    // test for empty words the first row with a free slot would match every item.
    const bool found = std::ranges::any_of(
        row.words, [&](std::string_view word) { return !word.empty() && text.find(word) != std::string::npos; });
    if (found) return row.angle;
  }
  return kFrontAngle;
}

Status apply_confirmed_references(json::Value& raw_input, json::Value& image_plan,
                                  std::span<const ConfirmedReference> references) {
  const std::optional<std::string> front_photo = operator_front_photo(raw_input);
  if (image_plan.is_array()) {
    for (json::Value& item : image_plan.as_array()) {
      const std::string_view angle = required_item_angle(item);
      // Nothing is used up by a match: with two "side" references, each side item gets the first
      // one. Case is ignored, so a stored "Side" serves as well.
      const auto reference = std::ranges::find_if(references, [&](const ConfirmedReference& r) {
        return equals_ignoring_ascii_case(r.angle, angle);
      });
      if (!item.is_object()) continue;
      // For the front view the seller's own photo comes before any web
      // picture: no reference is needed where the seller's photo shows it.
      const bool own_front = angle == kFrontAngle && front_photo.has_value();
      bind_item(item.as_object(), angle,
                reference == references.end() || own_front ? nullptr : &*reference, front_photo);
    }
  }
  json::Object& workflow = *LUMORA_TRY(listing_workflow_object(raw_input));
  workflow["schema_version"] = 4;
  workflow["stage"] = kStageStrategyReady;
  workflow["next_action"] = "生成并验收 1 张首图样片；人工确认后才能生成剩余整套图片";
  // An existing object is kept, so the candidates and query of the research survive next to the
  // selection; anything else is replaced, because the assignments below need an object.
  json::Value& research = workflow["reference_research"];
  if (!research.is_object()) research = json::Value::object();
  json::Array ids;
  // Every selected reference is recorded, including one whose view no plan item needed.
  for (const ConfirmedReference& reference : references) ids.emplace_back(reference.id);
  research["status"] = "CONFIRMED";
  research["selectedAssetIds"] = std::move(ids);
  research["selectionMode"] = "OPERATOR_CONFIRMED";
  research["selectedAt"] = now_text();
  return {};
}

std::vector<std::string> read_review_reasons(std::string_view text) {
  auto reasons = json::from_text<std::vector<std::string>>(text);
  if (!reasons) return {};
  return std::move(*reasons);
}

Status update_listing_draft_documents(db::DbConnection& connection, std::string_view draft_id,
                                      const json::Value& raw_input, const json::Value& image_plan,
                                      std::string_view status, const std::vector<std::string>& reasons) {
  // The values must follow the numbers ?1 to ?6. Swapping the two documents would raise no SQL
  // error and store each in the other's column. Reviewer and note are cleared because they belong
  // to the documents being replaced.
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection,
      "UPDATE listing_drafts SET raw_input_json = ?1, image_plan_json = ?2, status = ?3, review_required = 1, "
      "review_reasons_json = ?4, reviewer = NULL, review_note = NULL, updated_at = ?5 WHERE id = ?6",
      {approvals::to_json_text_or_empty(raw_input), approvals::to_json_text_or_empty(image_plan), status,
       json::to_text(reasons), now_text(), draft_id})));
  return {};
}

Result<command::SnapshotAnswer> confirm_listing_references(command::CommandContext& context,
                                                           ConfirmListingReferencesInput input) {
  // Refused before the guard or the database is touched.
  if (!input.usage_rights_confirmed) return fail(std::string(kUsageRightsRequired));
  const std::string draft_id(trim(input.draft_id));
  if (draft_id.empty()) return fail("商品草稿 ID不能为空");
  command::AppState& state = context.state();
  const DraftGuard guard = LUMORA_TRY(DraftGuard::take(state.app_local_data_dir(), draft_id));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(db::write_in_one_transaction(connection,
                                          [&] { return confirm_in_transaction(connection, draft_id, input); }));
  return command::answer_with_operations_snapshot(std::move(connection));
}

}  // namespace lumora::listing
