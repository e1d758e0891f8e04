// One JD connector call as the bridge makes it, against a headless Chromium
// standing in for the JD merchant client: the target list over HTTP, the
// trusted-address check, a fresh WebSocket to the page and one
// Runtime.evaluate with its reply (goal: median ≤ 10 ms on loopback).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "cdp/connection.h"
#include "common/json/json.h"
#include "jd_client/jd_devtools_connector.h"
#include "shell/browser_process.h"

namespace {

using namespace std::chrono_literals;
namespace jd = lumora::jd_client;

void BM_JdConnectorCall(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::filesystem::path home = pattern;
  {
    lumora::shell::BrowserLaunch launch;
    launch.profile_dir = home / "jd-client";
    launch.debugging_port = true;
    auto browser = lumora::shell::BrowserProcess::launch(launch);
    auto address = browser ? lumora::shell::read_devtools_active_port(launch.profile_dir, 20s)
                           : lumora::Result<lumora::shell::DebuggingAddress>(std::unexpected(browser.error()));
    if (!address) {
      state.SkipWithError(address.error().c_str());
    } else {
      lumora::cdp::Connection connection((*browser)->take_transport());
      // A page whose address holds the chat page's fragment.
      auto created = connection.call(
          "Target.createTarget",
          lumora::json::Value::object({{"url", "data:text/html,<title>chat</title><!--chathtml/index.html-->"}}));
      jd::JdDevToolsEndpoint endpoint;
      endpoint.port = address->port;
      bool ready = false;
      for (int attempt = 0; created && attempt < 100 && !ready; ++attempt) {
        ready = jd::evaluate_jd_page(jd::kJdChatPageFragment, "document.title", 2, endpoint).has_value();
        if (!ready) std::this_thread::sleep_for(100ms);
      }
      if (!ready) {
        state.SkipWithError("the page did not come up");
      } else {
        for (auto _ : state) {
          auto value = jd::evaluate_jd_page(jd::kJdChatPageFragment, "({title: document.title})", 3, endpoint);
          if (!value) {
            state.SkipWithError(value.error().c_str());
            break;
          }
          benchmark::DoNotOptimize(value);
        }
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_JdConnectorCall)->Unit(benchmark::kMillisecond);

}  // namespace
