/*
 * Builds the work-probe event from what the cycle saw on one account's page and hands it to the
 * audit writer. Whether the store is running picks one of two event shapes: one reports the
 * outcome of the sequence check, the other the state of a page that is only observed. A reading
 * that is missing does not stop the event, since each value taken from it has a fallback.
 */
#include "sessions/reply_dispatch_probe.h"

#include "db/audit_writer.h"

namespace lumora::sessions {
namespace {

// Answers null both when the page was not read and when the reading lacks the key, so callers need
// a single test for either case.
const json::Value* messaging_member(const WorkProbe& probe, std::string_view key) {
  return probe.reading == nullptr ? nullptr : probe.reading->messaging.find(key);
}

// A missing reading, a missing "messages" member and one that is not an array all count as 0, so 0
// does not prove that the chat was empty.
long long message_count(const WorkProbe& probe) {
  const json::Value* messages = messaging_member(probe, "messages");
  return messages != nullptr && messages->is_array() ? static_cast<long long>(messages->size()) : 0;
}

}  // namespace

WorkProbeEvent work_probe_event(const WorkProbe& probe) {
  const bool realtime_ready = probe.reading != nullptr && probe.reading->realtime_ready;
  if (probe.store_running) {
    // The empty outcome stands in when the sequence check did not run. It is a named local because
    // the reference below may bind to it and is read until the event is built.
    const conversations::SequenceOutcome none;
    const conversations::SequenceOutcome& sequence = probe.sequence ? *probe.sequence : none;
    return {"platform.work_probed",
            json::Value::object({
                {"url", probe.href},
                {"title", probe.title},
                {"realtimeReady", realtime_ready},
                {"activation", probe.activation},
                {"reconnect", probe.reconnect},
                {"messageCount", message_count(probe)},
                {"sequenceObservedCount", static_cast<unsigned long long>(sequence.observed_count)},
                {"sequenceOverlap", static_cast<unsigned long long>(sequence.overlap)},
                {"newMessageCount", static_cast<unsigned long long>(sequence.new_messages.size())},
                {"sequenceBaselineCreated", sequence.baseline_created},
                {"sequenceReset", sequence.rebaselined},
            })};
  }
  // When the page did not report this, the event carries a JSON null rather than false, which
  // keeps "not known" apart from "connected".
  const json::Value* interrupted = messaging_member(probe, "connectionInterrupted");
  return {"platform.work_probe_standby",
          json::Value::object({
              {"workbenchVerified", probe.workbench_verified},
              {"automaticReply", false},
              {"messageBaselineMaintained", false},
              {"realtimeReady", realtime_ready},
              {"connectionInterrupted", interrupted != nullptr ? *interrupted : json::Value()},
              {"customerName", probe.reading != nullptr ? probe.reading->customer_name : std::string()},
              {"externalConversationId", probe.reading != nullptr ? probe.reading->conversation_id : std::string()},
              {"messageCount", message_count(probe)},
              {"activation", probe.activation},
              {"reconnect", probe.reconnect},
          })};
}

void write_work_probe_event(db::DbConnection& connection, std::string_view account_id, const WorkProbe& probe) {
  const WorkProbeEvent event = work_probe_event(probe);
  (void)db::write_audit_event(connection, event.action, "platform_account", account_id, event.detail);
}

}  // namespace lumora::sessions
