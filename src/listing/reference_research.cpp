/*
 * Looks for web pictures of exactly the draft's product and stores them as candidates for the
 * operator to confirm. The draft is read first, then the search, downloads and vision check run
 * without a transaction, and a short transaction at the end writes either the candidates or the
 * reason the research was blocked. The draft's guard is held all the way, and the row is compared
 * with the first read before the write. The image plan is passed through unchanged, as binding is
 * left to the confirmation.
 */
#include "listing/reference_research.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <variant>

#include "ai_gateway/media_models.h"
#include "ai_model_center/settings.h"
#include "ai_tasks/vision/reference_verification.h"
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
#include "listing/reference_candidate_downloads.h"
#include "listing/reference_confirmation.h"
#include "listing/review_reasons.h"
#include "listing/sample_confirmation.h"
#include "listing/web_image_search.h"
#include "listing/web_reference_services.h"
#include "listing/workflow_state.h"

namespace lumora::listing {
namespace {

// The order fixes the indexes into texts: 0 is the product name, 1 the raw input, 2 the plan, 3
// the reasons. The same list serves the first read and the later comparison, so both cover the
// same columns.
constexpr std::array<std::string_view, 4> kResearchColumns = {"source_product_name", "raw_input_json",
                                                              "image_plan_json", "review_reasons_json"};
constexpr std::string_view kReferenceIdPrefix = "reference-";

// The draft as the research read it.
struct ResearchDraft {
  std::string id;
  // The row's texts are kept unparsed next to the values made from them, because
  // check_draft_unchanged needs them after the outside work.
  DraftRowRead read;
  json::Value raw_input{};
  json::Value plan{};
  std::vector<std::string> reasons{};
  std::string brand{}, model{}, product_type{};
  const std::string& product_name() const { return read.texts[0]; }
};

struct CompletedResearch {
  std::string query;
  std::vector<ListingReferenceCandidate> candidates{};
  std::string vision_model;
};

// Either the reason the research was blocked with, or its result.
using ResearchOutcome = std::variant<std::string, CompletedResearch>;

// A level missing on the way, a value that is no text and a blank one all give an empty text, so
// callers need a single test for "not recognized".
std::string recognized_text(const json::Value& raw_input, std::string_view key) {
  const json::Value* workflow = raw_input.find(kWorkflowKey);
  const json::Value* product = workflow ? workflow->find("recognized_product") : nullptr;
  const json::Value* value = product ? product->find(key) : nullptr;
  if (!value || !value->is_string()) return {};
  return std::string(trim(value->as_string()));
}

// Parses both documents before any outside work, so a draft that could not be written back fails
// at once instead of after minutes of searching.
Result<ResearchDraft> read_research_draft(db::DbConnection& connection, const std::string& draft_id) {
  auto read = LUMORA_TRY(read_draft_for_change(connection, kResearchColumns, draft_id));
  if (!read) return fail(std::string(kDraftMissingPlain));
  ResearchDraft draft{.id = draft_id, .read = std::move(*read)};
  auto raw_input = json::parse(draft.read.texts[1]);
  if (!raw_input) return fail(raw_input_unreadable_text(raw_input.error().text()));
  auto plan = json::parse(draft.read.texts[2]);
  if (!plan) return fail(image_plan_unreadable_text(plan.error().text()));
  draft.raw_input = std::move(*raw_input);
  draft.plan = std::move(*plan);
  draft.reasons = read_review_reasons(draft.read.texts[3]);
  draft.brand = recognized_text(draft.raw_input, "brand");
  draft.model = recognized_text(draft.raw_input, "model");
  draft.product_type = recognized_text(draft.raw_input, "product_type");
  return draft;
}

// Search, downloads and verification: minutes of outside work, no writes.
Result<ResearchOutcome> run_research(command::AppState& state, db::DbConnection& connection,
                                     const ResearchDraft& draft) {
  // Two kinds of failure leave this function. A ResearchOutcome holding a text is a block, which
  // the caller saves on the draft with its reason; an error from LUMORA_TRY ends the command with
  // nothing written. Brand and model are required because the query, the title filter and the
  // match rule are built on them.
  if (draft.brand.empty() || draft.model.empty()) return ResearchOutcome{std::string(kResearchNeedsBrandAndModel)};
  const std::optional<std::string> key = LUMORA_TRY(command::media_api_key(state));
  if (!key || is_blank(*key)) return ResearchOutcome{std::string(kResearchNeedsMediaKey)};
  const ai_model_center::Settings settings = LUMORA_TRY(ai_model_center::load_settings(connection));
  const std::string vision_model = ai_gateway::effective_vision_model(settings.media_base_url, settings.vision_model);
  // The last of the checks that need no network; key and model are settled before the search
  // starts, although they are first used after the downloads.
  if (is_blank(vision_model)) return ResearchOutcome{std::string(kResearchNeedsVisionModel)};

  CompletedResearch research{.query = build_reference_search_query(draft.brand, draft.model, draft.product_name()),
                             .vision_model = vision_model};
  const WebReferenceServices services = web_reference_services();
  auto results = search_web_images(services, research.query);
  // A failed search is saved as a block with the search's own text, not returned as an error.
  if (!results) return ResearchOutcome{std::move(results.error())};
  // Filtering by title before downloading spares downloads and vision work on other models, and
  // keeps such results from taking places under the download limit.
  std::erase_if(*results, [&](const ImageSearchResult& r) { return !normalized_text_contains(r.title, draft.model); });
  std::vector<ListingReferenceCandidate> downloaded =
      download_reference_candidates(services, *results, kReferenceResearchLimit,
                                    state.paths().listing_assets_dir(), draft.id, kReferenceIdPrefix);
  if (downloaded.empty()) return ResearchOutcome{nothing_downloaded_text(draft.brand, draft.model)};

  const ai_tasks::VisionService vision{settings.media_base_url, vision_model, *key};
  const ai_tasks::ReferenceTarget target{draft.brand, draft.model, draft.product_type};
  const auto inputs = candidate_verification_inputs(downloaded);
  // All candidates go into one call, which is what the fixed counts of 1 in the stored calls and
  // the audit event stand for. The downloaded list is moved from only after this call, so anything
  // the inputs refer to in it is still there.
  auto verdicts = ai_tasks::verify_reference_candidates(vision, target, std::nullopt, inputs);
  if (!verdicts) return ResearchOutcome{std::move(verdicts.error())};
  research.candidates = build_reference_candidate(std::move(downloaded), *verdicts, draft.brand, draft.model);
  return ResearchOutcome{std::move(research)};
}

Status record_completed_research(db::DbConnection& connection, ResearchDraft draft,
                                 const CompletedResearch& research) {
  // Uses the confidence limit the confirmation applies later. Same-product candidates at 0.91,
  // 0.85 and 0.84 give 2 and so a review. The confirmation also asks for a resource and a known
  // angle, so this count can be higher than the number that may be ticked.
  const std::size_t verified = static_cast<std::size_t>(
      std::ranges::count_if(research.candidates, [](const ListingReferenceCandidate& c) {
        return c.same_product && c.confidence >= kResearchMatchConfidence;
      }));
  const bool review = verified > 0;
  json::Object& workflow = *LUMORA_TRY(listing_workflow_object(draft.raw_input));
  workflow["schema_version"] = 4;
  // The whole object is replaced, not merged. A selection or usage-rights time from an earlier
  // round disappears with it and cannot be taken for a confirmation of the new candidates.
  workflow["reference_research"] =
      json::Value::object({{"status", review ? "REVIEW" : "NO_EXACT_MATCH"},
                           {"query", research.query},
                           {"searchedAt", now_text()},
                           {"candidateCount", research.candidates.size()},
                           {"verifiedCount", verified},
                           {"candidates", reference_candidates_to_json(research.candidates)},
                           {"visionModel", research.vision_model},
                           {"usageRightsStatus", "VERIFY_BEFORE_PUBLISH"}});
  json::Value& calls = workflow["model_calls"];
  // Counters of other calls in an existing object are kept. The one below is set, not added to, so
  // a repeated research still reads 1.
  if (!calls.is_object()) calls = json::Value::object();
  calls["referenceVision"] = 1;
  workflow["stage"] = review ? kStageReferenceReview : kStageReferenceBlocked;
  workflow["next_action"] = review ? "核对同型号候选素材，勾选可用角度并确认使用权"
                                   : "没有找到同型号的可靠多角度资料；请补充更清晰的正面图、品牌型号或官方供图";
  drop_reference_reasons(draft.reasons);
  // Added after the drop, so the new reason cannot be removed along with the old ones.
  draft.reasons.emplace_back(review ? "多角度参考图：候选已完成型号核验，等待人工勾选并确认使用权"
                                    : "多角度参考图：搜索到的候选未通过同型号核验，已阻止使用");
  // The status column gets the same value as the workflow's stage above; the two have to change
  // together.
  LUMORA_TRY(update_listing_draft_documents(connection, draft.id, draft.raw_input, draft.plan,
                                            review ? kStageReferenceReview : kStageReferenceBlocked,
                                            draft.reasons));
  // The bound count is a plain 0 because nothing here touches a plan item, however good the match.
  return db::write_audit_event(connection, "listing_reference.researched", "listing_draft", draft.id,
                               json::Value::object({{"query", research.query},
                                                    {"candidateCount", research.candidates.size()},
                                                    {"verifiedCount", verified},
                                                    {"automaticallyBoundCount", 0},
                                                    {"awaitingOperatorReferenceConfirmation", review},
                                                    {"visionCalls", 1},
                                                    {"platformCall", false}}));
}

}  // namespace

std::string build_reference_search_query(std::string_view brand, std::string_view model,
                                         std::string_view product_name) {
  std::string query;
  // Blank parts are skipped, so no double spaces arise: brand " A ", model "B2" and an empty
  // product name give "A B2 多角度 细节图". The fixed last part means the query is never empty.
  for (std::string_view part : {trim(brand), trim(model), trim(product_name), std::string_view("多角度 细节图")}) {
    if (part.empty()) continue;
    if (!query.empty()) query += ' ';
    query += part;
  }
  return query;
}

std::string nothing_downloaded_text(std::string_view brand, std::string_view model) {
  return "没有找到可下载的 " + std::string(brand) + " " + std::string(model) + " 候选参考图";
}

std::vector<ListingReferenceCandidate> build_reference_candidate(
    std::vector<ListingReferenceCandidate> candidates, std::span<const ai_tasks::ReviewedListingReference> verdicts,
    std::string_view brand, std::string_view model) {
  // The lambda carries brand and model into the shared merge, which hands it just a title and a
  // verdict.
  return merge_candidate_verdicts(std::move(candidates), verdicts, kReferenceCandidateMissing,
                                  [&](std::string_view title, const ai_tasks::ReviewedListingReference& verdict) {
                                    return research_candidate_matches_model(brand, model, title, verdict);
                                  });
}

// Raw input and reasons are taken by value and edited as own copies, so the caller's draft stays
// as it was read; the plan is only written back.
Status block_reference_research(db::DbConnection& connection, std::string_view draft_id, json::Value raw_input,
                                const json::Value& image_plan, std::vector<std::string> reasons,
                                std::string_view reason) {
  json::Object& workflow = *LUMORA_TRY(listing_workflow_object(raw_input));
  workflow["schema_version"] = 4;
  workflow["stage"] = kStageReferenceBlocked;
  // Candidates of an earlier research are replaced by an empty array, so they can no longer be
  // ticked once a later run was blocked.
  workflow["reference_research"] = json::Value::object(
      {{"status", "BLOCKED"}, {"searchedAt", now_text()}, {"reason", reason}, {"candidates", json::Value::array()}});
  workflow["next_action"] = "补充准确品牌型号或上传更多真实角度后，再重新搜集参考图";
  drop_reference_reasons(reasons);
  // The same reason text goes into the workflow, this list and the audit event; only the list
  // carries the prefix.
  reasons.push_back(std::string(kReferenceBlockedPrefix) + std::string(reason));
  LUMORA_TRY(update_listing_draft_documents(connection, draft_id, raw_input, image_plan, kStageReferenceBlocked,
                                            reasons));
  return db::write_audit_event(connection, "listing_reference.research_blocked", "listing_draft", draft_id,
                               json::Value::object({{"platformCall", false}, {"reason", reason}}));
}

Result<command::SnapshotAnswer> research_listing_references(command::CommandContext& context,
                                                            ResearchListingReferencesInput input) {
  const std::string draft_id(trim(input.draft_id));
  if (draft_id.empty()) return fail("商品草稿 ID不能为空");
  command::AppState& state = context.state();
  // Taken before the first read and held through the outside work, so another command that takes
  // this draft's guard cannot work on it in between.
  const DraftGuard guard = LUMORA_TRY(DraftGuard::take(state.app_local_data_dir(), draft_id));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  // A creative task's draft moved to the reference stage would leave the
  // task's sample where its confirmation and its next start are refused.
  LUMORA_TRY(refuse_creative_execution_draft(connection, draft_id));
  ResearchDraft draft = LUMORA_TRY(read_research_draft(connection, draft_id));
  // Runs with no transaction open; one held across the search and the vision call would keep the
  // database busy for minutes.
  ResearchOutcome outcome = LUMORA_TRY(run_research(state, connection, draft));
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // The guard only holds off code that takes it. If the row differs from the first read, the
    // command fails here and the findings are dropped, instead of overwriting the newer documents
    // with edits of the old ones.
    LUMORA_TRY(check_draft_unchanged(connection, kResearchColumns, draft.id, draft.read));
    // A blocked research is a saved result too: the command succeeds, and the operator finds the
    // reason on the draft.
    if (const auto* reason = std::get_if<std::string>(&outcome)) {
      return block_reference_research(connection, draft.id, draft.raw_input, draft.plan, draft.reasons, *reason);
    }
    return record_completed_research(connection, draft, std::get<CompletedResearch>(outcome));
  }));
  return command::answer_with_operations_snapshot(std::move(connection));
}

}  // namespace lumora::listing
