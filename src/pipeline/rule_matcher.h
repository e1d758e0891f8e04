// Matching a buyer text against the seller's reply rules. A rule set is
// compiled once, when it is loaded: every regex rule's pattern goes through
// RE2, which matches in time linear in the text, so no seller pattern can
// stall the reply cycle on a long or hostile buyer message. A stored pattern
// that does not compile is kept and never hits.
//
// Thread-safety: a CompiledRules is immutable once built and may be shared
// by any number of threads; building one touches nothing else.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/reply_rule.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace lumora::pipeline {

// The compile error of a regex pattern as the rule engine would compile it
// (UTF-8, case-sensitive, default limits), or none when it compiles. The
// save command refuses a rule with "正则表达式无效: " and this text.
std::optional<std::string> regex_pattern_error(std::string_view pattern);

// The enabled rules of one load, each with its pattern prepared for
// matching, in the order given.
class CompiledRules {
 public:
  explicit CompiledRules(std::vector<ReplyRule> rules);

  const std::vector<ReplyRule>& rules() const { return rules_; }

  // The first rule, in list order, that hits the buyer text, or null.
  // With R = the text trimmed and lower-cased (full Unicode mapping):
  // exact hits when one "|"-separated alternative of the pattern (trimmed,
  // blank ones dropped, lower-cased) equals R; contains when R contains one;
  // regex when the stored pattern matches somewhere in the text as written;
  // fallback always. A disabled rule never hits; one whose pattern is blank
  // hits only as fallback.
  const ReplyRule* first_hit(std::string_view text) const;

 private:
  struct Prepared {
    std::vector<std::string> alternatives;  // exact and contains, lower-cased
    std::shared_ptr<const re2::RE2> regex;  // regex rules that compiled
  };

  bool hits(std::size_t index, std::string_view text, std::string_view lowered) const;

  std::vector<ReplyRule> rules_;
  std::vector<Prepared> prepared_;
};

}  // namespace lumora::pipeline
