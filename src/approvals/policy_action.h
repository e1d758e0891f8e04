// What an approval policy does with a task that fits it: approve it, reject
// it, or leave it to a person. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumora::approvals {

// "auto_approve", "auto_reject", "human".
enum class ApprovalPolicyAction : std::uint8_t { kAutoApprove, kAutoReject, kHuman };

std::string_view policy_action_text(ApprovalPolicyAction action);

// The action a text names after trimming and ASCII lower-casing (" Auto_Approve "
// reads as auto_approve); none for any other word.
std::optional<ApprovalPolicyAction> parse_policy_action(std::string_view text);

}  // namespace lumora::approvals
