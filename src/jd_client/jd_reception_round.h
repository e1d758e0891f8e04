// One DevTools reception round of a JD account: probe the merchant client,
// make sure the seller signed in to it is the one bound to the account,
// mark the account and its store as served through the local channel,
// cancel queued replies that waited too long, read the chosen buyer
// sessions, hand their new messages to the intake and send each handled
// conversation's queued reply. One "platform.jd_cdp_probed" event reports
// the round.
//
// Nothing is read or sent on a probe whose seller fingerprint differs from
// the bound one: the round ends with identity_mismatch set instead, and
// the watch cycle blocks the store.
//
// Runs on the JD watch cycle's thread with the pass's connection; the page
// reads and sends block it. Work done before an error (taken messages,
// sent replies, stored times) stays.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "command/app_state.h"
#include "common/pause.h"
#include "common/result.h"
#include "db/connection.h"
#include "jd_client/jd_devtools_endpoint.h"
#include "jd_client/jd_reply_dispatch.h"

namespace lumora::jd_client {

inline constexpr std::string_view kJdSessionsNotReady = "京东会话状态尚未就绪";

// Where the round finds the client and how it waits and sends.
struct JdReceptionChannel {
  JdDevToolsEndpoint endpoint = JdDevToolsEndpoint::from_config();
  // The waits: after opening a session before reading it (350 ms), and
  // between the steps of a send.
  Pause pause = sleep_pause;
  // The send of a queued reply; send_jd_reply through `endpoint` when unset.
  JdReplySender send;

  // The channel through `endpoint` whose waits (here and inside the sends)
  // go through `pause`.
  static JdReceptionChannel through(JdDevToolsEndpoint endpoint, Pause pause = sleep_pause);
};

struct JdReceptionAccount {
  std::string account_id;
  std::string store_id;
  // The fingerprint bound to the account (empty when none is bound).
  std::string bound_fingerprint;
};

struct JdReceptionOutcome {
  // The probe showed another seller (or none the fingerprint could name);
  // nothing was written, read or sent.
  bool identity_mismatch = false;
  bool observed_fingerprint_present = false;
};

// One round for the account. `pending_notification_detected` (a reminder
// window shows now) makes every buyer session a candidate and handles up to
// 20 instead of 5; `recent_notification_signal` (one showed within 90 s)
// lets a buyer without a watermark have the newest message taken. Ends
// with an error text when the probe fails or is not ready
// (kJdSessionsNotReady), a channel mark, the stale-reply pass, a session's
// opening or chat read, a session time's write or the report fails; an
// ingest failure is reported and the round goes on.
Result<JdReceptionOutcome> run_jd_reception_round(db::DbConnection& connection, command::AppState& state,
                                                  const JdReceptionAccount& account,
                                                  bool pending_notification_detected, bool recent_notification_signal,
                                                  const JdReceptionChannel& channel = JdReceptionChannel::through(
                                                      JdDevToolsEndpoint::from_config(), {}));

}  // namespace lumora::jd_client
