/*
 * Replays a fixed list of customer questions against the text model that answers buyers and
 * reports how each turn went. A run trims its input, resolves the model, tests the preconditions,
 * loads the rules and knowledge once, then plans the questions in order on one database
 * connection. Each turn reads the conversation built by the turns before it and adds its own round
 * and counts to the shared replay state. A model error ends the replay early. Whether stopped,
 * finished or failed, a report is written as an audit event before it is returned.
 */
#include "customer/acceptance_run.h"

#include <cstdint>
#include <utility>

#include "ai_gateway/call_records.h"
#include "ai_gateway/model_usage.h"
#include "ai_model_center/answering_text_model.h"
#include "ai_model_center/settings.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "customer/acceptance_readiness.h"
#include "db/audit_writer.h"
#include "pipeline/replacement.h"
#include "pipeline/reply_context_views.h"
#include "pipeline/reply_planner.h"
#include "pipeline/reply_quality.h"
#include "pipeline/reply_rule.h"
#include "pipeline/role_profile.h"
#include "pipeline/rule_matcher.h"
#include "product_knowledge/confirmed_product_knowledge.h"
#include "product_knowledge/product_knowledge_item.h"

namespace lumora::customer {
namespace {

constexpr std::string_view kStoreNameSql = "SELECT name FROM stores WHERE id = ?1";

constexpr std::string_view kBlockedAction = "customer.ai_acceptance.blocked";
constexpr std::string_view kGatewayCalledAction = "customer.ai_acceptance.gateway_called";
constexpr std::string_view kCompletedAction = "customer.ai_acceptance.completed";
constexpr std::string_view kFailedAction = "customer.ai_acceptance.failed";
constexpr std::string_view kAuditEntityType = "store";

constexpr std::string_view kCallIdPrefix = "customer-acceptance-call-";
constexpr std::string_view kRequestIdPrefix = "customer-acceptance-";

// The input with white space cut at both ends; the first blank field fails
// with its label.
Result<CustomerAiAcceptanceInput> trimmed_input(CustomerAiAcceptanceInput input) {
  // Points into the by-value parameter, so trimming through the pointer changes the input that is
  // returned.
  struct Field {
    std::string* value;
    std::string_view label;
  };
  // The order decides which error the seller sees: with a blank store and a blank title, only the
  // store is named.
  for (const Field& field : {Field{&input.store_id, "店铺"}, Field{&input.product_id, "商品 ID"},
                             Field{&input.product_title, "商品"}}) {
    *field.value = std::string(trim(*field.value));
    if (field.value->empty()) return fail(std::string(field.label) + "不能为空");
  }
  return input;
}

// Only these two sources are stopped for a missing key; for any other source the run goes on
// without testing it.
bool source_needs_key(AiProvider provider) {
  return provider == AiProvider::kDeepseek || provider == AiProvider::kOpenaiCompatible;
}

// Audits the report under the action and hands it back.
Result<CustomerAiAcceptanceReport> audited(db::DbConnection& connection, std::string_view action,
                                           CustomerAiAcceptanceReport report) {
  // A failed audit write replaces the report with the write's error, so a caller never receives a
  // report that was not recorded.
  LUMORA_TRY(db::write_audit_event(connection, action, kAuditEntityType, report.store_id, json::to_value(report)));
  return report;
}

// What every turn of the replay plans with; loaded once per run.
struct ReplayGround {
  // A reference, not a copy: the resolved model it comes from must outlive this struct. The run
  // keeps both as locals of one function, with the model declared first.
  const ai_model_center::Settings& settings;
  std::string store_id;
  std::string product_title;
  pipeline::CompiledRules rules;
  std::vector<pipeline::KnowledgeRecord> knowledge;
  std::vector<pipeline::Replacement> replacements;
  // May be empty, since a run can pass the preconditions without a key.
  std::optional<std::string> model_key;
  pipeline::StoreCustomerProfile profile;
  std::string provider_profile_id;  // whose calls the replayed answers are
  // When the run read the settings and key it calls with: a key or address
  // saved during the run counts the calls from the save on, and none of the
  // run's is one of them.
  std::string settings_read_at;
};

Result<ReplayGround> load_replay_ground(db::DbConnection& connection,
                                        const ai_model_center::AnsweringTextModel& answering,
                                        const CustomerAiAcceptanceInput& input, std::string_view product_id,
                                        std::string settings_read_at) {
  // Entries are fetched by store and title, which does not pin them to one product id, so the
  // filter below narrows them to the product that was matched.
  std::vector<pipeline::KnowledgeRecord> knowledge = LUMORA_TRY(
      product_knowledge::load_confirmed_product_knowledge_entries(connection, input.store_id, input.product_title));
  keep_product_entries(knowledge, product_id);
  // Runs after the filter, so only entries that can be used in the replay are prepared.
  pipeline::prepare_knowledge_matching(knowledge);
  std::vector<pipeline::ReplyRule> rules = LUMORA_TRY(pipeline::load_enabled_rules(connection, input.store_id));
  std::vector<pipeline::Replacement> replacements = LUMORA_TRY(pipeline::load_enabled_replacements(connection));
  const std::string store_name = LUMORA_TRY(load_store_name(connection, input.store_id));
  // The role profile is loaded without a store and then tied to this one by id and name, which is
  // why the store name had to be read first.
  pipeline::StoreCustomerProfile profile = pipeline::bind_role_profile_to_store(
      LUMORA_TRY(pipeline::get_ai_role_profile(connection)), input.store_id, store_name);
  // The rules, knowledge and replacements are moved in, so the locals above must not be used after
  // this point. The settings member binds to the caller's object.
  return ReplayGround{.settings = answering.settings,
                      .store_id = input.store_id,
                      .product_title = input.product_title,
                      .rules = pipeline::CompiledRules(std::move(rules)),
                      .knowledge = std::move(knowledge),
                      .replacements = std::move(replacements),
                      .model_key = answering.key,
                      .profile = std::move(profile),
                      .provider_profile_id = answering.provider_profile_id,
                      .settings_read_at = std::move(settings_read_at)};
}

// The replay so far: the simulated conversation, the rounds and the counts.
struct Replay {
  // Holds the finished turns only; the question being planned is added after its reply is known.
  std::vector<pipeline::HistoryTurn> history;
  std::vector<CustomerAiAcceptanceRound> rounds;
  std::uint64_t calls_attempted = 0;
  std::uint64_t calls_succeeded = 0;
  std::uint64_t safety_blocks = 0;
  // Doubles as the loop's stop signal and as the failure reason of the final report.
  std::optional<std::string> stopping_error;  // the model error that ended it
};

// Writes one row per turn, not per call: a rewritten turn that counts as two calls in the report
// still leaves a single record here.
Status write_call_record(db::DbConnection& connection, const ReplayGround& ground, std::uint64_t turn,
                         const pipeline::PlannedReply& plan) {
  ai_gateway::ModelCallRecord record;
  // The turn number ends the id, so turn 3 yields the prefix, a fresh random id and then "-3".
  record.id = std::string(kCallIdPrefix) + uuid_simple(random_uuid_v4()) + "-" + std::to_string(turn);
  record.request_id = new_row_id(kRequestIdPrefix);
  record.provider = std::string(json::enum_text(ground.settings.ai_provider));
  record.model = ground.settings.ai_model;
  record.operation = std::string(ai_gateway::kOperationCustomerAiAcceptance);
  // An error marks the whole turn as failed, even when the first of two calls answered and the
  // report counts that one as a success.
  if (plan.provider_error) {
    record.status = "failed";
    record.error_kind = std::string(ai_gateway::classify_ai_error(*plan.provider_error));
  } else {
    record.status = "success";
  }
  // Without usage the token fields keep the record's defaults.
  if (plan.usage) {
    record.prompt_tokens = plan.usage->prompt_tokens;
    record.completion_tokens = plan.usage->completion_tokens;
    record.total_tokens = plan.usage->total_tokens;
  }
  record.created_at = now_text();
  record.provider_profile_id = ground.provider_profile_id;
  record.settings_read_at = ground.settings_read_at;
  return ai_gateway::insert_model_call_record(connection, record);
}

// Plans one question, records what the model did and adds the turn to the
// replay.
Status replay_turn(db::DbConnection& connection, const ReplayGround& ground, std::uint64_t turn,
                   std::string_view question, Replay& replay) {
  // The history passed in does not yet contain this question, which travels as its own argument;
  // adding it earlier would show it to the planner twice.
  const pipeline::PlannedReply plan =
      pipeline::plan_reply(question, ground.rules, ground.knowledge, ground.replacements, ground.settings,
                           ground.model_key, pipeline::ReplyCallRoute::kGateway, replay.history,
                           ground.product_title, ground.profile);
  // The usage event is written before the round is built, so a failure to serialize or store it
  // ends the run with an error and no report.
  if (plan.gateway_usage) {
    json::Value detail = LUMORA_TRY(ai_gateway::serialize_model_usage(*plan.gateway_usage));
    LUMORA_TRY(db::write_audit_event(connection, kGatewayCalledAction, kAuditEntityType, ground.store_id, detail));
  }

  // A turn used the model when the gateway left its usage, the model failed
  // or the reply was rewritten; the decision source alone would miss a model
  // answer the relevance guard trimmed.
  const bool model_used = plan.gateway_usage.has_value() || plan.provider_error.has_value() || plan.rewritten();
  CustomerAiAcceptanceRound round{.turn = turn,
                                  .customer_message = std::string(question),
                                  .reply = plan.reply_text,
                                  .model_attempted = model_used,
                                  .model_succeeded = model_used && !plan.provider_error,
                                  .knowledge_ids = plan.knowledge_ids,
                                  .safety_blocked = false,
                                  .quality_issue_codes = pipeline::reply_quality_issue_codes(plan.quality_check.issues),
                                  .failure_reason = plan.provider_error};
  if (model_used) {
    // A rewrite means a second call. Rewritten without an error adds 2 attempted and 2 succeeded;
    // rewritten with an error adds 2 and 1; a single failed call adds 1 and 0.
    const std::uint64_t calls = plan.rewritten() ? 2 : 1;
    replay.calls_attempted += calls;
    // After a rewrite whose second call failed, the first call still
    // answered.
    replay.calls_succeeded += plan.provider_error ? calls - 1 : calls;
    LUMORA_TRY(write_call_record(connection, ground, turn, plan));
  }

  const CustomerRiskLevel risk = plan.context.intent.risk;
  // This only flags and counts the turn; the replay goes on to the next question. Either a high or
  // critical risk or the need for a human is enough.
  round.safety_blocked =
      risk == CustomerRiskLevel::kHigh || risk == CustomerRiskLevel::kCritical || plan.context.needs_human;
  if (round.safety_blocked) ++replay.safety_blocks;

  // The question goes in before the reply to keep the conversation in order. A blank reply adds no
  // outbound entry, so two inbound entries can then follow each other.
  replay.history.push_back({std::string(kInboundDirection), std::string(question)});
  if (!is_blank(plan.reply_text)) {
    replay.history.push_back({std::string(kOutboundDirection), plan.reply_text});
  }
  // The round is still added below, so the turn that failed appears as the last one in the report.
  if (plan.provider_error) replay.stopping_error = plan.provider_error;
  replay.rounds.push_back(std::move(round));
  return {};
}

// The report of a finished replay with the audit action it is written under.
std::pair<CustomerAiAcceptanceReport, std::string_view> replay_report(const ReplayGround& ground,
                                                                      std::uint64_t confirmed_item_count,
                                                                      Replay replay) {
  CustomerAiAcceptanceReport report;
  report.store_id = ground.store_id;
  report.product_title = ground.product_title;
  report.provider = std::string(json::enum_text(ground.settings.ai_provider));
  report.model = ground.settings.ai_model;
  // Derived from the same counter as the call count, so the flag and the number cannot disagree.
  report.real_model_called = replay.calls_attempted > 0;
  report.model_call_count = replay.calls_attempted;
  report.model_success_count = replay.calls_succeeded;
  report.confirmed_knowledge_count = confirmed_item_count;
  report.safety_block_count = replay.safety_blocks;
  report.rounds = std::move(replay.rounds);
  // Tested first because an error outranks calls that succeeded: a replay that answered four turns
  // and failed on the fifth is reported as failed, with all five rounds.
  if (replay.stopping_error) {
    report.status = AcceptanceStatus::kFailed;
    report.failure_reason = std::move(replay.stopping_error);
    return {std::move(report), kFailedAction};
  }
  if (report.real_model_called) {
    report.status = AcceptanceStatus::kCompleted;
    return {std::move(report), kCompletedAction};
  }
  // Reached when the loop ended without an error and no turn used the model, for example when
  // rules alone supplied the replies. The rounds are still included.
  report.status = AcceptanceStatus::kBlocked;
  report.failure_reason = std::string(kAcceptanceNoModelCallReason);
  return {std::move(report), kBlockedAction};
}

}  // namespace

void keep_product_entries(std::vector<pipeline::KnowledgeRecord>& entries, std::string_view product_id) {
  // Unapproved entries are dropped along with those of other products, so replies in the replay
  // rest on approved facts alone.
  std::erase_if(entries, [&](const pipeline::KnowledgeRecord& entry) {
    return entry.product_id != product_id || !entry.approved;
  });
}

Result<std::string> load_store_name(db::DbConnection& connection, std::string_view store_id) {
  // Turns the database error into the text form that the other steps return, so it can be passed
  // on unchanged.
  return db::with_error_text(
      db::query_single_row(connection, kStoreNameSql, {db::SqlValue(store_id)}, db::text_column0));
}

Result<CustomerAiAcceptanceReport> run_customer_ai_acceptance(const command::AppState& state,
                                                              CustomerAiAcceptanceInput raw_input) {
  // Comes before the database is opened, so a blank field fails without a connection and without
  // an audit event.
  const CustomerAiAcceptanceInput input = LUMORA_TRY(trimmed_input(std::move(raw_input)));

  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  // Taken before the settings are read. A save that lands between the two steps is then not dated
  // earlier than this time; the reverse order could make old settings look newer than the save.
  const std::string settings_read_at = now_text();
  // The model that answers buyers is the one the run replays against.
  const ai_model_center::AnsweringTextModel answering =
      LUMORA_TRY(ai_model_center::resolve_answering_text_model(state, connection));
  const ai_model_center::Settings& settings = answering.settings;

  const std::optional<std::string> product_id =
      LUMORA_TRY(find_acceptance_product(connection, input.store_id, input.product_id, input.product_title));
  // Stays 0 when no product matched; the check reports the missing product before it looks at this
  // count.
  std::uint64_t confirmed_item_count = 0;
  if (product_id) {
    const auto items = LUMORA_TRY(product_knowledge::list_confirmed_product_knowledge_items(connection, *product_id));
    confirmed_item_count = count_usable_confirmed_items(items);
  }

  AcceptanceReadiness readiness =
      check_acceptance_readiness(settings, answering.gateway_enabled, product_id.has_value(), confirmed_item_count,
                                 input.confirm_model_calls);
  // The model centre's route already holds a key its service takes (none
  // for a local router).
  if (readiness.ready && !answering.from_model_center && source_needs_key(settings.ai_provider)) {
    // Tested only once the other conditions hold, so a missing key is the last reason the seller
    // is told about. The flag, status and reason are changed together because the stopped report
    // is built from them.
    const std::optional<std::string>& key = answering.key;
    if (!key || is_blank(*key)) {
      readiness.ready = false;
      readiness.status = AcceptanceStatus::kWaiting;
      readiness.reason = std::string(kAcceptanceNoKeyReason);
    }
  }
  if (!readiness.ready) {
    return audited(connection, kBlockedAction,
                   blocked_acceptance_report(input.store_id, input.product_title, readiness, confirmed_item_count));
  }

  // Dereferencing the product id is sound here because a ready verdict requires a matched product.
  const ReplayGround ground = LUMORA_TRY(load_replay_ground(connection, answering, input, *product_id, settings_read_at));
  Replay replay;
  // The index starts at 0 and the turn number at 1. The stop condition is read before each
  // question, so an error on turn 3 leaves three rounds and asks no fourth question.
  for (std::size_t index = 0; index < customer_acceptance_questions.size() && !replay.stopping_error; ++index) {
    LUMORA_TRY(replay_turn(connection, ground, index + 1, customer_acceptance_questions[index], replay));
  }
  // The action is a view of one of the constants above, so it stays valid after the replay has
  // been moved away.
  auto [report, action] = replay_report(ground, confirmed_item_count, std::move(replay));
  return audited(connection, action, std::move(report));
}

Result<CustomerAiAcceptanceReport> run_customer_ai_acceptance_command(command::CommandContext& context,
                                                                      CustomerAiAcceptanceInput input) {
  return run_customer_ai_acceptance(context.state(), std::move(input));
}

}  // namespace lumora::customer
