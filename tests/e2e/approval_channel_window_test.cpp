// An approval channel's window in the real program: switching monitoring on
// opens the Pinduoduo console hidden (off screen), opening the channel
// brings it on screen, hiding sends it away again, and switching monitoring
// off closes it. The console page, played by the fixture page server,
// reports its window's position and its unloading to the server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json/json.h"
#include "db/connection.h"
#include "fakes/fixture_page_server.h"
#include "support/db_probe.h"
#include "support/desktop_program.h"
#include "support/eventually.h"
#include "support/file_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::eventually;
using testing::FixturePage;
using testing::FixturePageServer;
using namespace std::chrono_literals;

constexpr std::string_view kReportPath = "/fixture-report";
constexpr std::string_view kGonePath = "/fixture-gone";
constexpr int kOffScreen = -32000;

// Reports the window's position every 200 ms, and the page's unloading.
constexpr std::string_view kReportScript = R"js(
<script>
  (() => {
    const report = () => {
      fetch('/fixture-report?x=' + window.screenX + '&y=' + window.screenY, {cache: 'no-store'}).catch(() => {});
      setTimeout(report, 200);
    };
    report();
    window.addEventListener('pagehide', () => navigator.sendBeacon('/fixture-gone'));
  })();
</script>
)js";

// A real Pinduoduo store whose account this computer verified.
constexpr std::string_view kPinduoduoStore = R"sql(
  PRAGMA foreign_keys = OFF;
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, created_at, updated_at)
    VALUES ('s1', '拼多多', '拼多多药房', 'REAL', 'a1', 't', 't');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
                                 verification_state, created_at, updated_at)
    VALUES ('a1', 's1', '拼多多', '药房号', 'p1', 'LOGGED_IN', 'VERIFIED', 't', 't');
  PRAGMA foreign_keys = ON;
)sql";

class ApprovalChannelWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto source =
        std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" / "approval_route_pinduoduo.html";
    std::string body = testing::read_bytes(source);
    const auto end = body.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    body.insert(end, kReportScript);
    pages_.set_page("/", FixturePage{.body = std::move(body)});
    pages_.set_page(std::string(kReportPath), FixturePage{.content_type = "text/plain", .body = "ok"});
    pages_.set_page(std::string(kGonePath), FixturePage{.content_type = "text/plain", .body = "ok"});

    auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    {
      db::DbConnection connection =
          testing::open_file(home_.path() / "data" / "app.lumora.workstation" / "kestrelon.sqlite3");
      ASSERT_NO_FATAL_FAILURE(testing::exec(connection, kPinduoduoStore));
    }
    program_ = std::make_unique<DesktopProgram>(
        home_.path(), std::vector<std::string>{}, std::string{},
        std::vector<std::string>{"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + pages_.switches_environment_value()});
    ASSERT_TRUE(program_->attach());
  }

  // The channel's state after the command, or the command's error.
  std::string command(std::string_view name, std::string_view arguments) {
    auto answer = program_->evaluate("window.__LUMORA_IPC__.invoke('" + std::string(name) + "', " +
                                     std::string(arguments) +
                                     ").then(s => s.approval_channels.map(c => c.connection_state).join(','), "
                                     "e => 'error: ' + e)");
    if (!answer) return "evaluate failed: " + answer.error();
    return answer->is_string() ? answer->as_string() : json::to_text(*answer);
  }

  // The requests to a control path so far, and the horizontal position of
  // the last position report (none before one).
  std::size_t requests_to(std::string_view path) {
    std::size_t count = 0;
    for (const auto& request : pages_.requests()) {
      if (request.target.starts_with(path)) ++count;
    }
    return count;
  }

  std::optional<int> last_x() {
    std::optional<int> x;
    for (const auto& request : pages_.requests()) {
      const auto at = request.target.find("?x=");
      if (request.target.starts_with(kReportPath) && at != std::string::npos) {
        x = std::stoi(request.target.substr(at + 3));
      }
    }
    return x;
  }

  // Waits for a report made after the call.
  std::optional<int> next_x() {
    const std::size_t seen = requests_to(kReportPath);
    if (!eventually([&] { return requests_to(kReportPath) > seen + 1; }, 30s)) return std::nullopt;
    return last_x();
  }

  FixturePageServer pages_;
  testing::TempDir home_;
  std::unique_ptr<DesktopProgram> program_;
};

TEST_F(ApprovalChannelWindow, MonitoringOpensItHiddenOpeningShowsItAndSwitchingOffClosesIt) {
  EXPECT_EQ(command("configure_platform_approval_channel",
                    R"({accountId: 'a1', monitorEnabled: true, autoApproveEnabled: false})"),
            "CHECKING");
  ASSERT_TRUE(eventually([&] { return last_x().has_value(); }, 60s)) << "the console page never loaded";
  EXPECT_EQ(next_x(), kOffScreen);

  EXPECT_EQ(command("open_platform_approval_channel", "{accountId: 'a1'}"), "CHECKING");
  auto shown = next_x();
  ASSERT_TRUE(shown);
  EXPECT_NE(*shown, kOffScreen);

  EXPECT_EQ(command("hide_platform_approval_channel", "{accountId: 'a1'}"), "CHECKING");
  EXPECT_EQ(next_x(), kOffScreen);

  const std::size_t gone_before = requests_to(kGonePath);
  EXPECT_EQ(command("configure_platform_approval_channel",
                    R"({accountId: 'a1', monitorEnabled: false, autoApproveEnabled: false})"),
            "STOPPED");
  EXPECT_TRUE(eventually([&] { return requests_to(kGonePath) > gone_before; }, 30s)) << "the page never unloaded";
}

}  // namespace
}  // namespace lumora
