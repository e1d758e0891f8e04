// Keeping an account's selector profile in step with its chat page while
// replies are sent: the composer selector that filled the page is learnt
// (moved to the front of the account's composer list), and a composer that
// could not be filled is recorded as a mismatch that stops automatic
// sending in that conversation and hands it to a person.
//
// Neither routine fails its caller: each opens its own connection at the
// given database path and drops every database or audit failure, so the
// page sending goes on whatever happens here. Safe on any thread; nothing
// guards a learning against a manual save running at the same time (the
// later write wins).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::sessions {

// What the mismatch's audit event tells the seller to do next.
inline constexpr std::string_view kSelectorMismatchNextStep =
    "页面结构可能已变化；已停止自动发送并转人工，可在店铺与账号里重新适配";

// The reason recorded when the fill script gave none.
inline constexpr std::string_view kComposerNotFoundReason = "COMPOSER_NOT_FOUND";

// "发送框定位失败（<reason>）": the account's status message after a mismatch.
std::string composer_mismatch_message(std::string_view reason);

// Learns the selector the fill answer reports as used ("composerSelectorUsed",
// trimmed; nothing happens when it is missing, not a text or blank). When it
// already heads the account's composer list nothing is written; otherwise
// the list becomes that selector followed by the earlier entries, each kept
// once, with the send-button list unchanged and source "learned" (which
// clears a recorded mismatch), and "platform.adapter_selector_learned" is
// audited. An unreadable profile counts as none.
void learn_composer_selector(const std::filesystem::path& database_path, std::string_view account_id,
                             std::string_view platform, const json::Value& fill_answer);

// Records that the composer could not be filled: the reason on the account's
// selector profile (NEEDS_ATTENTION until its lists are written again or it
// is reset), `message` as the account's status message, and the audit event
// "platform.adapter_selector_mismatch". The conversation `conversation_id`
// (the local id; blank when the caller has none) goes to a person: mode
// HUMAN, status HUMAN_HANDLING, `message` as its decision source, and its
// replies still waiting for the platform are cancelled, so the reply step
// does not send them automatically after all. The hand-over's two writes
// commit together or not at all.
void record_selector_mismatch(const std::filesystem::path& database_path, std::string_view account_id,
                              std::string_view platform, std::string_view conversation_id, std::string_view reason,
                              std::string_view message);

}  // namespace lumora::sessions
