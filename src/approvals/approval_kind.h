// The vocabulary approvals are compared in: the approval kinds with their
// aliases, the canonical names of the platforms, and the approval kind of
// one workflow task or approval event.
//
// Platforms, task types and event kinds arrive written in many ways (pinyin
// and Chinese platform names, upper- and lower-case task types, words joined
// by spaces, hyphens or slashes); everything is folded into these forms
// before two of them are compared. Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::approvals {

// The wildcard of a policy's task-type list and the kind of anything not
// recognised.
inline constexpr std::string_view kAnyApprovalKind = "*";
inline constexpr std::string_view kOtherApprovalKind = "other";

// Whether the text is one of the 19 approval kinds, "*" and "other" among
// them.
bool is_approval_kind(std::string_view text);

// The kind an alias stands for, or the word's comparison key itself when
// it is no known alias (never "other" for an unknown word). The empty text
// stays empty.
std::string normalize_approval_kind(std::string_view word);

// The seller's name of an approval kind ("退款 / 售后" for
// "refund_after_sales"), the same labels as the approvals view's kind
// filter; "其他审批" for a text that is no kind.
std::string_view approval_kind_label(std::string_view kind);

// A task-type entry of an approval policy in the spelling the policy
// evaluation compares: the same folding as normalize_approval_kind.
std::string normalize_approval_task_type(std::string_view task_type);

// The approval kind of a task (its task_type text or an approval event's
// kind), always one of the 19 kinds. Generic order and prescription reviews
// take the platform's own kind; a generic kind may also be named by the
// payload's "approval_kind", "approvalKind" or "kind" text; for a
// prescription review only when that text names a prescription kind.
std::string approval_kind_for_task(std::string_view kind, std::optional<std::string_view> platform,
                                   const json::Value* payload);

}  // namespace lumora::approvals
