/*
 * Converts policy actions to their stored words and back through one table, whose order must match
 * the enum because both directions cast between table position and enumerator; kHuman, for
 * example, is index 2 and gives "human".
 */
#include "approvals/policy_action.h"

#include <array>
#include <string>

#include "common/text.h"

namespace lumora::approvals {
namespace {

// Indexed by ApprovalPolicyAction.
constexpr std::array<std::string_view, 3> kActionTexts = {"auto_approve", "auto_reject", "human"};

}  // namespace

std::string_view policy_action_text(ApprovalPolicyAction action) {
  return kActionTexts[static_cast<std::size_t>(action)];
}

std::optional<ApprovalPolicyAction> parse_policy_action(std::string_view text) {
  const std::string word = ascii_lower(trim(text));
  for (std::size_t index = 0; index < kActionTexts.size(); ++index) {
    if (word == kActionTexts[index]) return static_cast<ApprovalPolicyAction>(index);
  }
  return std::nullopt;
}

}  // namespace lumora::approvals
