/*
 * Pins the audit event that is made from one probe of the work page. The event tests fill a
 * WorkProbe, pass it to work_probe_event and compare the action and the exact JSON text of the
 * detail, so a renamed, added or reordered key fails them. The store_running flag picks between
 * two shapes of detail, and the page reading is reached through a pointer that may be null. The
 * last test passes probes to write_work_probe_event on the fixture's database and expects no
 * stored event for the account.
 */
#include "sessions/reply_dispatch_probe.h"

#include <gtest/gtest.h>

#include "common/json/writer.h"
#include "reply_queue_fixture.h"

namespace lumora::sessions {
namespace {

// The probe only points to its reading, so a test keeps the returned value in a local that lives
// as long as the probe is used.
conversations::PageReading reading_with(json::Value messaging) {
  conversations::PageReading reading;
  reading.messaging = std::move(messaging);
  reading.realtime_ready = true;
  reading.conversation_id = "ext-1";
  reading.customer_name = "买家";
  return reading;
}

TEST(WorkProbeEvent, RunningStoreReportsThePageAndTheSequenceCheck) {
  const conversations::PageReading reading = reading_with(json::Value::object(
      {{"messages", json::Value::array({json::Value::object(), json::Value::object(), json::Value::object()})}}));
  // The numbers fit together: of 3 observed messages 2 overlap with what was known, which leaves 1
  // new one.
  conversations::SequenceOutcome sequence;
  sequence.observed_count = 3;
  sequence.overlap = 2;
  sequence.new_messages.resize(1);
  WorkProbe probe;
  probe.store_running = true;
  probe.href = "https://example.test/im";
  probe.title = "消息";
  probe.reading = &reading;
  probe.activation = json::Value::object({{"activated", true}});
  probe.sequence = sequence;
  WorkProbeEvent event = work_probe_event(probe);
  EXPECT_EQ(event.action, "platform.work_probed");
  EXPECT_EQ(json::to_text(event.detail),
            R"({"activation":{"activated":true},"messageCount":3,"newMessageCount":1,"realtimeReady":true,)"
            R"("reconnect":null,"sequenceBaselineCreated":false,"sequenceObservedCount":3,"sequenceOverlap":2,)"
            R"("sequenceReset":false,"title":"消息","url":"https://example.test/im"})");

  // Without a sequence check and with a "messages" member that is no list.
  const conversations::PageReading odd = reading_with(json::Value::object({{"messages", "none"}}));
  probe.reading = &odd;
  // Without an outcome the sequence keys stay in the detail as 0 and false; they neither vanish
  // nor turn null.
  probe.sequence.reset();
  event = work_probe_event(probe);
  EXPECT_EQ(json::to_text(event.detail),
            R"({"activation":{"activated":true},"messageCount":0,"newMessageCount":0,"realtimeReady":true,)"
            R"("reconnect":null,"sequenceBaselineCreated":false,"sequenceObservedCount":0,"sequenceOverlap":0,)"
            R"("sequenceReset":false,"title":"消息","url":"https://example.test/im"})");
}

TEST(WorkProbeEvent, StoppedStoreReportsStandby) {
  const conversations::PageReading reading = reading_with(json::Value::object(
      {{"messages", json::Value::array({json::Value::object()})}, {"connectionInterrupted", true}}));
  // store_running keeps its default here, and the expected standby action shows that this default
  // means a stopped store.
  WorkProbe probe;
  probe.workbench_verified = true;
  probe.reading = &reading;
  WorkProbeEvent event = work_probe_event(probe);
  EXPECT_EQ(event.action, "platform.work_probe_standby");
  EXPECT_EQ(json::to_text(event.detail),
            R"({"activation":null,"automaticReply":false,"connectionInterrupted":true,"customerName":"买家",)"
            R"("externalConversationId":"ext-1","messageBaselineMaintained":false,"messageCount":1,)"
            R"("realtimeReady":true,"reconnect":null,"workbenchVerified":true})");

  // A page that could not be read.
  probe.reading = nullptr;
  // With no reading, connectionInterrupted becomes null, while the other page values fall back to
  // 0, false or empty text. workbenchVerified belongs to the probe itself and stays true.
  event = work_probe_event(probe);
  EXPECT_EQ(json::to_text(event.detail),
            R"({"activation":null,"automaticReply":false,"connectionInterrupted":null,"customerName":"",)"
            R"("externalConversationId":"","messageBaselineMaintained":false,"messageCount":0,)"
            R"("realtimeReady":false,"reconnect":null,"workbenchVerified":true})");
}

class WorkProbeWriteTest : public testing::ReplyQueueDatabase {};

TEST_F(WorkProbeWriteTest, TheEventIsHandedOverButNotStored) {
  WorkProbe probe;
  probe.store_running = true;
  write_work_probe_event(connection(), "a1", probe);
  // Flipping the flag passes the standby event through the same call, so neither kind may leave a
  // row.
  probe.store_running = false;
  write_work_probe_event(connection(), "a1", probe);
  EXPECT_EQ(events_of("a1"), "");
}

}  // namespace
}  // namespace lumora::sessions
