// Input records of the rule, knowledge and replacement save commands (their
// "input" argument). Each reads from a JSON object by its exact snake_case
// keys (other keys are skipped whatever their value) or from an array of the
// fields in declaration order, which may stop once every required field is
// given. A wrongly typed value is reported before a missing key; the first
// missing required field is named ("missing field `name`"). Match kinds and
// scopes are read strictly: the lower-case variant name, or the one-key
// object form {"regex": null}. No value is trimmed or checked here; the
// commands do that.
//
// Thread-safety: plain value records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "domain/enumerations.h"

namespace lumora::pipeline {

// A rule to save. No id (absent or null) makes a new rule; applies to all
// stores unless told otherwise.
struct UpsertRuleInput {
  std::optional<std::string> id;
  std::string name;
  MatchType match_kind = MatchType::kContains;
  std::string pattern;
  std::string response;
  std::int64_t priority = 0;
  bool enabled = false;
  bool auto_send = false;
  bool applies_to_all_stores = true;
  std::vector<std::string> store_ids;

  static bool all_stores_by_default() { return true; }

  friend constexpr auto json_record(const UpsertRuleInput*) {
    using I = UpsertRuleInput;
    return json::record<I>(
        "UpsertRuleInput", json::field("id", &I::id), json::field("name", &I::name),
        json::field("match_kind", &I::match_kind), json::field("pattern", &I::pattern),
        json::field("response", &I::response), json::field("priority", &I::priority),
        json::field("enabled", &I::enabled), json::field("auto_send", &I::auto_send),
        json::defaulted("applies_to_all_stores", &I::applies_to_all_stores, &I::all_stores_by_default),
        json::defaulted("store_ids", &I::store_ids));
  }
};

// A knowledge entry to save. Serves only its stores unless told otherwise;
// there is no "enabled": the entry is in use exactly when approved.
struct UpsertKnowledgeInput {
  std::optional<std::string> id;
  std::string store_id;
  std::string knowledge_type;
  std::string product_id;
  std::string product_title;
  std::string title;
  std::string category;
  std::string question;
  std::string answer;
  std::string guidance;
  std::string source_message_id;
  std::string incorrect_reply;
  std::string keywords;
  bool approved = false;
  bool applies_to_all_stores = false;
  std::vector<std::string> store_ids;

  friend constexpr auto json_record(const UpsertKnowledgeInput*) {
    using I = UpsertKnowledgeInput;
    return json::record<I>(
        "UpsertKnowledgeInput", json::field("id", &I::id), json::field("store_id", &I::store_id),
        json::field("knowledge_type", &I::knowledge_type), json::defaulted("product_id", &I::product_id),
        json::defaulted("product_title", &I::product_title), json::field("title", &I::title),
        json::field("category", &I::category), json::field("question", &I::question),
        json::field("answer", &I::answer), json::defaulted("guidance", &I::guidance),
        json::defaulted("source_message_id", &I::source_message_id),
        json::defaulted("incorrect_reply", &I::incorrect_reply), json::field("keywords", &I::keywords),
        json::field("approved", &I::approved),
        json::defaulted("applies_to_all_stores", &I::applies_to_all_stores),
        json::defaulted("store_ids", &I::store_ids));
  }
};

// A text replacement to save.
struct UpsertReplacementInput {
  std::optional<std::string> id;
  std::string source;
  std::string target;
  ReplacementScope scope = ReplacementScope::kBoth;
  bool enabled = false;

  friend constexpr auto json_record(const UpsertReplacementInput*) {
    using I = UpsertReplacementInput;
    return json::record<I>("UpsertReplacementInput", json::field("id", &I::id),
                           json::field("source", &I::source), json::field("target", &I::target),
                           json::field("scope", &I::scope), json::field("enabled", &I::enabled));
  }
};

}  // namespace lumora::pipeline
