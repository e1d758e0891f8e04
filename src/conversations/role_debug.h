// The role dry run: what the assistant would answer to a typed message under
// the current settings, rules, knowledge, replacements and role profile,
// optionally for one store, a product and a few earlier turns. It plans once
// and answers with the reply, its source, confidence, model error and token
// usage; nothing of the conversation kind is stored. Only a model call made
// through the AI gateway leaves a trace: one "role_debug.gateway_called"
// audit event.
//
// The records are plain values. The command body opens its own connection
// and runs the plan (model call included) on the calling thread with the
// model that answers buyers: the model centre's customer-reply model through
// the gateway when there is one, else the settings' own model, through the
// gateway when the stored gateway switch is on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ai_gateway/token_usage.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "pipeline/reply_records.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::conversations {

// One earlier turn as typed: who spoke ("user", "customer", "inbound" or
// "ai", "assistant", "outbound", any case, blanks around allowed) and what
// was said. Other directions and blank texts are left out of the run.
struct RoleDebugTurn {
  std::string direction;
  std::string text;

  friend constexpr auto json_record(const RoleDebugTurn*) {
    using T = RoleDebugTurn;
    return json::record<T>("RoleDebugTurn", json::field("direction", &T::direction), json::field("text", &T::text));
  }
};

// The "input" argument. Object form: "storeId" and "productTitle" may be
// missing or null, "history" may be missing (not null). Array form: all four
// elements, null standing for none.
struct RoleDebugInput {
  std::optional<std::string> store_id;  // used exactly as sent, never trimmed
  std::string text;
  std::vector<RoleDebugTurn> history;   // oldest first
  std::optional<std::string> product_title;

  friend constexpr auto json_record(const RoleDebugInput*) {
    using I = RoleDebugInput;
    return json::record<I>("RoleDebugInput", json::field("storeId", &I::store_id), json::field("text", &I::text),
                           json::defaulted("history", &I::history),
                           json::field("productTitle", &I::product_title));
  }
};

// Token counts and estimated cost of the plan's model call(s).
using UsageCost = ai_gateway::CallTokenUsage;

// The answer: always the five keys, nulls included; a confidence that is
// not a finite number is written as null.
struct RoleDebugResult {
  std::string text;
  std::string source;
  double confidence = 0;
  std::optional<std::string> provider_error;
  std::optional<UsageCost> model_usage;

  friend constexpr auto json_record(const RoleDebugResult*) {
    using R = RoleDebugResult;
    return json::record<R>("RoleDebugResult", json::field("text", &R::text), json::field("source", &R::source),
                           json::field("confidence", &R::confidence),
                           json::field("providerError", &R::provider_error),
                           json::field("modelUsage", &R::model_usage));
  }
};
using RoleDebugReply = RoleDebugResult;

// The compact JSON text of the answer, keys in the order above.
std::string serialize_role_debug_result(const RoleDebugResult& result);

// The answer from a finished plan: its text, source, confidence, model
// error and usage; nothing else of the plan.
RoleDebugResult role_debug_result_from_plan(const pipeline::ReplyPlan& plan);

// The "modelUsage" object of the answer and of the audit detail, or null.
json::Value usage_cost_value(const std::optional<UsageCost>& usage);

// The command body. Fails with "调试消息不能为空" for a blank message (before
// the database is opened); with the database's text; with the no-row text of
// a store id that names no store (after the lists were read); with the role
// profile's or the audit writer's text. Model failures do not fail it.
Result<RoleDebugResult> debug_role_reply(command::CommandContext& context, RoleDebugInput input);

}  // namespace lumora::conversations

// The records' codecs are compiled once, in role_debug.cpp.
namespace lumora {
extern template struct json::Codec<conversations::RoleDebugTurn>;
extern template struct json::Codec<conversations::RoleDebugInput>;
extern template struct json::Codec<conversations::RoleDebugResult>;
}  // namespace lumora
