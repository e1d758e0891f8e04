// The one road every buyer message takes: checks, duplicates, the mode it is
// handled in, the reply material, the planned reply and its model call
// record, the decision, then the one transaction that stores it all.
#include <algorithm>
#include <cmath>
#include <utility>

#include "ai_gateway/call_records.h"
#include "ai_gateway/gateway.h"
#include "ai_gateway/model_usage.h"
#include "ai_model_center/answering_text_model.h"
#include "ai_model_center/customer_reply_route.h"
#include "ai_model_center/settings.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "conversations/incoming_message.h"
#include "conversations/intake_claim.h"
#include "conversations/intake_material_cache.h"
#include "conversations/intake_serialiser.h"
#include "conversations/intake_steps.h"
#include "conversations/message_commit.h"
#include "conversations/outgoing_hold.h"
#include "conversations/reply_context_queries.h"
#include "conversations/reply_decision.h"
#include "conversations/role_debug.h"
#include "db/audit_writer.h"
#include "db/counter_watch.h"
#include "db/row_readers.h"
#include "pipeline/draft_options.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/mentioned_product.h"
#include "pipeline/replacement.h"
#include "pipeline/reply_context_views.h"
#include "pipeline/reply_planner.h"
#include "pipeline/reply_quality.h"
#include "pipeline/reply_rule.h"
#include "pipeline/role_profile.h"
#include "pipeline/rule_matcher.h"
#include "product_knowledge/confirmed_product_knowledge.h"
#include "runtime/foundation_records.h"
#include "runtime/service_status_report.h"

