// Starting Chromium: its command line, its profile folder, the route
// patterns of interception, and a browser's death with the thread that
// started it.
#include "shell/browser_process.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "shell/app_browser_switches.h"
#include "shell/page_hooks.h"
#include "support/temp_dir.h"

namespace lumora::shell {
namespace {

using namespace std::chrono_literals;

// Checks how the command line of a browser is put together and what becomes of a started one. Most
// tests fill a BrowserLaunch, hand it to browser_arguments and search the returned list, so no
// process runs; BrowserProcess::launch is called in the thread test alone. The helper compares
// whole arguments, so a switch carrying another value counts as absent. The tests share no state,
// and those that touch the disk do so inside a TempDir of their own.
bool has(const std::vector<std::string>& arguments, std::string_view wanted) {
  return std::ranges::find(arguments, wanted) != arguments.end();
}

TEST(BrowserArgumentsTest, FollowRootHeadlessAndPortChoices) {
  BrowserLaunch launch;
  launch.chromium_path = "/opt/chromium";
  launch.profile_dir = "/data/profiles/main";
  launch.extra_switches = {"--disable-renderer-backgrounding"};

  // The second argument tells whether the shell runs as root. The headless choice was left alone,
  // so the checks below also pin its default, which is on.
  auto headless = browser_arguments(launch, false);
  ASSERT_TRUE(headless) << headless.error();
  EXPECT_EQ(headless->front(), "/opt/chromium");
  for (auto wanted : {"--remote-debugging-pipe", "--user-data-dir=/data/profiles/main", "--no-first-run",
                      "--disable-background-networking", "--disable-component-update", "--disable-sync",
                      "--disable-default-apps", "--lang=zh-CN", "--headless=new", "--disable-renderer-backgrounding"})
    EXPECT_TRUE(has(*headless, wanted)) << wanted;
  EXPECT_FALSE(has(*headless, "--no-sandbox"));
  EXPECT_FALSE(has(*headless, "--ozone-platform=x11"));
  EXPECT_FALSE(has(*headless, "--remote-debugging-port=0"));

  // Both choices flip on the same launch: --ozone-platform=x11 must replace --headless=new rather
  // than join it. Port 0 lets Chromium pick a free port itself.
  launch.headless = false;
  launch.debugging_port = true;
  auto as_root = browser_arguments(launch, true);
  ASSERT_TRUE(as_root) << as_root.error();
  EXPECT_TRUE(has(*as_root, "--no-sandbox"));
  EXPECT_TRUE(has(*as_root, "--ozone-platform=x11"));
  EXPECT_FALSE(has(*as_root, "--headless=new"));
  EXPECT_TRUE(has(*as_root, "--remote-debugging-port=0"));
}

TEST(BrowserArgumentsTest, FeatureListsOfShellAndCallerAreJoined) {
  // Returns whole switches in their order, so a second feature switch left beside the joined one
  // shows up as an extra element and fails the comparison. Chromium keeps just the last value of a
  // repeated switch, which would drop the shell's own list.
  auto only_starting = [](const std::vector<std::string>& arguments, std::string_view prefix) {
    std::vector<std::string> found;
    for (const auto& argument : arguments)
      if (argument.starts_with(prefix)) found.push_back(argument);
    return found;
  };
  const std::string shell_list = "--disable-features=" + std::string(kDisabledFeatures);
  const std::string shell_enabled = "--enable-features=" + std::string(kEnabledFeatures);
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> disabled;  // every --disable-features switch, in order
    std::vector<std::string> enabled;
  };
  // In the second case A and C come from two separate switches and are appended to the shell's
  // list as ",A,C", while B goes to the enabled list alone. The third shows that an empty list
  // adds no stray comma.
  const Case cases[] = {
      {{}, {shell_list}, {shell_enabled}},
      {{"--disable-features=A", "--enable-features=B", "--disable-features=C"},
       {shell_list + ",A,C"},
       {shell_enabled + ",B"}},
      {{"--disable-features="}, {shell_list}, {shell_enabled}},
      {{std::begin(kAppBrowserSwitches), std::end(kAppBrowserSwitches)},
       {shell_list + ",IsolateOrigins,site-per-process,PartitionAllocLargeThreadCacheSize,"
                     "PartitionAllocLargeEmptySlotSpanRing"},
       {shell_enabled}},
  };
  for (const auto& c : cases) {
    BrowserLaunch launch;
    launch.profile_dir = "/p";
    launch.extra_switches = c.extra;
    auto arguments = browser_arguments(launch, false);
    ASSERT_TRUE(arguments) << arguments.error();
    EXPECT_EQ(only_starting(*arguments, "--disable-features"), c.disabled);
    EXPECT_EQ(only_starting(*arguments, "--enable-features"), c.enabled);
    // This switch shares the --disable- beginning but is no feature list, so the joining must
    // leave it in place.
    EXPECT_TRUE(has(*arguments, "--disable-extensions"));
  }
}

// The main window's browser keeps its GPU process only where a render node
// can be opened as the GPU process opens it: read and write.
TEST(BrowserArgumentsTest, MainBrowserGoesWithoutTheGpuUnlessARenderNodeOpens) {
  // A folder stands in for a node that exists but refuses writing: opening a directory for writing
  // fails even for root, whom permission bits would not stop.
  enum class Entry { kFile, kFolder, kDanglingLink };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Entry>> entries;  // none at all: no folder
    bool usable;
  };
  const std::vector<Case> cases = {
      {"no folder", {}, false},
      {"only a card node", {{"card0", Entry::kFile}}, false},
      {"a render node that cannot be opened for writing", {{"renderD128", Entry::kFolder}}, false},
      {"a dangling render node", {{"renderD128", Entry::kDanglingLink}}, false},
      {"an openable render node", {{"card0", Entry::kFile}, {"renderD128", Entry::kFile}}, true},
      {"a second node that opens", {{"renderD128", Entry::kFolder}, {"renderD129", Entry::kFile}}, true},
  };
  for (const auto& c : cases) {
    testing::TempDir temp;
    auto dri = temp / "dri";
    if (!c.entries.empty()) std::filesystem::create_directory(dri);
    for (const auto& [name, entry] : c.entries) {
      if (entry == Entry::kFile) std::ofstream(dri / name) << "";
      if (entry == Entry::kFolder) std::filesystem::create_directory(dri / name);
      // Nothing creates "gone", so the entry is listed in the folder but cannot be opened.
      if (entry == Entry::kDanglingLink) std::filesystem::create_symlink(temp / "gone", dri / name);
    }
    EXPECT_EQ(has_usable_render_node(dri), c.usable) << c.what;
    auto switches = app_browser_switches(dri);
    EXPECT_EQ(has(switches, "--disable-gpu"), !c.usable) << c.what;
    // Everything else the window is started with stays as it is.
    std::erase(switches, std::string("--disable-gpu"));
    // With a usable node nothing was erased, so the list has to equal kAppBrowserSwitches in
    // content and order from the start.
    EXPECT_EQ(switches, std::vector<std::string>(std::begin(kAppBrowserSwitches), std::end(kAppBrowserSwitches)))
        << c.what;
  }
}

