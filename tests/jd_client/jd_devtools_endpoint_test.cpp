// Where the JD bridge looks for the client's DevTools endpoint, and which
// page addresses it trusts there.
#include "jd_client/jd_devtools_endpoint.h"

#include <gtest/gtest.h>

#include "common/json/json.h"

namespace lumora::jd_client {
namespace {

// Turns the override text into a ServiceConfig. The parse result is dereferenced at once, so the
// text must be valid JSON; an empty object leaves the endpoint on its defaults.
ServiceConfig config(std::string_view overrides) { return ServiceConfig(*json::parse(overrides)); }

TEST(JdDevToolsEndpointTest, ConfiguredHostAndPortGiveTheAddresses) {
  struct Case {
    std::string_view overrides;
    std::string_view list_url;
    std::string_view prefix;
    bool loopback;
  };
  const Case cases[] = {
      {"{}", "http://127.0.0.1:6799/json", "ws://127.0.0.1:6799/devtools/page/", true},
      {R"({"jd.devtools_port":9333})", "http://127.0.0.1:9333/json", "ws://127.0.0.1:9333/devtools/page/", true},
      {R"({"jd.devtools_host":"::1"})", "http://[::1]:6799/json", "ws://[::1]:6799/devtools/page/", true},
      {R"({"jd.devtools_host":"localhost"})", "http://localhost:6799/json", "ws://localhost:6799/devtools/page/",
       true},
      // Out of range: the default port, never a wrapped-around one.
      {R"({"jd.devtools_port":72335})", "http://127.0.0.1:6799/json", "ws://127.0.0.1:6799/devtools/page/", true},
      {R"({"jd.devtools_port":0})", "http://127.0.0.1:6799/json", "ws://127.0.0.1:6799/devtools/page/", true},
      {R"({"jd.devtools_host":"192.168.1.20"})", "http://192.168.1.20:6799/json",
       "ws://192.168.1.20:6799/devtools/page/", false},
      {R"({"jd.devtools_host":"127.0.0.1.example.com"})", "http://127.0.0.1.example.com:6799/json",
       "ws://127.0.0.1.example.com:6799/devtools/page/", false},
  };
  for (const Case& c : cases) {
    JdDevToolsEndpoint endpoint = JdDevToolsEndpoint::from_config(config(c.overrides));
    // Both addresses come from one endpoint object, so host and port have to agree between the
    // HTTP list and the WebSocket prefix.
    EXPECT_EQ(endpoint.target_list_url(), c.list_url) << c.overrides;
    EXPECT_EQ(endpoint.trusted_page_prefix(), c.prefix) << c.overrides;
    EXPECT_EQ(endpoint.is_loopback(), c.loopback) << c.overrides;
  }
}

}  // namespace
}  // namespace lumora::jd_client
