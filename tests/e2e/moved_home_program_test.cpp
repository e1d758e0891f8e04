// A home moved to another folder while the program stays open on it, then
// opened again at its new place: the new start says that the program opened
// before the move still runs, and leaves it be; once that one is closed, the
// home opens at its new place with what was saved before the move.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/desktop_program.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProgram;

constexpr std::string_view kSaveRule =
    "window.__LUMORA_IPC__.invoke('upsert_rule', {input: {id: null, name: '搬家前', match_kind: 'contains', "
    "pattern: '搬家', response: '已搬好', priority: 0, enabled: true, auto_send: false}}).then(a => "
    "a.rules.map(r => r.name).join('|'))";
constexpr std::string_view kRuleNames =
    "window.__LUMORA_IPC__.invoke('bootstrap', {}).then(a => a.rules.map(r => r.name).join('|'))";

TEST(MovedHomeProgram, AStartAtTheNewPlaceNamesTheProgramStillOpenFromTheOldOne) {
  testing::TempDir root;
  const std::filesystem::path before = root / "home";
  const std::filesystem::path after = root / "moved-home";
  std::filesystem::create_directories(before);
  DesktopProgram first(before);
  {
    auto attached = first.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  auto saved = first.evaluate(std::string(kSaveRule));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->as_string(), "搬家前");

  std::filesystem::rename(before, after);
  auto second = testing::run_process({"/usr/bin/timeout", "60", LUMORA_E2E_PROGRAM_PATH},
                                     {"LUMORA_HOME=" + after.string(), "LUMORA_HEADLESS=1"});
  EXPECT_EQ(second.exit_code, 1) << second.err;
  EXPECT_NE(second.err.find("Failed to setup app: 本软件已在运行：数据目录移到这里之前打开的本软件仍在使用这些资料"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(first.wait_exit(0s), -1) << "the program opened before the move still runs";

  first.signal(SIGTERM);
  ASSERT_EQ(first.wait_exit(30s), 0);
  std::filesystem::remove(after / "main-debugging-port");
  DesktopProgram reopened(after);
  {
    auto attached = reopened.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  auto names = reopened.evaluate(std::string(kRuleNames));
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->as_string(), "搬家前");
}

}  // namespace
}  // namespace lumora