namespace lumora::conversations {
namespace {

using pipeline::ReplyPlan;


constexpr std::string_view kRejectedAction = "message.incoming_rejected";
constexpr std::string_view kDuplicateAction = "message.incoming_duplicate";
constexpr std::string_view kRouteUnavailableAction = "customer.model_route_unavailable";

constexpr std::string_view kTextLabel = "来信内容";
constexpr std::string_view kUnlinkedProductTitle = "未关联商品";
constexpr std::string_view kRiskSourcePrefix = "风险词：";
constexpr std::string_view kHumanTakeoverSource = "人工接管";
constexpr std::string_view kReviewReason = "CUSTOMER_BRAIN_REVIEW";
constexpr std::string_view kKnowledgeChangedSource = "回复依据的知识在生成期间已被修改或删除，已转人工审核";
constexpr std::string_view kMaterialChangedSource = "回复依据的规则或资料在生成期间已被修改，已转人工审核";
constexpr std::string_view kTestMessageInPlatformConversationText = "测试消息不能写入平台买家的会话";
constexpr std::string_view kAccountOfAnotherStoreText = "平台账号不属于所选店铺，消息未写入";

std::optional<std::string> trimmed_present(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<IncomingMessageOutcome> answer_duplicate(db::DbConnection& connection, std::string_view key,
                                                const StoredKeyMessage& stored) {
  json::Value detail = json::Value::object(
      {{"idempotencyKey", json::Value(key)}, {"conversationId", json::Value(stored.conversation_id)}});
  LUMORA_TRY(db::write_audit_event(connection, kDuplicateAction, "message", stored.id, detail));
  return IncomingMessageOutcome{.result = IncomingMessageResult::kDuplicate,
                                .conversation_id = stored.conversation_id,
                                .message_id = stored.id};
}

// A key this run did not get is a duplicate. When another process still
// works on the message after this run's wait, nothing of it is stored yet,
// so the event names the key instead of a message or a conversation that
// may never exist.
Result<IncomingMessageOutcome> answer_unclaimed(db::DbConnection& connection, std::string_view key,
                                                const KeyClaim& claim) {
  if (claim.stored) return answer_duplicate(connection, key, *claim.stored);
  json::Value detail =
      json::Value::object({{"idempotencyKey", json::Value(key)}, {"conversationId", json::Value()}});
  LUMORA_TRY(db::write_audit_event(connection, kDuplicateAction, "idempotency_key", key, detail));
  return IncomingMessageOutcome{.result = IncomingMessageResult::kDuplicate};
}

// The model settings the planner gets, the key and the gateway switch: the
// model centre's route when there is one; otherwise the settings' own text
// model, which answers only through the gateway when the switch is on.
struct ModelChoice {
  // The kept settings themselves when they answer as they stand (no route,
  // and no model source switched off for want of the gateway): the settings
  // row with its prompts is not copied for every message.
  std::shared_ptr<const ai_model_center::Settings> settings;
  std::optional<std::string> key{};
  bool gateway_enabled = false;
  std::string provider_profile_id{};  // whose call the model's answer is recorded as
};

Result<ModelChoice> choose_model(command::AppState& state, db::DbConnection& connection,
                                 const IntakeCounters& counters,
                                 const std::shared_ptr<const ai_model_center::Settings>& settings,
                                 bool gateway_setting, std::string_view store_id) {
  auto route = intake_material_cache(state).route(state, connection, counters);
  if (route && *route) {
    ai_model_center::AnsweringTextModel answering = ai_model_center::answering_text_model(
        *settings, LUMORA_TRY(command::model_api_key(state)), gateway_setting, *route);
    return ModelChoice{.settings = std::make_shared<const ai_model_center::Settings>(std::move(answering.settings)),
                       .key = std::move(answering.key),
                       .gateway_enabled = answering.gateway_enabled,
                       .provider_profile_id = std::move(answering.provider_profile_id)};
  }
  if (!route) {
    LUMORA_TRY(db::write_audit_event(connection, kRouteUnavailableAction, "store", store_id,
                                     json::Value::object({{"error", json::Value(route.error())}})));
  }
  // Without a route the settings' own model answers (answering_text_model's
  // choice without a route, taken here without its copy of the settings).
  const bool model_source = settings->ai_provider != AiProvider::kRules;
  ModelChoice choice{.settings = settings,
                     .gateway_enabled = model_source && gateway_setting,
                     .provider_profile_id = std::string(ai_gateway::kSettingsOwnModel)};
  if (model_source && !gateway_setting) {
    auto rules_only = std::make_shared<ai_model_center::Settings>(*settings);
    rules_only->ai_provider = AiProvider::kRules;
    choice.settings = std::move(rules_only);
  }
  // The rules answer without a key: its file is looked at only for a model.
  if (choice.settings->ai_provider != AiProvider::kRules) choice.key = LUMORA_TRY(command::model_api_key(state));
  return choice;
}

// Records the paid call at once, whatever becomes of the run; gives the
// detail of its "customer.gateway_called" event, which the message's commit
// writes. The call was made with the key and address the run read after it
// began: a key or address saved while the call waited for its answer counts
// the calls from the save on, and this one is none of them.
Result<json::Value> record_model_call(db::DbConnection& connection, const ai_gateway::ModelUsage& usage,
                                      const std::string& provider_profile_id, const std::string& run_started_at) {
  ai_gateway::ModelCallRecord record =
      ai_gateway::call_record_from_usage(usage, ai_gateway::kOperationCustomerIncoming);
  record.provider_profile_id = provider_profile_id;
  record.settings_read_at = run_started_at;
  LUMORA_TRY(ai_gateway::insert_model_call_record(connection, record));
  return ai_gateway::serialize_model_usage(usage);
}

// The "message.incoming_processed" detail, written as its text: the event
// comes with every message. Its "modelUsage" member stands also without a
// plan, so the event is never counted as a repeat.
db::DetailText processed_detail(std::string_view message_id, const std::optional<std::string>& key,
                                ConversationMode mode, IntakeDecision decision, const ReplyPlan* plan,
                                std::string_view text, const std::optional<std::string>& risk_keyword) {
  db::DetailText detail{.json = {}, .model_usage = true};
  json::ObjectWriter members(detail.json);
  if (plan == nullptr) {
    members.null("buyingStage")
        .null("confidence")
        .null("customerIntent")
        .null("customerStrategy")
        .text("decision", decision_text(decision))
        .text_or_null("idempotencyKey", key)
        .texts("knowledgeIds", {})
        .null("matchedRuleId")
        .text("messageId", message_id)
        .text("mode", json::enum_text(mode))
        .null("modelUsage")
        .null("providerError")
        .boolean("replacementApplied", false)
        .null("replyQualityIssues")
        .null("replyQualityPassed")
        .null("replyRepairCount")
        .text_or_null("riskKeyword", risk_keyword)
        .null("source");
  } else {
    members.text("buyingStage", json::enum_text(plan->context.buying_stage))
        .number("confidence", plan->confidence)
        .text("customerIntent", json::enum_text(plan->context.intent.intent))
        .text("customerStrategy", plan->context.customer_strategy)
        .text("decision", decision_text(decision))
        .text_or_null("idempotencyKey", key)
        .texts("knowledgeIds", plan->knowledge_ids)
        .text_or_null("matchedRuleId", plan->matched_rule_id)
        .text("messageId", message_id)
        .text("mode", json::enum_text(mode))
        .value("modelUsage", usage_cost_value(plan->usage))
        .text_or_null("providerError", plan->provider_error)
        .boolean("replacementApplied", plan->replaced_text != text)
        .texts("replyQualityIssues", pipeline::reply_quality_issue_codes(plan->quality_check.issues))
        .boolean("replyQualityPassed", plan->quality_check.passed)
        .integer("replyRepairCount", static_cast<std::int64_t>(plan->repair_count))
        .text_or_null("riskKeyword", risk_keyword)
        .text("source", plan->decision_source);
  }
  members.finish();
  return detail;
}

std::vector<std::string> plan_knowledge_sources(const ReplyPlan* plan) {
  if (plan == nullptr) return {"fallback"};
  std::vector<std::string> sources = pipeline::knowledge_source_labels(plan->knowledge_ids);
  if (plan->matched_rule_id) sources.emplace_back("rule");
  if (plan->decision_source.starts_with(pipeline::kAiSourcePrefix)) sources.emplace_back("model");
  if (trim(plan->reply_text).empty()) sources.emplace_back("fallback");
  return sources;
}

std::string_view reply_sender(std::string_view status) {
  if (status == kReplySent) return "AI 助手";
  if (status == kReplyQueuedPlatform) return "AI 待发送";
  return "AI 草稿";
}

// The reads a message's decision rests on (the counters, its store, the key,
// the settings, the conversation and its history) in one read transaction:
// one look at the file for all of them instead of one per statement, and
// all of them from the same moment. It is ended before the run writes
// anything (the inbox receipt, an audit event) and before the material and
// the route are read, which may write on their first read.
class DecisionReads {
 public:
  explicit DecisionReads(db::DbConnection& connection) : connection_(connection) {}
  // A read transaction that cannot begin leaves every read on its own, as
  // they were.
  void begin() {
    auto begun = db::Transaction::begin(connection_, db::Transaction::Mode::kDeferred);
    if (begun) open_.emplace(std::move(*begun));
  }
  // Nothing was written in it: a failed commit is rolled back by the drop.
  void end() {
    if (!open_) return;
    (void)open_->commit();
    open_.reset();
  }

 private:
  db::DbConnection& connection_;
  std::optional<db::Transaction> open_;
};

// What planning settles for a run; planned again, it starts from nothing.
struct PlannedReply {
  std::shared_ptr<const pipeline::CompiledRules> rules;
  std::optional<std::string> product_title;  // of the product found
  std::optional<ReplyPlan> plan;
  std::optional<json::Value> gateway_called_detail;
  // What the outgoing check compares the planned reply with.
  std::shared_ptr<const pipeline::PromptEchoIndex> prompt_index;
  std::shared_ptr<const pipeline::ProvenanceIndex> store_sources;
  std::shared_ptr<const std::vector<std::u32string>> allowed_replies;
  // Where the check keeps the verdicts that rest on those alone.
  OutgoingCheckCache* outgoing_kept = nullptr;
  std::vector<std::string> message_facts;  // the mentioned product's confirmed items
  // The entries the plan drew on, as they were read.
  std::vector<product_knowledge::KnowledgeVersion> cited_knowledge;
  // A reply planned on the rules path: the counters of the material it was
  // planned from, which its commit reads again (message_commit.h).
  std::optional<std::vector<std::int64_t>> reply_material_at;
};

// Everything the run has settled before it decides.
struct Run {
  // Taken before the store is read: the seller's overrules from then on
  // count against the run's platform reply at its commit.
  std::string started_at;
  // The same moment in the call records' form: the key and address of its
  // model call were read after it.
  std::string started_at_offset;
  SimulateIncomingInput input;
  bool from_platform = false;
  std::string text;
  std::optional<std::string> key;
  std::string conversation_id;
  std::optional<ConversationState> existing;
  IntakeStoreRow store;
  // The kept settings, shared with the cache.
  std::shared_ptr<const ai_model_center::Settings> settings;
  // The settings counter they were read at; none once they kept moving
  // through every decision made again, when the newest read stands.
  std::optional<std::vector<std::int64_t>> settings_at;
  ConversationMode effective_mode = ConversationMode::kAuto;
  std::optional<std::string> risk_keyword;
  std::vector<pipeline::HistoryTurn> history;
  PlannedReply planned;
  // The commit found one of the cited entries deleted or edited since:
  // decided again, the reply waits for a person.
  bool knowledge_changed = false;
  // The rules, replacements, knowledge or role profile it was planned from
  // kept moving through every plan made again: the reply waits for a person.
  bool material_changed = false;
  // The name of the conversation's claim the run holds, when it holds one.
  std::optional<std::string> conversation_claim;
};

// Why the run's reply waits for a person when what it was planned from
// moved under it; none when nothing did.
std::optional<std::string_view> moved_material_source(const Run& run) {
  if (run.knowledge_changed) return kKnowledgeChangedSource;
  if (run.material_changed) return kMaterialChangedSource;
  return std::nullopt;
}

// Reads the run's conversation (its stored state and recent history) and
// refuses the message where the conversation cannot take it.
Status read_conversation(db::DbConnection& connection, Run& run, const std::string& store_id) {
  run.existing = LUMORA_TRY(load_conversation_state(connection, run.conversation_id));
  if (run.existing && run.existing->store_id != store_id) return fail(std::string("会话不属于所选店铺"));
  // A test reply is stored as sent without reaching anyone: in a real
  // buyer's conversation it would read as an answer the buyer got.
  if (run.existing && !run.from_platform &&
      LUMORA_TRY(has_platform_buyer_messages(connection, run.conversation_id))) {
    return fail(std::string(kTestMessageInPlatformConversationText));
  }
  run.history = LUMORA_TRY(load_recent_history(connection, run.conversation_id, run.settings->max_context_items));
  return {};
}

// The mode the message is handled in, from the conversation as read.
void settle_mode(Run& run) {
  const ConversationMode initial = initial_conversation_mode(run.existing, run.store.reply_mode, run.from_platform,
                                                             run.settings->default_mode);
  run.effective_mode = effective_conversation_mode(initial, run.risk_keyword.has_value());
}

bool plans_reply(ConversationMode mode) {
  return mode != ConversationMode::kPaused && mode != ConversationMode::kError;
}

// The planner asks the model only in a planning mode and with a model source.
bool may_call_model(ConversationMode mode, const ModelChoice& model) {
  return plans_reply(mode) && model.settings->ai_provider != AiProvider::kRules;
}

// How often a rules-path reply is planned again when the seller's material
// moved under it.
constexpr int kMaxReplansOnMaterialChange = 3;

// Forgets what plan_message settled, before it plans again.
void forget_plan(Run& run) { run.planned = {}; }

// Loads the reply material and plans the reply; records the model call the
// planning made.
Status plan_message(command::AppState& state, db::DbConnection& connection, Run& run, const IntakeCounters& counters,
                    const ModelChoice& model) {
  PlannedReply& planned = run.planned;
  const ReplyMaterial material =
      LUMORA_TRY(intake_material_cache(state).material(connection, run.input.store_id, counters));
  const std::vector<pipeline::Replacement>& replacements = *material.replacements;
  planned.rules = material.rules;

  std::optional<std::string> hint = run.input.product_title;
  if (!hint && run.existing) hint = run.existing->product_title;
  auto product = pipeline::find_mentioned_product(
      *material.products, hint ? std::optional<std::string_view>(*hint) : std::nullopt, run.text);
  if (product) planned.product_title = product->title;

  std::vector<pipeline::KnowledgeEntry> knowledge =
      LUMORA_TRY(product_knowledge::load_confirmed_product_knowledge_entries(
          connection, *material.store_knowledge, run.input.store_id, planned.product_title));
  for (const pipeline::KnowledgeEntry& entry : knowledge) {
    if (entry.updated_at != product_knowledge::kConfirmedEntryMarker) continue;
    planned.message_facts.push_back(entry.question);
    planned.message_facts.push_back(entry.answer);
  }
  std::optional<std::string> title_lower;
  if (planned.product_title) {
    if (auto known = known_product_title(std::string(trim(*planned.product_title)))) title_lower = to_lower(*known);
  }
  pipeline::keep_applicable_knowledge(knowledge, to_lower(run.text),
                                      title_lower ? std::optional<std::string_view>(*title_lower) : std::nullopt);

  const pipeline::StoreCustomerProfile profile =
      material.role_profile
          ? pipeline::bind_role_profile_to_store(*material.role_profile, run.input.store_id, run.store.name)
          : pipeline::default_store_customer_profile(run.input.store_id, run.store.name);

  if (!plans_reply(run.effective_mode)) return {};
  planned.plan = pipeline::plan_reply(run.text, *planned.rules, knowledge, replacements, *model.settings, model.key,
                                      pipeline::reply_call_route(model.gateway_enabled), run.history,
                                      planned.product_title, profile, material.knowledge_index.get());
  // A plan that asked no model (the rules path, or a rule that answered
  // before the model was asked) rests on the material alone: its commit
  // checks that it still stands.
  if (!planned.plan->gateway_usage && !planned.plan->replaced_call_usage) {
    planned.reply_material_at = IntakeMaterialCache::reply_material_at(counters);
  }
  OutgoingCheckCache& kept = outgoing_check_cache(state);
  planned.prompt_index = kept.store_prompt_index(model.settings->system_prompt, material.role_profile,
                                                 run.input.store_id, run.store.name, profile);
  planned.store_sources = kept.store_sources(run.input.store_id, material);
  planned.allowed_replies = kept.allowed_texts(run.settings->fallback_reply);
  planned.outgoing_kept = &kept;
  for (const std::string& id : planned.plan->knowledge_ids) {
    const auto read = std::ranges::find(knowledge, id, &pipeline::KnowledgeEntry::id);
    if (read != knowledge.end()) planned.cited_knowledge.push_back(product_knowledge::knowledge_version(*read));
  }
  // A rewrite made two calls: each is on record, the replaced one first.
  if (planned.plan->replaced_call_usage) {
    LUMORA_TRY(record_model_call(connection, *planned.plan->replaced_call_usage, model.provider_profile_id,
                                 run.started_at_offset));
  }
  if (planned.plan->gateway_usage) {
    planned.gateway_called_detail = LUMORA_TRY(
        record_model_call(connection, *planned.plan->gateway_usage, model.provider_profile_id, run.started_at_offset));
  }
  return {};
}

// Decides and builds the rows of the commit.
Result<MessageCommit> decide_message(db::DbConnection& connection, Run& run) {
  ReplyPlan* plan = run.planned.plan ? &*run.planned.plan : nullptr;
  // The reply as planned is checked before the platform guard can put a
  // holding reply in its place, so the seller sees what was held; the
  // holding reply is checked in turn.
  std::vector<std::string> buyer_texts{run.text};
  for (const pipeline::HistoryTurn& turn : run.history) {
    if (turn.direction == kInboundDirection) buyer_texts.push_back(turn.text);
  }
  const OutgoingReplyCheck outgoing(OutgoingReplyInputs{.prompt = run.planned.prompt_index,
                                                        .store_sources = run.planned.store_sources,
                                                        .message_facts = run.planned.message_facts,
                                                        .buyer_texts = std::move(buyer_texts),
                                                        .buyer_message = run.text,
                                                        .fallback_reply = run.settings->fallback_reply,
                                                        .platform = run.store.platform,
                                                        .allowed = run.planned.allowed_replies,
                                                        .kept = run.planned.outgoing_kept,
                                                        .store_id = run.input.store_id});
  std::optional<pipeline::OutgoingHold> held;
  if (plan != nullptr) held = outgoing.check(plan->reply_text, plan->written_text);
  // A greeting's refused model reply gives way to a greeting, which answers
  // it: no person is called for it, unless a person already holds the
  // conversation (the buyer's "在吗" then asks after what they handle).
  bool safe_reply = false;
  bool fallback_used = false;
  if (run.from_platform && plan != nullptr && !held) {
    safe_reply = apply_platform_guard(*plan, run.settings->fallback_reply, run.text, run.history);
    if (safe_reply) held = outgoing.check(plan->reply_text);
    const bool with_person = run.existing && run.existing->mode == ConversationMode::kHuman;
    fallback_used = safe_reply && (with_person || !safe_reply_answers_greeting(*plan));
  }
  DecisionFlags flags;
  if (plan != nullptr) flags = plan_flags(*plan, run.planned.rules->rules(), run.text, fallback_used);
  flags.risk = run.risk_keyword.has_value();
  flags.outgoing_held = held.has_value();
  const std::optional<std::string_view> moved = moved_material_source(run);
  flags.knowledge_changed = moved.has_value();

  // Only a test message's permission counts the replies already sent.
  const std::int64_t auto_replies =
      run.from_platform ? 0 : LUMORA_TRY(count_auto_replies_since_inbound(connection, run.conversation_id));
  if (run.effective_mode == ConversationMode::kSemiAuto && plan != nullptr && run.planned.product_title) {
    const bool found = LUMORA_TRY(has_manual_reply_precedent(connection, run.conversation_id,
                                                             plan->context.intent.intent, *run.planned.product_title));
    flags.precedent = precedent_applies(*plan, found);
  }
  const PermissionInput permission{.plan = plan,
                                   .flags = flags,
                                   .effective_mode = run.effective_mode,
                                   .from_platform = run.from_platform,
                                   .store_reply_mode = run.store.reply_mode,
                                   .in_quiet_hours = !run.from_platform && ai_model_center::in_quiet_hours(*run.settings),
                                   .auto_reply_count = auto_replies};
  const ReplyDecision decision = decide_reply(DecisionInput{.effective_mode = run.effective_mode,
                                                            .plan = plan,
                                                            .flags = flags,
                                                            .from_platform = run.from_platform,
                                                            .auto_send_permitted = auto_send_permitted(permission, *run.settings),
                                                            .draft_threshold = run.settings->draft_threshold,
                                                            .awaits_person = run.existing && run.existing->awaits_person});

  MessageCommit commit;
  commit.now = now_text();
  commit.run_started_at = run.started_at;
  commit.settings_at = run.settings_at;
  commit.customer_name = LUMORA_TRY(required_trimmed_text("客户名称", run.input.customer_name));

  ConversationWrite& conversation = commit.conversation;
  conversation.id = run.conversation_id;
  conversation.is_new = !run.existing;
  conversation.store_id = run.input.store_id;
  conversation.customer_name = commit.customer_name;
  // Only a new conversation's row is written with its customer ref.
  if (conversation.is_new) {
    std::optional<std::string> given = trimmed_present(run.input.customer_ref);
    conversation.customer_ref = given ? std::move(*given) : new_local_customer_ref();
  }
  conversation.account_id = run.input.account_id;
  conversation.external_conversation_id = run.input.external_conversation_id;
  conversation.from_platform = run.from_platform;
  if (run.existing) conversation.mode_read = std::string(json::enum_text(run.existing->mode));
  conversation.mode = std::string(json::enum_text(decision.stored_mode));
  conversation.status = std::string(decision.conversation_status);
  conversation.last_message = run.text;

  std::optional<std::string> title;
  if (run.planned.product_title) {
    title = known_product_title(std::string(trim(*run.planned.product_title)));
  } else if (run.existing && run.existing->product_title) {
    title = known_product_title(std::string(trim(*run.existing->product_title)));
  }
  conversation.product_title = title.value_or(std::string(kUnlinkedProductTitle));

  const bool draft_reply = decision.reply_status == kReplyDraft;
  if (plan != nullptr && draft_reply) {
    conversation.draft = plan->reply_text;
    if (run.effective_mode == ConversationMode::kSemiAuto && !held && !moved) {
      const std::vector<std::string> options = pipeline::build_draft_options(*plan);
      if (!options.empty()) conversation.draft = pipeline::encode_draft_options(plan->reply_text, options);
    }
  }
  if (plan != nullptr) conversation.confidence = plan->confidence;
  if (held) {
    conversation.decision_source = std::string(held->reason());
  } else if (moved) {
    conversation.decision_source = std::string(*moved);
  } else if (run.risk_keyword) {
    conversation.decision_source = std::string(kRiskSourcePrefix) + *run.risk_keyword;
  } else {
    conversation.decision_source = plan != nullptr ? plan->decision_source : std::string(kHumanTakeoverSource);
  }

  commit.inbound_message_id = new_prefixed_id("message");
  commit.text = run.text;
  commit.idempotency_key = run.key;
  commit.conversation_claim = run.conversation_claim;
  if (plan != nullptr && decision.reply_status) {
    commit.reply = ReplyWrite{.id = new_prefixed_id("message"),
                              .sender = std::string(reply_sender(*decision.reply_status)),
                              .text = plan->reply_text,
                              .status = std::string(*decision.reply_status),
                              .source = plan->decision_source,
                              .confidence = plan->confidence};
    commit.matched_rule_id = plan->matched_rule_id;
    if (!moved) commit.reply_material_at = run.planned.reply_material_at;
    // What goes out without the seller must still rest on the knowledge it
    // was planned from when it is stored; the safe holding reply rests on none.
    if (*decision.reply_status != kReplyDraft && !safe_reply) commit.cited_knowledge = run.planned.cited_knowledge;
  }
  commit.gateway_called_detail = run.planned.gateway_called_detail;
  commit.processed_detail = processed_detail(commit.inbound_message_id, run.key, run.effective_mode,
                                             decision.decision, plan, run.text, run.risk_keyword);
  if (held && commit.reply) {
    commit.outgoing_held_detail = outgoing_held_detail(*held, commit.reply->id, run.conversation_id);
  }
  if (flags.needs_review()) {
    const std::string_view review_reason =
        held ? held->reason() : moved.value_or(kReviewReason);
    db::DetailText& reminder = commit.reminder_detail.emplace();
    json::ObjectWriter(reminder.json)
        .text("decision", decision_text(decision.decision))
        .text("reason", run.risk_keyword ? std::string_view(*run.risk_keyword) : review_reason)
        .boolean("replyAutomaticallyQueued", decision.reply_status == kReplyQueuedPlatform)
        .boolean("replyPersisted", commit.reply.has_value())
        .finish();
  }
  const std::string decision_code(decision_text(decision.decision));
  commit.task = runtime::CustomerMessageTask{.store_id = run.input.store_id,
                                             .account_id = run.input.account_id,
                                             .conversation_id = run.conversation_id,
                                             .message_id = commit.inbound_message_id,
                                             .source = run.from_platform ? "platform_message" : "simulation",
                                             .decision = decision_code,
                                             .queue_platform_reply = decision.reply_status == kReplyQueuedPlatform};
  pipeline::ReplyPlanRecordInput& record = commit.plan;
  record.message_id = commit.inbound_message_id;
  record.conversation_id = run.conversation_id;
  record.store_id = run.input.store_id;
  record.account_id = run.input.account_id;
  record.question = run.text;
  record.knowledge_sources = plan_knowledge_sources(plan);
  record.decision = decision_code;
  if (plan != nullptr) {
    record.reply_text = plan->reply_text;
    record.confidence = plan->confidence;
    record.context = plan->context;
    record.quality_check = plan->quality_check;
    record.repair_count = plan->repair_count;
  }
  return commit;
}

IncomingMessageOutcome processed_outcome(const MessageCommit& commit) {
  IncomingMessageOutcome outcome{.result = IncomingMessageResult::kProcessed,
                                 .conversation_id = commit.conversation.id,
                                 .message_id = commit.inbound_message_id,
                                 .decision = commit.task.decision};
  if (commit.reply) {
    outcome.reply_message_id = commit.reply->id;
    outcome.reply_status = commit.reply->status;
  }
  return outcome;
}

Result<IncomingMessageOutcome> run_incoming_message(command::AppState& state, db::DbConnection& connection,
                                            SimulateIncomingInput input, bool from_platform,
                                            InboxReceipt receipt) {
  Run run;
  const TimePoint started = clock().now();
  run.started_at = format_now_text(started);
  run.started_at_offset = format_offset_text(started);
  run.text = LUMORA_TRY(required_trimmed_text(kTextLabel, input.text));
  run.from_platform = from_platform;

  run.key = trimmed_present(input.idempotency_key);
  // Without an id, a message naming a platform conversation already stored
  // joins it, as the unique binding would allow no second one.
  std::optional<std::string> conversation_id = trimmed_present(input.conversation_id);
  if (!conversation_id && input.account_id && input.external_conversation_id) {
    conversation_id = LUMORA_TRY(find_bound_conversation_id(connection, *input.account_id, *input.external_conversation_id));
  }
  run.conversation_id = conversation_id ? std::move(*conversation_id) : new_conversation_id();
  // From the decision's first read to the commit, one run at a time per key and per
  // conversation in this process: a run's reads see what the one before it
  // committed.
  const IntakeSerialiser::Hold hold =
      IntakeSerialiser::hold(state.intake_locks(), run.key.value_or(""), run.conversation_id);

  // Read once for the message, before every kept piece they guard (the
  // store's row among them).
  IntakeMaterialCache& kept = intake_material_cache(state);
  DecisionReads reads(connection);
  if (receipt != InboxReceipt::kBeforeIntake) reads.begin();
  const IntakeCounters counters = LUMORA_TRY(IntakeMaterialCache::read_counters(connection));
  // Read before every read below: the claim further on reads the
  // conversation again only when another connection committed since.
  const std::int64_t read_version = db::counter_watch(connection).kept_at();
  auto store = LUMORA_TRY(kept.store(connection, input.store_id, counters));
  if (!store) return fail("店铺 " + input.store_id + " 不存在");
  run.store = std::move(*store);
  if (!run.store.running) {
    reads.end();
    LUMORA_TRY(db::write_audit_event(connection, kRejectedAction, "store", input.store_id,
                                     json::Value::object({{"reason", json::Value("STORE_STOPPED")}})));
    return IncomingMessageOutcome{.result = IncomingMessageResult::kStoreStopped};
  }

  std::optional<InboxWrite> inbox;
  if (run.key && from_platform && input.account_id) {
    inbox = InboxWrite{.platform = run.store.platform, .key = *run.key, .account_id = *input.account_id,
                       .text = run.text};
  }
  // Its failure is passed over: the receipt never costs the message.
  const auto record_inbox_now = [&] {
    if (inbox) (void)runtime::record_inbox_message(connection, inbox->platform, inbox->key, inbox->account_id,
                                                   inbox->text);
    inbox.reset();
  };
  if (receipt == InboxReceipt::kBeforeIntake) {
    record_inbox_now();
    reads.begin();
  }
  if (run.key) {
    if (auto stored = LUMORA_TRY(find_stored_key(connection, *run.key))) {
      reads.end();
      record_inbox_now();
      return answer_duplicate(connection, *run.key, *stored);
    }
  }

  const std::shared_ptr<const IntakeSettings> settings = LUMORA_TRY(kept.settings(connection, counters));
  run.settings = std::shared_ptr<const ai_model_center::Settings>(settings, &settings->settings);
  run.settings_at = IntakeMaterialCache::settings_at(counters);
  const bool gateway_setting = settings->gateway_enabled;
  LUMORA_TRY(read_conversation(connection, run, input.store_id));
  // The page and JD roads name the account their store's row gave them; a
  // caller's own account id may name another store's.
  if (!from_platform && input.account_id && !input.account_id->empty() &&
      LUMORA_TRY(account_of_another_store(connection, *input.account_id, input.store_id))) {
    return fail(std::string(kAccountOfAnotherStoreText));
  }
  reads.end();

  run.input = std::move(input);
  run.risk_keyword = find_risk_keyword(settings->risk_keywords, run.text);
  settle_mode(run);

  const ModelChoice model =
      LUMORA_TRY(choose_model(state, connection, counters, run.settings, gateway_setting, run.input.store_id));
  // Across processes, the key's claim before the model is paid: only its
  // holder plans; the others answer the holder's stored message as a
  // duplicate. The conversation is claimed with it: the buyer's next
  // message, taken in by another process while this run's model call is
  // slow, waits for this commit, so it is stored after this one and planned
  // with it in its history. A run that cannot call the model costs nothing
  // twice and is over at once, and the unique key settles it at the commit
  // without a claim's extra commit.
  std::optional<ClaimedKey> claimed;
  std::optional<ClaimedKey> conversation_claimed;
  if (may_call_model(run.effective_mode, model)) {
    const KeyClaim claim =
        LUMORA_TRY(claim_message_run(connection, run.key, run.conversation_id, intake_claim_timing()));
    if (claim.kind != KeyClaimKind::kClaimed) {
      record_inbox_now();
      return answer_unclaimed(connection, *run.key, claim);
    }
    if (run.key) claimed.emplace(connection, *run.key);
    if (claim.conversation) {
      run.conversation_claim = conversation_claim_name(run.conversation_id);
      conversation_claimed.emplace(connection, *run.conversation_claim);
    }
    // What another process stored of the conversation since the reads
    // above (the message this claim waited for among it) is the history
    // and the mode this message is planned in. The claim's own commit does
    // not move the data version; a run that waited out the conversation's
    // holder reads again whatever it says, its reads the stalest.
    if (!claim.conversation ||
        LUMORA_TRY(db::with_error_text(db::data_version(connection))) != read_version) {
      LUMORA_TRY(read_conversation(connection, run, run.input.store_id));
      settle_mode(run);
    }
  }
  LUMORA_TRY(plan_message(state, connection, run, counters, model));
  MessageCommit commit;
  // Decides the message as the run now stands and tries its commit.
  const auto decide_and_commit_once = [&]() -> Result<Result<void, CommitError>> {
    commit = LUMORA_TRY(decide_message(connection, run));
    commit.inbox = inbox;
    commit.key_claimed = claimed.has_value();
    return commit_incoming_message(connection, commit);
  };
  // The seller saved the settings while the reply was planned (a risk word
  // added, the quiet hours switched on, the threshold raised): the reply
  // planned stands, and it is decided again under what the seller saved,
  // without asking the model again. Settings that keep moving are decided
  // under the newest read.
  const auto decide_and_commit = [&]() -> Result<Result<void, CommitError>> {
    // The decision puts a holding reply in the plan's place on the
    // platform road; deciding again starts from the reply as planned.
    const std::optional<ReplyPlan> as_planned = run.planned.plan;
    auto committed = LUMORA_TRY(decide_and_commit_once());
    for (int redecisions = 0; !committed && committed.error().kind == CommitFailure::kSettingsChanged;
         ++redecisions) {
      const IntakeCounters now_at = LUMORA_TRY(IntakeMaterialCache::read_counters(connection));
      const std::shared_ptr<const IntakeSettings> saved = LUMORA_TRY(kept.settings(connection, now_at));
      run.settings = std::shared_ptr<const ai_model_center::Settings>(saved, &saved->settings);
      run.settings_at = IntakeMaterialCache::settings_at(now_at);
      if (redecisions + 1 >= kMaxReplansOnMaterialChange) run.settings_at.reset();
      run.risk_keyword = find_risk_keyword(saved->risk_keywords, run.text);
      settle_mode(run);
      run.planned.plan = as_planned;
      committed = LUMORA_TRY(decide_and_commit_once());
    }
    return committed;
  };
  auto committed = LUMORA_TRY(decide_and_commit());
  // The seller saved a rule, a replacement, knowledge or the role profile
  // while a rules-path reply was planned, which costs no model call: planned
  // again from what the seller saved. Material that keeps moving (a script
  // saving without pause) leaves the reply to a person.
  for (int replans = 0; !committed && committed.error().kind == CommitFailure::kMaterialChanged; ++replans) {
    if (replans < kMaxReplansOnMaterialChange) {
      const IntakeCounters now_at = LUMORA_TRY(IntakeMaterialCache::read_counters(connection));
      forget_plan(run);
      LUMORA_TRY(plan_message(state, connection, run, now_at, model));
    } else {
      run.material_changed = true;
    }
    committed = LUMORA_TRY(decide_and_commit());
  }
  if (!committed && committed.error().kind == CommitFailure::kKnowledgeChanged) {
    // The seller deleted or edited knowledge the reply was planned from
    // while it was planned: decided again, it waits for a person. This
    // decision cites nothing, so its commit does not look again.
    run.knowledge_changed = true;
    committed = LUMORA_TRY(decide_and_commit());
  }
  if (!committed) {
    // Another process stored the same key first (on the rules path, or
    // after taking over this run's lapsed claim): this message is a duplicate.
    if (committed.error().kind == CommitFailure::kDuplicateKey && run.key) {
      if (auto stored = LUMORA_TRY(find_stored_key(connection, *run.key))) {
        record_inbox_now();
        return answer_duplicate(connection, *run.key, *stored);
      }
    }
    // A store removed while the message was planned takes its conversations
    // with it, so the commit met a missing store or conversation row: say
    // that the store is gone, not what the database tripped over.
    auto store_left = IntakeMaterialCache::read_store(connection, run.input.store_id);
    if (store_left && !*store_left) return fail("店铺 " + run.input.store_id + " 不存在");
    return fail(committed.error().text);
  }
  if (claimed) claimed->dropped_by_commit();
  if (conversation_claimed) conversation_claimed->dropped_by_commit();
  return processed_outcome(commit);
}

}  // namespace

Result<IncomingMessageOutcome> process_incoming_message(command::AppState& state, db::DbConnection& connection,
                                                        SimulateIncomingInput input, bool from_platform,
                                                        InboxReceipt receipt) {
  auto outcome = run_incoming_message(state, connection, std::move(input), from_platform, receipt);
  // Whether what the platforms show can be stored shows in the reception's
  // status.
  if (from_platform) {
    runtime::report_reception_outcome(state.db_path(), connection,
                                      outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
  }
  return outcome;
}

Result<IncomingMessageOutcome> process_incoming_message(command::AppState& state, SimulateIncomingInput input,
                                                        bool from_platform) {
  // A blank text is refused before the database is opened.
  LUMORA_TRY(required_trimmed_text(kTextLabel, input.text));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  return process_incoming_message(state, connection, std::move(input), from_platform);
}

}  // namespace lumora::conversations
