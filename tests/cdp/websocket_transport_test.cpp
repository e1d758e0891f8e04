// The WebSocket transport: only loopback addresses are ever connected to,
// and a real Chromium is driven through its debugging port.
#include "cdp/websocket_transport.h"

#include <gtest/gtest.h>

#include "cdp/connection.h"
#include "shell/browser_process.h"
#include "support/temp_dir.h"

namespace lumora::cdp {
namespace {

using namespace std::chrono_literals;
using json::Value;

// A row is either accepted, with host, port and target filled in and no error part, or refused,
// with a null host and a piece of the expected error.
struct AddressCase {
  const char* url;
  const char* host;  // nullptr: refused
  std::uint16_t port;
  const char* target;
  const char* error_part;
};

TEST(WebSocketAddressTest, AcceptsOnlyLoopbackWsAddressesWithAPort) {
  const AddressCase cases[] = {
      {"ws://127.0.0.1:9222/devtools/browser/abc", "127.0.0.1", 9222, "/devtools/browser/abc", nullptr},
      {"ws://localhost:1/devtools/page/X?y=1", "localhost", 1, "/devtools/page/X?y=1", nullptr},
      {"ws://[::1]:6799/p", "::1", 6799, "/p", nullptr},
      {"wss://127.0.0.1:9222/x", nullptr, 0, nullptr, "not a ws:// address"},
      {"http://127.0.0.1:9222/x", nullptr, 0, nullptr, "not a ws:// address"},
      {"ws://10.0.0.1:9222/x", nullptr, 0, nullptr, "not a loopback address"},
      {"ws://example.com:9222/x", nullptr, 0, nullptr, "not a loopback address"},
      {"ws://127.0.0.1.example.com:80/", nullptr, 0, nullptr, "not a loopback address"},
      {"ws://[::ffff:10.0.0.1]:80/", nullptr, 0, nullptr, "not a loopback address"},
      {"ws://127.5.6.7:80", nullptr, 0, nullptr, "not a loopback address"},
      {"ws://[0:0::1]:80", nullptr, 0, nullptr, "not a loopback address"},
      {"ws://::1:80", nullptr, 0, nullptr, "not a loopback address"},
      {"ws://127.0.0.1/x", nullptr, 0, nullptr, "has no port"},
      {"ws://127.0.0.1:0/x", nullptr, 0, nullptr, "invalid port"},
      {"ws://127.0.0.1:70000/x", nullptr, 0, nullptr, "invalid port"},
      {"ws://127.0.0.1:92a2/x", nullptr, 0, nullptr, "invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto address = parse_websocket_address(c.url);
    if (c.host == nullptr) {
      ASSERT_FALSE(address);
      EXPECT_NE(address.error().find(c.error_part), std::string::npos) << address.error();
      // Skips the checks for accepted rows, whose expected strings are null here.
      continue;
    }
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->target, c.target);
  }
}

TEST(WebSocketAddressTest, ConnectingFailsForOutsideAddressesAndClosedPorts) {
  // The error text tells a refusal of the address from a connection attempt that merely ran out of
  // its 100 ms.
  auto outside = connect_websocket("ws://192.0.2.1:9222/devtools/browser/x", 100ms);
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("not a loopback address"), std::string::npos);

  // This address passes the loopback check, so the failure has to come from opening the
  // connection; the test counts on nothing listening on port 1.
  auto closed = connect_websocket("ws://127.0.0.1:1/devtools/browser/x", 2s);
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().find("cannot open the DevTools WebSocket"), std::string::npos) << closed.error();
}

TEST(WebSocketTransportTest, DrivesABrowserThroughItsDebuggingPort) {
  testing::TempDir home;
  shell::BrowserLaunch launch;
  // A fresh profile keeps the run apart from other browsers, and the port is later read from this
  // same directory, so a file left by an earlier run cannot be picked up.
  launch.profile_dir = home / "profile";
  launch.debugging_port = true;
  auto process = shell::BrowserProcess::launch(launch);
  ASSERT_TRUE(process) << process.error();
  // The browser picks up its port while starting, so the address is given up to 15 s to appear.
  auto address = shell::read_devtools_active_port(launch.profile_dir, 15s);
  ASSERT_TRUE(address) << address.error();

  auto transport = connect_websocket(address->websocket_url(), 5s);
  ASSERT_TRUE(transport) << transport.error();
  // The connection takes over the transport; everything after this goes through it.
  Connection connection(std::move(*transport));
  auto version = connection.call("Browser.getVersion", {}, {}, 10s);
  ASSERT_TRUE(version) << version.error();
  EXPECT_NE(version->find("product"), nullptr);

  // One connection serves a page through a flattened session.
  auto target = connection.call("Target.createTarget", Value::object({{"url", "about:blank"}}), {}, 10s);
  ASSERT_TRUE(target) << target.error();
  // With flatten set, the page's commands travel over this same socket, told apart by the
  // sessionId that the next call passes along.
  auto session = connection.call(
      "Target.attachToTarget", Value::object({{"targetId", *target->find("targetId")}, {"flatten", true}}), {}, 10s);
  ASSERT_TRUE(session) << session.error();
  auto sum = connection.call("Runtime.evaluate", Value::object({{"expression", "1+1"}, {"returnByValue", true}}),
                             session->find("sessionId")->as_string(), 10s);
  ASSERT_TRUE(sum) << sum.error();
  // The reply nests its answer: result describes the evaluated object, and returnByValue puts the
  // plain number into its value.
  EXPECT_EQ(*sum->find("result")->find("value"), Value(2));

  // Closed from this side while the browser still runs, so the closed state is not owed to the
  // process ending.
  connection.close();
  EXPECT_FALSE(connection.is_open());
  (*process)->terminate();
}

}  // namespace
}  // namespace lumora::cdp
