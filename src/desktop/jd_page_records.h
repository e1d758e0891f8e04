// What the JD merchant client tells about itself, in typed form: the entries
// of its DevTools target list and the answers of its page scripts (session
// probes and message reads). Read only, never written back.
//
// Reading follows one rule for every record: members are matched by exact
// name, other members are ignored, a missing required member or any listed
// member of the wrong JSON type (null included) makes the whole record,
// and so the whole enclosing value, unreadable; a missing optional member
// takes its default. Integers must be JSON integers within the signed
// 64-bit range (1.5 does not fit).
//
// Plain values and pure readers; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace lumora::desktop {

// One entry of the DevTools target list.
struct CdpTarget {
  std::string url;
  std::string web_socket_debugger_url;
};

// One chat session of the client.
struct JdSession {
  std::string id;
  std::string customer_ref;
  std::int64_t newmsg = 0;
  std::int64_t timestamp = 0;
  std::int64_t session_type = 0;
  std::string app;
  // A buyer conversation (not an official, group or internal session).
  bool customer = false;
};

// The answer of a session probe of the chat or the reception page.
struct JdSessionProbe {
  bool ready = false;
  std::vector<JdSession> sessions;
  std::string current_id;
  bool editor_ready = false;
  bool send_ready = false;
  // The signed-in seller's identity.
  std::string merchant_pin;
  std::string merchant_app;
  std::string vender_id;
};

// One chat message, its text with white-space runs collapsed and trimmed.
struct JdMessage {
  std::string external_id;
  std::string direction;  // "INBOUND" (from the buyer) or "OUTBOUND"
  std::string text;
  std::string timestamp;  // the client's message time as the page gives it
};

// The answer of a message read: the messages in page order, oldest first.
struct JdMessageProbe {
  bool ready = false;
  std::vector<JdMessage> messages;
  std::string current_customer_ref;
};

// Reads one session from a JSON object; the error names the member (as
// "missing field `id`" or "invalid type: … for `timestamp`").
Result<JdSession> read_jd_session(const json::Value& value);

// Reads a probe answer from a JSON object; an unreadable session makes the
// whole probe unreadable. Errors as read_jd_session.
Result<JdSessionProbe> read_jd_session_probe(const json::Value& value);

// Reads the DevTools target list from the HTTP body: a JSON array whose
// every entry has "url" and "webSocketDebuggerUrl" texts; one bad entry
// makes the whole list unreadable.
Result<std::vector<CdpTarget>> read_cdp_target_list(std::string_view body);

Result<JdMessage> read_jd_message(const json::Value& value);
Result<JdMessageProbe> read_jd_message_probe(const json::Value& value);

}  // namespace lumora::desktop
