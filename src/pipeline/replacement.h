// Text replacements as read back from the `replacements` table: the record
// the snapshot lists and the reply pipeline applies, and its list reads.
//
// Readers only; the replacement commands write the rows. Each read runs on
// the caller's connection (one thread at a time) and keeps nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::pipeline {

// One row of `replacements`.
struct Replacement {
  std::string id;
  std::string source;
  std::string target;
  ReplacementScope scope = ReplacementScope::kBoth;
  bool enabled = false;

  friend constexpr auto json_record(const Replacement*) {
    return json::record<Replacement>(
        "Replacement", json::field("id", &Replacement::id), json::field("source", &Replacement::source),
        json::field("target", &Replacement::target), json::field("scope", &Replacement::scope),
        json::field("enabled", &Replacement::enabled));
  }
};

// The reply pipeline's name for the same record.
using ReplacementRecord = Replacement;

// Maps one row (id, source, target, scope, enabled): scope through
// parse_replacement_scope, enabled true when not 0. Texts are not trimmed.
db::DbResult<Replacement> read_replacement_row(const db::Row& row);

// Every replacement, most recently updated first.
Result<std::vector<Replacement>> load_replacements(db::DbConnection& connection);

// The enabled replacements in the same order.
Result<std::vector<Replacement>> load_enabled_replacements(db::DbConnection& connection);

// Applies the replacements for one direction (incoming: buyer texts;
// outgoing: replies) in list order, each on the result of the one before:
// a replacement counts when it is enabled, its scope is both or the
// direction, and its source is not empty; it replaces every non-overlapping
// occurrence of its source, scanning left to right, by its target.
std::string apply_replacements(std::string_view text, const std::vector<Replacement>& replacements,
                               ReplacementScope direction);

}  // namespace lumora::pipeline

// The record's codec is compiled once, in replacement.cpp.
namespace lumora {
extern template struct json::Codec<pipeline::Replacement>;
}  // namespace lumora
