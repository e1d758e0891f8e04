// Makes 商家咚咚 run with its local message bridge (its DevTools port on the
// loopback address) open: a client that runs with the port answering is
// left alone; one that runs without it is asked to close (its workbench
// window's close request), terminated when it stays, and started again
// with "--remote-debugging-port=<port>"; then the port is waited for. 京麦
// is never looked at, closed or started here. Only the operator's login and
// reconnect commands call this, never a background cycle.
//
// Every failure is one of six texts meant for the operator. Waits run on a
// PauseClock (common/pause.h), so tests pass time without sleeping.
//
// Thread-safety: no state; each call works from its own discovery.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/pause.h"
#include "common/result.h"
#include "jd_client/jd_client_discovery.h"
#include "platform/desktop_windows.h"

namespace lumora::jd_client {

struct JdBridgeSettings {
  std::string host = "127.0.0.1";  // loopback only; anything else never answers
  std::uint16_t port = 6799;
  JdInstallSettings install;

  // Host and port of the configured DevTools endpoint, and the configured
  // install paths.
  static JdBridgeSettings from_config(const ServiceConfig& config = service_config());
};

struct JdBridgeResult {
  // The discovery made before anything was closed or started.
  JdDesktopClient client;
  bool started = false;  // this call started the client
};

// True when a TCP connection to the loopback `host` and `port` is accepted
// within `limit`; the connection is closed at once, nothing sent. A host
// other than "127.0.0.1", "localhost", "::1" or "[::1]" is never tried.
bool tcp_port_answers(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);

// Lists the client processes until none has `process_id` or `limit` has
// passed (one last listing then decides), 150 ms apart; true when gone.
bool wait_for_process_exit(platform::DesktopSystem& desktop, PauseClock& clock, std::uint32_t process_id,
                           std::chrono::seconds limit);

Result<JdBridgeResult> ensure_jd_message_bridge(platform::DesktopSystem& desktop, const JdBridgeSettings& settings,
                                                PauseClock& clock = steady_pause_clock());

}  // namespace lumora::jd_client
