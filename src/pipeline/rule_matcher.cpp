/*
 * Prepares reply rules once and then finds the first one that hits a buyer text. The constructor
 * turns each enabled rule's pattern into lower-cased alternatives or a compiled regex, stored at
 * the same index as the rule. Lookups walk both lists in order, so an earlier rule wins over a
 * later one.
 */
#include "pipeline/rule_matcher.h"

#include <re2/re2.h>

#include "common/text.h"

namespace lumora::pipeline {
namespace {

// Shared by the pattern check and the constructor so both judge a pattern alike; with logging off,
// errors are still available through ok() and error().
RE2::Options rule_regex_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

std::vector<std::string> pattern_alternatives(std::string_view pattern) {
  std::vector<std::string> alternatives;
  std::size_t start = 0;
  // The "<=" lets a final empty piece be visited and dropped; the last piece sets start to size +
  // 1, which ends the loop. "退款| |Refund" yields "退款" and "refund".
  while (start <= pattern.size()) {
    std::size_t bar = pattern.find('|', start);
    if (bar == std::string_view::npos) bar = pattern.size();
    std::string_view piece = trim(pattern.substr(start, bar - start));
    if (!piece.empty()) alternatives.push_back(to_lower(piece));
    start = bar + 1;
  }
  return alternatives;
}

}  // namespace

std::optional<std::string> regex_pattern_error(std::string_view pattern) {
  RE2 regex(pattern, rule_regex_options());
  if (regex.ok()) return std::nullopt;
  return regex.error();
}

CompiledRules::CompiledRules(std::vector<ReplyRule> rules) : rules_(std::move(rules)) {
  prepared_.resize(rules_.size());
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const ReplyRule& rule = rules_[i];
    if (!rule.enabled || trim(rule.pattern).empty()) continue;
    if (rule.match_kind == MatchType::kExact || rule.match_kind == MatchType::kContains) {
      prepared_[i].alternatives = pattern_alternatives(rule.pattern);
    } else if (rule.match_kind == MatchType::kRegex) {
      auto regex = std::make_shared<const RE2>(rule.pattern, rule_regex_options());
      // A null regex marks a pattern that failed to compile, and hits() tests for it before
      // matching.
      if (regex->ok()) prepared_[i].regex = std::move(regex);
    }
  }
}

bool CompiledRules::hits(std::size_t index, std::string_view text, std::string_view lowered) const {
  const ReplyRule& rule = rules_[index];
  if (!rule.enabled) return false;
  // This test must precede the switch, since a blank pattern has nothing prepared.
  if (trim(rule.pattern).empty()) return rule.match_kind == MatchType::kFallback;
  const Prepared& prepared = prepared_[index];
  switch (rule.match_kind) {
    case MatchType::kExact:
      for (const std::string& alternative : prepared.alternatives) {
        if (alternative == lowered) return true;
      }
      return false;
    case MatchType::kContains:
      for (const std::string& alternative : prepared.alternatives) {
        if (lowered.find(alternative) != std::string_view::npos) return true;
      }
      return false;
    case MatchType::kRegex:
      // The regex gets the original text, so case and surrounding spaces still matter to it.
      return prepared.regex != nullptr && RE2::PartialMatch(text, *prepared.regex);
    case MatchType::kFallback:
      return true;
  }
  return false;
}

const ReplyRule* CompiledRules::first_hit(std::string_view text) const {
  const std::string lowered = to_lower(trim(text));
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    // The returned pointer refers into rules_, so it is valid only while this object lives and is
    // not assigned to.
    if (hits(i, text, lowered)) return &rules_[i];
  }
  return nullptr;
}

}  // namespace lumora::pipeline
