/*
 * Checks the commands that reach into the desktop: the autostart entry, the user manual and web
 * addresses. Autostart is followed through a .desktop file under the temporary home, with a new
 * process for each call, so what one call sets must be found again by the next. For the opening
 * commands a shell script named xdg-open is put first on PATH; it writes its arguments to a file,
 * and the test waits for that file and compares it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::run_process;

const std::string kMessage = "开机启动会在后台恢复店铺监控，不会自动打开主窗口";

// A file that cannot be opened gives an empty string, which then fails the caller's comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class StartupCommandsTest : public ::testing::Test {
 protected:
  testing::ProcessResult invoke(const std::string& command, const std::string& arguments = "{}") {
    return run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), command, arguments});
  }
  // The status answer for lumora-invoke as the running program.
  std::string status_text(bool enabled) const {
    // The answer names the program by its resolved path, so links and relative parts in the
    // configured path are removed before comparing.
    const std::string program = fs::canonical(LUMORA_INVOKE_PATH).string();
    return std::string(R"({"supported":true,"enabled":)") + (enabled ? "true" : "false") +
           R"(,"command":"\")" + program + R"(\" --background","message":")" + kMessage + "\"}\n";
  }
  fs::path entry() const { return home_ / "config" / "autostart" / "RivedIzoduredu.desktop"; }

  testing::TempDir home_;
};

TEST_F(StartupCommandsTest, SwitchingThroughTheCommandLayer) {
  auto wrong_type = invoke("set_startup_enabled", R"({"enabled":"true"})");
  EXPECT_EQ(wrong_type.exit_code, 1);
  EXPECT_EQ(wrong_type.err,
            "invalid args `enabled` for command `set_startup_enabled`: invalid type: string \"true\", expected a "
            "boolean\n");
  // Neither the wrong type nor the missing key may touch the disk, so even the autostart folder
  // must still be absent.
  auto missing = invoke("set_startup_enabled", "{}");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_FALSE(fs::exists(home_ / "config" / "autostart"));

  auto off = invoke("get_startup_status");
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(off.out, status_text(false));

  auto on = invoke("set_startup_enabled", R"({"enabled":true})");
  ASSERT_EQ(on.exit_code, 0) << on.err;
  EXPECT_EQ(on.out, status_text(true));
  EXPECT_TRUE(fs::is_regular_file(entry()));
  // This is a separate process, so the answer has to come from what the previous call stored and
  // not from its memory.
  EXPECT_EQ(invoke("get_startup_status").out, status_text(true));

  auto switched_off = invoke("set_startup_enabled", R"({"enabled":false})");
  ASSERT_EQ(switched_off.exit_code, 0) << switched_off.err;
  EXPECT_EQ(switched_off.out, status_text(false));
  EXPECT_FALSE(fs::exists(entry()));
  // Opening the home again (as every start does) does not switch it back on.
  EXPECT_EQ(invoke("get_startup_status").out, status_text(false));
  EXPECT_FALSE(fs::exists(entry()));
}

// The commands that do without the application state hand a file or an
// address to the desktop's opener; a stub opener on PATH records what it got.
class OpenerCommandsTest : public StartupCommandsTest {
 protected:
  OpenerCommandsTest() {
    const fs::path stub = bin_ / "xdg-open";
    // The stub prints each argument in its own brackets, which makes a split or joined argument
    // visible. It writes to argv.tmp and renames it at the end, so a waiting test never sees a
    // half-written argv. The temporary stream closes at the end of this statement, before the
    // script can be run.
    std::ofstream(stub) << "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$(dirname \"$0\")/argv.tmp\"\n"
                           "mv \"$(dirname \"$0\")/argv.tmp\" \"$(dirname \"$0\")/argv\"\n";
    // Without the execute permission the search through PATH would pass over the stub.
    fs::permissions(stub, fs::perms::owner_all);
  }
  testing::ProcessResult invoke_with_opener(const std::string& command, const std::string& arguments) {
    const char* path = std::getenv("PATH");
    // env replaces PATH (an extra entry after the inherited one would be
    // shadowed by it), so the stub is found before any real opener.
    return run_process({"/usr/bin/env", "PATH=" + bin_.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                        "LUMORA_RESOURCE_DIR=" + resources_.path().string(), LUMORA_INVOKE_PATH, "--home",
                        home_.path().string(), command, arguments});
  }
  // What the opener was given, once it has run.
  std::string opened() {
    // The opener may still be running when the command has returned, so this polls up to 500 times
    // 10 ms, about 5 seconds. A timeout yields an empty text. Since argv stays in place once
    // written, a test should make just one call that succeeds.
    for (int i = 0; i < 500 && !fs::exists(bin_ / "argv"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_text(bin_ / "argv");
  }

  testing::TempDir resources_;
  testing::TempDir bin_;
};

TEST_F(OpenerCommandsTest, OpenUserManualHandsTheInstalledCopyToTheOpener) {
  // The command finds the manual by this exact file name in LUMORA_RESOURCE_DIR, which
  // invoke_with_opener points at resources_.
  const fs::path manual = resources_ / "露墨客服使用说明书.pdf";
  std::ofstream(manual) << "%PDF-1.4";
  auto answer = invoke_with_opener("open_user_manual", "{}");
  ASSERT_EQ(answer.exit_code, 0) << answer.err;
  EXPECT_EQ(answer.out, "\"已打开：" + manual.string() + "\"\n");
  EXPECT_EQ(opened(), "[" + manual.string() + "]\n");
}

TEST_F(OpenerCommandsTest, RecommendedProviderPageOpensOnlyForTheKnownProvider) {
  auto unknown = invoke_with_opener("open_recommended_provider_url", R"({"provider":"other"})");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "未知的推荐模型服务商\n");
  auto missing = invoke_with_opener("open_recommended_provider_url", "{}");
  EXPECT_EQ(missing.err,
            "invalid args `provider` for command `open_recommended_provider_url`: command "
            "open_recommended_provider_url missing required key provider\n");
  // This has to stand before the accepted call, whose argv file would remain in bin_. It shows
  // that neither refused call started the opener.
  EXPECT_FALSE(fs::exists(bin_ / "argv"));

  auto known = invoke_with_opener("open_recommended_provider_url", R"({"provider":"zavri"})");
  ASSERT_EQ(known.exit_code, 0) << known.err;
  EXPECT_EQ(known.out, "\"已打开Zavri 注册购买页\"\n");
  // The request carries just the provider name; the address comes from the program.
  EXPECT_EQ(opened(), "[https://zavri.com/register]\n");
}

TEST_F(OpenerCommandsTest, WebAddressesOpenInTheSystemBrowserAndNothingElseDoes) {
  // Two schemes other than http and https, an address without a host, and a host containing a
  // space: all four get the same error text.
  for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "http://", "https://a b.example"}) {
    auto answer = invoke_with_opener("open_web_address", std::string(R"({"address":")") + refused + "\"}");
    EXPECT_EQ(answer.exit_code, 1) << refused;
    EXPECT_EQ(answer.err, "无法打开链接：只能打开 http 或 https 网址\n") << refused;
  }
  EXPECT_FALSE(fs::exists(bin_ / "argv"));

  auto opened_now = invoke_with_opener("open_web_address", R"({"address":"https://rx.example.test/order?id=7"})");
  ASSERT_EQ(opened_now.exit_code, 0) << opened_now.err;
  EXPECT_EQ(opened_now.out, "\"已在系统浏览器打开链接\"\n");
  // The query string must arrive unchanged and as part of one single argument.
  EXPECT_EQ(opened(), "[https://rx.example.test/order?id=7]\n");
}

}  // namespace
}  // namespace lumora
