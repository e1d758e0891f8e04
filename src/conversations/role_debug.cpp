/*
 * Answers one typed message as the assistant would and hands back the planned reply.
 * debug_role_reply gathers rules, knowledge, replacements, role profile and earlier turns over a
 * single connection, and a failure in one of these reads ends the run before anything is planned.
 * One plan_reply call then decides the answer, with the model's failure carried inside the plan.
 * The helpers above it clean the typed title and turns, fill the profile and build the audit
 * detail. The audit write comes last, so a reply that used the gateway is returned only once its
 * event is stored.
 */
#include "conversations/role_debug.h"

#include <optional>
#include <utility>

#include "ai_gateway/model_usage.h"
#include "ai_model_center/answering_text_model.h"
#include "ai_model_center/settings.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/text.h"
#include "conversations/reply_context_queries.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/row_readers.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/replacement.h"
#include "pipeline/reply_context_views.h"
#include "pipeline/reply_planner.h"
#include "pipeline/reply_rule.h"
#include "pipeline/role_profile.h"
#include "pipeline/rule_matcher.h"
#include "product_knowledge/confirmed_product_knowledge.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kEmptyMessageText = "调试消息不能为空";
// Compared with the title after trimming: a product title of exactly this text counts as no title.
constexpr std::string_view kNoProductTitle = "未关联商品";
constexpr std::string_view kStoreNameSql = "SELECT name FROM stores WHERE id = ?1";
constexpr std::string_view kGatewayCalledAction = "role_debug.gateway_called";

// Gives none for a missing, blank or placeholder title, else a trimmed copy: "  红茶 " becomes "红茶",
// while " 未关联商品 " becomes none. The copy is needed because `trimmed` only views the caller's
// string.
std::optional<std::string> usable_product_title(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  const std::string_view trimmed = trim(*title);
  if (trimmed.empty() || trimmed == kNoProductTitle) return std::nullopt;
  return std::string(trimmed);
}

// Without a store the default profile is used and the stored one is not read. With a store, the
// stored profile is read without regard to the store and then stamped with this store's id and
// name.
Result<pipeline::StoreCustomerProfile> role_profile_for(db::DbConnection& connection,
                                                        const std::optional<std::string>& store_id) {
  if (!store_id) return pipeline::default_store_customer_profile("", "");
  // The id is used as sent: an id with blanks around it names no store.
  std::optional<std::string> name =
      LUMORA_TRY(db::query_optional_row(connection, kStoreNameSql, {db::SqlValue(*store_id)}, db::text_column0));
  if (!name) return fail("店铺 " + *store_id + " 不存在");
  pipeline::StoreCustomerProfile profile = LUMORA_TRY(pipeline::get_ai_role_profile(connection));
  profile.store_id = *store_id;
  profile.store_name = std::move(*name);
  return profile;
}

// Unusable turns are dropped before the window is applied, so they take no place in it. With five
// turns, two of them unusable, and a window of 2, three remain and the oldest is erased.
std::vector<pipeline::ConversationTurn> typed_history(const std::vector<RoleDebugTurn>& history,
                                                      std::int64_t max_context_items) {
  std::vector<pipeline::ConversationTurn> turns;
  for (const RoleDebugTurn& turn : history) {
    if (auto entry = debug_turn_to_history(turn.direction, turn.text)) turns.push_back(std::move(*entry));
  }
  const auto window = static_cast<std::size_t>(history_window_size(max_context_items));
  // Both sizes are unsigned: without this test, 2 turns and a window of 5 would wrap to a huge
  // count instead of erasing nothing.
  if (turns.size() > window) turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(window));
  return turns;
}

Result<json::Value> gateway_called_detail(const ai_model_center::GatewayRouteDecision& route,
                                          const ai_gateway::ModelUsage& call, const pipeline::ReplyPlan& plan) {
  json::Value gateway_call = LUMORA_TRY(ai_gateway::serialize_model_usage(call));
  // True only when the gateway call failed and the plan still ended without a provider error and
  // with usage. A failed call whose error reached the plan is written as false.
  const bool legacy_fallback = call.status == "failed" && !plan.provider_error && plan.usage.has_value();
  return json::Value::object({
      {"gatewayEnabled", json::Value(route.gateway_enabled)},
      {"aiMode", json::Value(json::enum_text(route.ai_mode))},
      {"routeSource", json::Value(route.route_source)},
      {"routeReason", json::Value(route.route_reason)},
      {"gatewayCall", std::move(gateway_call)},
      {"modelUsage", usage_cost_value(plan.usage)},
      {"legacyFallback", json::Value(legacy_fallback)},
  });
}

}  // namespace

