// One login verification of an in-app account whose window shows a ready
// back office on the fixture platform pages (headless Chromium): the window
// look-up, reading its address and the page tests. Meituan runs the
// login-page test; Pinduoduo also runs the hard-login test. Goal: median
// ≤ 20 ms each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "db/connection.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_page_server.h"
#include "sessions/system_desktop_clients.h"
#include "shell/browser_process.h"
#include "shell/chromium_shell.h"
#include "stores/account_windows.h"
#include "stores/login_verification.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePageServer;

// Times repeated login checks against one hidden account window that is already loaded. The
// fixture server, shell, database and window are built first, then the check is polled until it
// succeeds, and only the later calls run inside the timed loop. Each check reads the same shell
// and database through one lambda. A setup error or a failed check marks the run as skipped with
// its message.
void verify_on_back_office(benchmark::State& state, std::string_view platform, std::string_view host) {
  auto home = lumora::bench::make_temp_folder();
  {
    // Declared before the shell, so it is destroyed after it and can serve pages for as long as
    // the browser runs.
    FixturePageServer pages;
    auto options = lumora::shell::ChromiumShellOptions::from_config();
    options.headless = true;
    options.account_browser_switches = pages.browser_switches();
    lumora::shell::ChromiumShell shell(options);
    auto connection = lumora::db::open_database(home / "bench.sqlite3");
    const std::string label = lumora::stores::login_window_label("bench-1");
    lumora::shell::WindowOptions spec;
    spec.label = label;
    spec.url = FixturePageServer::url(host, lumora::testing::kBackOfficePath);
    spec.visible = false;
    spec.profile_dir = home / "profile";
    spec.browser_switches.assign(std::begin(lumora::shell::kBackgroundPageSwitches),
                                 std::end(lumora::shell::kBackgroundPageSwitches));
    lumora::desktop::LoginSurfaces surfaces{&shell, &lumora::sessions::system_desktop_clients()};
    // Dereferences the connection, so it may be called only after the check below has passed.
    auto verify = [&] {
      return lumora::stores::verify_platform_login(surfaces, *connection, "bench-1", platform, "Shop", "s-1", "Shop");
    };
    if (!connection) {
      state.SkipWithError(connection.error().c_str());
    } else if (auto created = shell.create(spec); !created) {
      state.SkipWithError(created.error().c_str());
    } else {
      auto deadline = std::chrono::steady_clock::now() + 20s;
      // Running out of time reports nothing here; the first timed check then fails and skips the
      // run.
      while (!verify().identity_verified && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
      for (auto _ : state) {
        auto seen = verify();
        // A failed check must not count as a timing, and SkipWithError does not leave the loop by
        // itself.
        if (!seen.identity_verified) {
          state.SkipWithError(seen.message.c_str());
          break;
        }
        benchmark::DoNotOptimize(seen);
      }
    }
  }
  std::error_code ignored;
  // Runs after the inner block has destroyed the shell and database that use this folder.
  std::filesystem::remove_all(home, ignored);
}

void BM_VerifyMeituanBackOffice(benchmark::State& state) {
  verify_on_back_office(state, "美团", lumora::domain::kMeituanMerchantHost);
}
void BM_VerifyPinduoduoBackOffice(benchmark::State& state) {
  verify_on_back_office(state, "拼多多", lumora::domain::kPinduoduoMerchantHost);
}
BENCHMARK(BM_VerifyMeituanBackOffice)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_VerifyPinduoduoBackOffice)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
