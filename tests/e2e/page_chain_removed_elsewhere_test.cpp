// A store removed by another process on the same home (lumora-invoke) while
// the real program holds its hidden session window open (set-up in
// page_chain_fixture.h): the program ends the removed account's browser, and
// only then its profile folder, with the platform login in it, goes, so
// nothing writes it back after its record is gone.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <string>

#include "e2e/page_chain_fixture.h"
#include "support/process_arguments.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Whether a browser process (the main one or a helper) runs on `profile`.
bool browser_runs_on(const std::filesystem::path& profile) {
  const std::string wanted = "--user-data-dir=" + profile.string();
  return std::ranges::any_of(testing::running_processes(), [&](const testing::RunningProcess& process) {
    return std::ranges::find(process.arguments, wanted) != process.arguments.end();
  });
}

class PageChainRemovedElsewhere : public testing::PageChainFixture {
 protected:
  std::filesystem::path session_profile() const {
    return home_.path() / "data" / "app.lumora.workstation" / "webview2" / "accounts" / "p1";
  }

  // Removes the account from another process and waits for the running
  // program to end its browser and take its profile folder, the record of
  // the folder last.
  void remove_elsewhere_and_expect_the_profile_gone(const std::filesystem::path& profile) {
    const auto removed = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "remove_platform_account", R"({"accountId":"a1"})"});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM stores"), "0\n");
    EXPECT_TRUE(eventually([&] { return !browser_runs_on(profile); }, 60s))
        << "the removed account's browser still runs";
    EXPECT_TRUE(eventually([&] { return rows("SELECT COUNT(*) FROM store_purge_files WHERE kind = 'login_profile'") ==
                                        "0\n"; },
                           30s))
        << audit_trail();
    EXPECT_FALSE(std::filesystem::exists(profile));
    EXPECT_EQ(reported_sends(), 0);
  }
};

TEST_F(PageChainRemovedElsewhere, TheRemovedStoresWindowEndsAndItsProfileStaysGone) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  const std::filesystem::path profile = session_profile();
  ASSERT_TRUE(browser_runs_on(profile)) << "no browser holds the session window's profile";

  ASSERT_NO_FATAL_FAILURE(remove_elsewhere_and_expect_the_profile_gone(profile));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'store.login_profile_cleanup_failed'"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
}

// The same removal once the program has lost its model key (cleared from
// another process): its background cycle, which needs that key, no longer
// runs, yet the removed account's browser must still end.
TEST_F(PageChainRemovedElsewhere, TheRemovedStoresWindowEndsWhileTheProgramHasNoModelKey) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  const std::filesystem::path profile = session_profile();
  ASSERT_TRUE(browser_runs_on(profile)) << "no browser holds the session window's profile";

  const auto cleared = testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings",
       R"({"input":{"default_mode":"auto","confidence_threshold":0.82,"reply_delay_ms":0,"max_auto_replies":3,)"
       R"("quiet_hours_enabled":false,"quiet_hours_start":"23:00","quiet_hours_end":"08:00",)"
       R"("ai_provider":"openai_compatible","ai_base_url":"http://127.0.0.1:9/v1","ai_model":"unused",)"
       R"("gateway_enabled":false,"redact_logs":true,"risk_keywords":"","sensitive_alert_enabled":false,)"
       R"("sensitive_alert_keywords":"","system_prompt":"提示","fallback_reply":"稍等，我帮您确认。",)"
       R"("clear_api_key":true}})"});
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  // The running program notices the key gone: it stops the store.
  ASSERT_TRUE(eventually([&] { return rows("SELECT running FROM stores") == "0\n"; }, 60s)) << audit_trail();
  ASSERT_TRUE(browser_runs_on(profile));

  ASSERT_NO_FATAL_FAILURE(remove_elsewhere_and_expect_the_profile_gone(profile));
}

}  // namespace
}  // namespace lumora