std::string serialize_role_debug_result(const RoleDebugResult& result) { return json::to_text(result); }

RoleDebugResult role_debug_result_from_plan(const pipeline::ReplyPlan& plan) {
  return RoleDebugResult{.text = plan.reply_text,
                         .source = plan.decision_source,
                         .confidence = plan.confidence,
                         .provider_error = plan.provider_error,
                         .model_usage = plan.usage};
}

json::Value usage_cost_value(const std::optional<UsageCost>& usage) {
  if (!usage) return json::Value();
  return json::to_value(*usage);
}

Result<RoleDebugResult> debug_role_reply(command::CommandContext& context, RoleDebugInput input) {
  // Rules, knowledge and planner see this trimmed copy, not input.text.
  const std::string text(trim(input.text));
  if (text.empty()) return fail(std::string(kEmptyMessageText));

  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  // The dry run asks the model that answers buyers: the model centre's
  // tested customer-reply model when there is one, else the settings' own.
  const ai_model_center::AnsweringTextModel answering =
      LUMORA_TRY(ai_model_center::resolve_answering_text_model(context.state(), connection));
  // `settings` here and `model_key` below refer into `answering`, which must stay alive until the
  // plan is made.
  const ai_model_center::Settings& settings = answering.settings;

  // The optional is tested, not its text: an empty id still takes the store's overload, and only a
  // missing one loads without a store.
  std::vector<pipeline::ReplyRule> rules = input.store_id
                                               ? LUMORA_TRY(pipeline::load_enabled_rules(connection, *input.store_id))
                                               : LUMORA_TRY(pipeline::load_enabled_rules(connection));
  const std::optional<std::string> product_title = usable_product_title(input.product_title);

  // The loader receives the title as it was sent, while the filter below and the planner receive
  // the cleaned one.
  std::vector<pipeline::KnowledgeEntry> knowledge =
      input.store_id ? LUMORA_TRY(product_knowledge::load_confirmed_product_knowledge_entries(
                           connection, *input.store_id, input.product_title))
                     : LUMORA_TRY(pipeline::load_enabled_approved_knowledge(connection));
  const std::string text_lower = to_lower(text);
  std::optional<std::string> title_lower;
  if (product_title) title_lower = to_lower(*product_title);
  // Narrows `knowledge` in place, with message and title both lowered first. The view points into
  // `title_lower`, so that string has to outlive the call.
  pipeline::keep_applicable_knowledge(knowledge, text_lower,
                                      title_lower ? std::optional<std::string_view>(*title_lower) : std::nullopt);

  const std::vector<pipeline::Replacement> replacements = LUMORA_TRY(pipeline::load_enabled_replacements(connection));
  const std::optional<std::string>& model_key = answering.key;
  const ai_model_center::GatewayRouteDecision route = ai_model_center::gateway_check_item(answering.gateway_enabled);

  // An id that names no store stops the run here, before the planner can call a model.
  const pipeline::StoreCustomerProfile profile = LUMORA_TRY(role_profile_for(connection, input.store_id));
  const std::vector<pipeline::ConversationTurn> turns = typed_history(input.history, settings.max_context_items);

  // Takes over the rule list; `rules` must not be read after this line.
  const pipeline::CompiledRules compiled(std::move(rules));
  const pipeline::ReplyPlan plan =
      pipeline::plan_reply(text, compiled, knowledge, replacements, settings, model_key,
                           pipeline::reply_call_route(route.gateway_enabled), turns, product_title, profile);

  // A plan made without a gateway call has no gateway usage and writes no event.
  if (plan.gateway_usage) {
    json::Value detail = LUMORA_TRY(gateway_called_detail(route, *plan.gateway_usage, plan));
    LUMORA_TRY(db::write_audit_event(connection, kGatewayCalledAction, "settings", "1", detail));
  }
  return role_debug_result_from_plan(plan);
}

}  // namespace lumora::conversations

namespace lumora {
// These definitions match the header's extern template declarations. Units that include the header
// link against them, so a record added there needs its line here too.
template struct json::Codec<conversations::RoleDebugTurn>;
template struct json::Codec<conversations::RoleDebugInput>;
template struct json::Codec<conversations::RoleDebugResult>;
}  // namespace lumora
