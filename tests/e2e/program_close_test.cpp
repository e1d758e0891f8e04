// Closing the real program while its background cycle is taking the stores
// in hand: the close waits for the cycle, so a cycle that went on through
// every store would keep the program running (and starting a browser for
// each store's approval page) long after the seller closed it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "fakes/fixture_page_server.h"
#include "support/desktop_program.h"
#include "support/eventually.h"
#include "support/run_process.h"
#include "support/seller_key_settings.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::eventually;
using testing::FixturePage;
using testing::FixturePageServer;
using namespace std::chrono_literals;

constexpr int kStores = 8;

// The approval windows' profile folders started so far: each Taobao
// channel's approval window runs in a browser and folder of its own.
int approval_profiles(const std::filesystem::path& home) {
  std::error_code error;
  std::filesystem::directory_iterator it(home / "data" / "app.lumora.workstation" / "webview2" / "approval", error);
  int count = 0;
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) ++count;
  return count;
}

TEST(ProgramClose, AStopDuringTheCycleStartsNoFurtherStoresBrowser) {
  FixturePageServer pages;
  pages.set_page("/", FixturePage{.body = "<html><body>后台</body></html>"});
  testing::TempDir home;
  for (int i = 1; i <= kStores; ++i) {
    auto added = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home.path().string(), "add_store",
         fmt::format(R"({{"input":{{"platform":"taobao","name":"店{}","account_label":"号{}","mode":"auto"}}}})", i, i)});
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }
  // The seller's model key, so that the program runs the background cycle.
  auto keyed = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string(), "save_settings",
                                     testing::seller_key_settings("sk-test-program-close")});
  ASSERT_EQ(keyed.exit_code, 0) << keyed.err;

  DesktopProgram program(home.path(), {}, {},
                         {"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + pages.switches_environment_value()});
  ASSERT_TRUE(eventually([&] { return approval_profiles(home.path()) >= 1; }, 120s, 20ms))
      << "no store's approval window was started";
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(120s), 0);
  // The store being taken in hand when the stop came, and none after it.
  EXPECT_LE(approval_profiles(home.path()), 2) << "of " << kStores << " stores";
}

}  // namespace
}  // namespace lumora
