// Where the JD merchant client's DevTools endpoint listens on this machine,
// and which page addresses of it are trusted. The client opens its debugging
// port on the loopback address; host and port come from the service
// configuration ("jd.devtools_host", "jd.devtools_port"), so tests can point
// the bridge at a browser of their own.
//
// Plain value; safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/service_config.h"

namespace lumora::jd_client {

// Fragments of the two pages' addresses that the bridge talks to.
inline constexpr std::string_view kJdChatPageFragment = "chathtml/index.html";
inline constexpr std::string_view kJdReceptionPageFragment = "receptionHtml/index.html";

struct JdDevToolsEndpoint {
  // An IP address ("127.0.0.1", "::1") or "localhost"; anything that is not
  // loopback is refused before a connection is made.
  std::string host = "127.0.0.1";
  std::uint16_t port = 6799;
  // Where the lock lives that keeps two flows (the background watch and a
  // seller's manual reply, in this process or another) from driving the
  // client's pages at once: the program's data folder. Empty: no lock is
  // taken (a single flow, as in tests of one page step).
  std::filesystem::path lock_folder;

  // The configured endpoint (the service configuration unless another is
  // given); defaults for what is not configured, and for a port outside
  // 1..65535.
  static JdDevToolsEndpoint from_config();
  static JdDevToolsEndpoint from_config(const ServiceConfig& config);
  // The same endpoint with its page lock in `folder`.
  JdDevToolsEndpoint with_lock_folder(std::filesystem::path folder) const;

  // "127.0.0.1:6799", "[::1]:6799".
  std::string authority() const;
  // "http://<authority>/json": the target list.
  std::string target_list_url() const;
  // "ws://<authority>/devtools/page/": every page address handed out by the
  // endpoint must begin with it, byte for byte.
  std::string trusted_page_prefix() const;
  bool is_loopback() const;
};

}  // namespace lumora::jd_client
