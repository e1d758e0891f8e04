// Workbench confirmation: when the background cycle reads an account's page
// and finds a logged-in customer-service workbench with its chat panel, the
// account is known to be logged in and able to read messages. The account
// row and its store are brought up to what that proves, never below what
// the account proved before: an adapter that drafted or sent keeps its
// state, and one that once had a reply verified on its page gets its send
// capability back.
//
// Thread-safety: the cycle's connection and thread.
#pragma once

#include <string_view>

#include "common/json/value.h"
#include "conversations/session_cycle_rows.h"
#include "db/connection.h"

namespace lumora::sessions {

inline constexpr std::string_view kReadOnlyCapabilities = R"(["workbench_monitor"])";
inline constexpr std::string_view kVerifiedSendCapabilities =
    R"(["message_monitor","message_read","message_send"])";
inline constexpr std::string_view kSendCapabilityRestoredAction = "platform.send_capability_restored";

// Where a reading finds the window: on the workbench's address when the
// account has a workbench address and the reader's "href" is an address on
// it; there, the workbench is confirmed when its "messaging"."detected" is
// true and shows no chat panel otherwise.
enum class WorkbenchReading { kElsewhere, kConfirmed, kWithoutChat };
WorkbenchReading read_workbench(const json::Value& reader_answer, std::string_view workbench_url);

// Whether a reading confirms the workbench (kConfirmed above).
bool reading_confirms_workbench(const json::Value& reader_answer, std::string_view workbench_url);

// Writes the confirmation for the account: logged in and verified, the
// adapter state as told above, its status text, and its store's runtime
// state, health text and (when it runs and the seller never chose its reply
// mode) the automatic reply mode. Failed
// reads count as empty or false; failed writes are passed over.
void confirm_workbench(db::DbConnection& connection, const conversations::ReadySessionAccount& account);

}  // namespace lumora::sessions
