// The work-probe event the cycle hands to the audit writer after the page
// step of each account, whether or not a reply went out. The writer accepts
// both of its actions without storing them; the event is built apart so its
// members can be checked.
//
// Thread-safety: plain values; the writer follows the connection's rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "conversations/message_baseline.h"
#include "conversations/page_reading.h"
#include "db/connection.h"

namespace lumora::sessions {

// What the cycle saw on one account's page.
struct WorkProbe {
  bool store_running = false;
  bool workbench_verified = false;  // this cycle confirmed a logged-in workbench
  std::string href;                 // the page read's "href"
  std::string title;                // the page read's "title"
  const conversations::PageReading* reading = nullptr;  // none when the page could not be read
  json::Value activation;           // the activation script's answer (null when it did not run)
  json::Value reconnect;            // the reconnect script's answer (null when it did not run)
  std::optional<conversations::SequenceOutcome> sequence;  // none when the sequence check did not run
};

struct WorkProbeEvent {
  std::string action;  // "platform.work_probed" or "platform.work_probe_standby"
  json::Value detail;
};

WorkProbeEvent work_probe_event(const WorkProbe& probe);

// Hands the event to write_audit_event (entity "platform_account"); its
// answer is passed over.
void write_work_probe_event(db::DbConnection& connection, std::string_view account_id, const WorkProbe& probe);

}  // namespace lumora::sessions
