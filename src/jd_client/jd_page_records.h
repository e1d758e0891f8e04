// The JD merchant client's chat state as its page scripts report it: the
// answer of a session probe and its sessions. Read only, never written back.
//
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::jd_client {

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

}  // namespace lumora::jd_client