TEST(BrowserArgumentsTest, RefuseSwitchesThatAreNoneOrThatTheShellOwns) {
  // The first three are no switches at all: no dashes, a single dash, and dashes without a name.
  // The others would override the profile or the debugging choices made through BrowserLaunch.
  for (const char* bad : {"https://example.com", "-x", "--", "--user-data-dir=/tmp/elsewhere",
                          "--remote-debugging-port=6799", "--remote-debugging-address=0.0.0.0"}) {
    BrowserLaunch launch;
    // A launch without a profile is refused too, as the last check shows, so one is set here to
    // make the bad switch the sole reason for refusal.
    launch.profile_dir = "/p";
    launch.extra_switches = {bad};
    EXPECT_FALSE(browser_arguments(launch, false)) << bad;
  }
  EXPECT_FALSE(browser_arguments(BrowserLaunch{}, false));  // no profile
}

TEST(BrowserProcessTest, ProfileFoldersAreCreatedPrivate) {
  testing::TempDir home;
  ASSERT_TRUE(create_profile_folder(home / "webview2" / "accounts" / "a"));
  // One call made all three levels, and the parents need the same owner-only mode as the leaf.
  for (auto folder : {"webview2", "webview2/accounts", "webview2/accounts/a"}) {
    struct stat info {};
    ASSERT_EQ(::stat((home / folder).c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  ASSERT_TRUE(create_profile_folder(home / "webview2" / "accounts" / "a"));  // again: fine
  { std::ofstream(home / "file") << "x"; }
  EXPECT_FALSE(create_profile_folder(home / "file"));
}

TEST(BrowserProcessTest, AMissingProgramIsAnErrorAndABrowserDiesWithItsThread) {
  testing::TempDir home;
  BrowserLaunch missing;
  missing.chromium_path = home / "no-such-browser";
  missing.profile_dir = home / "p1";
  auto failed = BrowserProcess::launch(missing);
  ASSERT_FALSE(failed);
  // The missing program has to surface as an error from launch itself, here the system's "file or
  // folder does not exist" in Chinese.
  EXPECT_NE(failed.error().find("文件或文件夹不存在"), std::string::npos) << failed.error();

  BrowserLaunch launch;
  launch.profile_dir = home / "p2";
  std::unique_ptr<BrowserProcess> process;
  // The starting thread ends as soon as the launch is done, while the BrowserProcess object lives
  // on in the test. The exit awaited below therefore comes from the thread's end and not from the
  // object's destruction.
  std::thread([&] {
    auto started = BrowserProcess::launch(launch);
    ASSERT_TRUE(started) << started.error();
    process = std::move(*started);
  }).join();
  // A failed ASSERT inside the lambda leaves just the lambda, so the test checks again before
  // using the pointer.
  ASSERT_TRUE(process);
  EXPECT_TRUE(process->wait_exit(5s));
}

TEST(UrlPatternTest, MatchesWildcardsAndEscapes) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // A pattern has to cover the whole address: "*.png" fails on "b.png?x" because of the two
  // characters left over. A star may match nothing, a question mark stands for exactly one
  // character, and a backslash (doubled in C++ source) makes the next character literal. "*a*b*c"
  // fails on "xxaxxcxxb" because no c follows the b.
  const Case cases[] = {
      {"*", "", true},
      {"*", "http://a/", true},
      {"http://app.localhost/*", "http://app.localhost/", true},
      {"http://app.localhost/*", "http://app.localhost/assets/index.js?v=1", true},
      {"http://app.localhost/*", "http://app.localhost.evil.com/", false},
      {"http://app.localhost/*", "https://app.localhost/", false},
      {"*.png", "http://a/b.png", true},
      {"*.png", "http://a/b.png?x", false},
      {"http://?/*", "http://a/x", true},
      {"http://?/*", "http://ab/x", false},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxcxxb", false},
      {"http://x/\\*", "http://x/*", true},
      {"http://x/\\*", "http://x/y", false},
      {"http://x/\\?", "http://x/?", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.matches) << c.pattern << " ~ " << c.url;
}

}  // namespace
}  // namespace lumora::shell
