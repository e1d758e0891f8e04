// One run_page_script round trip in a hidden account window of a headless
// Chromium showing the Pinduoduo chat workbench from the loopback fixture
// page server: the shell's label look-up, the evaluation over the DevTools
// pipe, and the JSON text of the answer parsed once more, as the page
// readers' answers are. Each round trip is timed on its own; the counters
// give the median, the 95th percentile and the slowest in microseconds.
// Goal: median ≤ 2 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "shell/page_script.h"
#include "support/file_probe.h"

namespace {

using namespace std::chrono_literals;
using lumora::testing::FixtureAccountWindows;
using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

constexpr std::string_view kLabel = "platform-login-bench";
// A trivial page script in the form the page readers use: an object read in
// the page, returned as the JSON text of it.
constexpr std::string_view kScript =
    "(() => JSON.stringify({ready: document.readyState === 'complete', rows: "
    "document.querySelectorAll('.chat-item').length}))()";

double at_fraction(std::vector<double> sorted, double fraction) {
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5)];
}

void BM_RunPageScriptRoundTrip(benchmark::State& state) {
  FixtureAccountWindows windows;
  const std::string page =
      lumora::testing::read_bytes(std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" /
                                  "pinduoduo_chat.html");
  if (page.empty()) {
    state.SkipWithError("no fixture page");
    return;
  }
  windows.pages.set_page("/chat-merchant", FixturePage{.body = page});
  const std::string url = FixturePageServer::url(lumora::domain::kPinduoduoMerchantHost, "/chat-merchant/");
  if (auto created = windows.shell->create(windows.spec(std::string(kLabel), "bench", url)); !created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  if (!windows.wait_page(kLabel, url)) {
    state.SkipWithError("the fixture page never loaded");
    return;
  }
  // The first evaluations of a fresh page are slower (context set-up).
  for (int i = 0; i < 20; ++i) (void)lumora::shell::run_page_script(*windows.shell, kLabel, kScript, 5s);

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto value = lumora::shell::run_page_script(*windows.shell, kLabel, kScript, 5s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!value || value->find("rows") == nullptr) {
      state.SkipWithError(value ? "the script's answer lacks its field" : value.error().c_str());
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  if (!micros.empty()) {
    state.counters["median_us"] = at_fraction(micros, 0.5);
    state.counters["p95_us"] = at_fraction(micros, 0.95);
    state.counters["max_us"] = at_fraction(micros, 1.0);
  }
}
BENCHMARK(BM_RunPageScriptRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
