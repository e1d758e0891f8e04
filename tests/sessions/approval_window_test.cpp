// Approval windows and their list routes on a fake shell: the window a
// channel creates, the rules that restore an existing one, the login test,
// and the attempts that bring a window back to its review list.
#include "approvals/approval_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "fakes/fake_window_shell.h"
#include "stores/account_windows.h"
#include "support/temp_dir.h"

namespace lumora::sessions {
namespace {

using Journal = std::vector<std::string>;

// The JD target names the list page itself, while the Pinduoduo target is only the console root.
// The prescription list sits deeper, under /orders/medicine/, so the Pinduoduo cases need menu
// steps and a route rule that JD does without.
constexpr std::string_view kJdTarget = "https://rx.jd.com/rx/rxInfo_list.action";
constexpr std::string_view kPddTarget = "https://mms.pinduoduo.com/";

// Returns the entries written after the first `from`. The start is clamped to the journal's size,
// so a `from` past the end gives an empty journal instead of an iterator out of range.
Journal journal_from(const shell::FakeWindowShell& shell, std::size_t from) {
  Journal all = shell.journal();
  return Journal(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

// Opens a window in the fake as something else had built it, at `url`,
// keeping every page it is sent to unless `stuck`.
void open_existing(shell::FakeWindowShell& shell, std::string label, std::string url, bool visible = false,
                   bool stuck = false) {
  // The options go straight to the fake, so nothing that ensure_approval_window sets is present:
  // no title, sizes, profile folder or browser switches.
  shell::WindowOptions spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  spec.visible = visible;
  if (stuck) {
    // The handler holds its own copy of the first address, because it is called long after `spec`
    // is gone. It accepts that address alone, so a later navigation is asked for but the window
    // stays where it was.
    spec.navigation_handler = [first = spec.url](std::string_view address) { return address == first; };
  }
  // A fatal assertion leaves only this helper. The calling test carries on, so a failure here is
  // followed by others that stem from it.
  ASSERT_TRUE(shell.create(spec));
}

// The account id is fixed at "a1", so each request built here leads to the label
// platform-approval-a1-prescription whatever the platform. The profile id is a separate value and
// only decides the data folder.
approvals::ApprovalWindowRequest request(std::string platform, std::string target, bool show = false,
                              std::string profile_id = "profile-a1") {
  return approvals::ApprovalWindowRequest{.account_id = "a1",
                               .platform = std::move(platform),
                               .profile_id = std::move(profile_id),
                               .account_label = "药房号",
                               .target_url = std::move(target),
                               .show = show};
}

// Checks what a first call produces, from the options given to the shell to the folder on disk,
// and then runs the window's navigation handler on sample addresses to see where the window may
// go.
TEST(ApprovalWindowTest, ANewWindowIsHiddenOnItsTargetWithTheAccountsOrTaobaosOwnProfile) {
  struct Case {
    std::string platform;
    std::string target;
    std::filesystem::path profile;  // under the local data folder
    // Each address is paired with the answer the navigation handler must give for it.
    std::vector<std::pair<std::string, bool>> addresses;
  };
  const Case cases[] = {
      {"京东", std::string(kJdTarget), "webview2/accounts/profile-a1",
       {{"https://passport.jd.com/login", true}, {"https://img.360buyimg.com/x.png", true}, {"about:blank", true},
        {"http://rx.jd.com/", false}, {"https://mms.pinduoduo.com/", false}}},
      {"天猫", "https://myseller.taobao.com/home.htm/trade-platform/tp/sold", "webview2/approval/profile-a1",
       {{"https://login.taobao.com/", true}, {"https://work.aliwork.com/", true}, {"https://rx.jd.com/", false}}},
      {"拼多多", std::string(kPddTarget), "webview2/accounts/profile-a1",
       {{"https://mms.pinduoduo.com/orders", true}, {"https://yiyao.meituan.com/", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    // A new folder and shell for each case keep the exact journal and the folder check below free
    // of what an earlier case left behind.
    testing::TempDir home;
    shell::FakeWindowShell shell;
    auto label = approvals::ensure_approval_window(shell, home.path(), request(c.platform, c.target));
    ASSERT_TRUE(label) << label.error();
    EXPECT_EQ(*label, "platform-approval-a1-prescription");
    // The whole journal is compared, so this also shows that a new window is neither navigated
    // after creation nor asked for its address. Its target is already part of the create call.
    EXPECT_EQ(shell.journal(), (Journal{"create " + *label + " " + c.target, "hide " + *label}));
    EXPECT_FALSE(shell.is_visible(*label));
    auto spec = shell.spec(*label);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->title, "药房号 · 独立业务审批");
    EXPECT_EQ(std::vector<int>({spec->width, spec->height, spec->min_width, spec->min_height}),
              std::vector<int>({1320, 820, 920, 640}));
    // These switches stop Chromium from slowing timers and rendering in windows that are covered
    // or in the background. A hidden approval window needs that, as its page has to keep loading
    // while nobody looks at it.
    EXPECT_EQ(spec->browser_switches,
              std::vector<std::string>({"--disable-backgrounding-occluded-windows",
                                        "--disable-renderer-backgrounding", "--disable-background-timer-throttling"}));
    EXPECT_EQ(spec->profile_dir, home.path() / c.profile);
    // Naming the folder in the options is not enough; it must exist by the time the call returns.
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / c.profile));
    // An absent handler has to end the test here, since the loop below calls it.
    ASSERT_TRUE(spec->navigation_handler);
    for (const auto& [address, allowed] : c.addresses) {
      EXPECT_EQ(spec->navigation_handler(address), allowed) << address;
    }
  }

  // Opened by the seller, a new window is created shown and never hidden.
  testing::TempDir home;
  shell::FakeWindowShell shell;
  // With `show` set, the hide step is skipped altogether, so the journal holds the create entry
  // alone.
  auto label = approvals::ensure_approval_window(shell, home.path(), request("美团", "https://yiyao.meituan.com/main/frame", true));
  ASSERT_TRUE(label) << label.error();
  EXPECT_TRUE(shell.is_visible(*label));
  EXPECT_EQ(shell.journal(), (Journal{"create " + *label + " https://yiyao.meituan.com/main/frame"}));
}

// Characters outside the kept set are dropped, not replaced. "店铺-A_1/x" becomes "-A_1x", and its
// own hyphen after the prefix gives the double hyphen. An id with nothing left, such as "店铺",
// falls back to "account".
TEST(ApprovalWindowTest, ALabelKeepsOnlyTheSafeCharactersOfTheAccountId) {
  EXPECT_EQ(approvals::approval_window_label("店铺-A_1/x"), "platform-approval--A_1x-prescription");
  EXPECT_EQ(approvals::approval_window_label("店铺"), "platform-approval-account-prescription");
}

// Covers two kinds of failure: a request refused before anything is touched, and a shell call that
// fails on the way. An empty `failing_operation` marks the first kind.
TEST(ApprovalWindowTest, FailuresNameTheirStepAndStopThere) {
  struct Case {
    std::string name;
    approvals::ApprovalWindowRequest request;
    std::string failing_operation;
    std::string expected;
  };
  // In the hide case the window already exists when the error comes back, because creation comes
  // before hiding. A caller can therefore get an error and still have a window under that label.
  const Case cases[] = {
      {"xianyu", request("闲鱼", "https://www.goofish.com/"), "", "平台 闲鱼 暂不支持处方审批通道"},
      {"douyin", request("抖音", "https://fxg.jinritemai.com/"), "", "平台 抖音 暂不支持处方审批通道"},
      {"bad target", request("jd", "rx.jd.com/list"), "", "审批页面地址无效: "},
      // The Taobao folder is its own, but the profile id is checked all the same.
      {"bad taobao profile", request("taobao", "https://myseller.taobao.com/", false, "../p"), "",
       std::string(stores::kBadProfileIdText)},
      {"create", request("jd", std::string(kJdTarget)), "create", "创建独立审批窗口失败: boom"},
      {"hide", request("jd", std::string(kJdTarget)), "hide", "无法隐藏后台会话窗口: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    shell::FakeWindowShell shell;
    if (!c.failing_operation.empty()) shell.fail_operation(c.failing_operation, "boom");
    auto label = approvals::ensure_approval_window(shell, home.path(), c.request);
    ASSERT_FALSE(label);
    // Only the start is compared, because the text for an invalid target goes on with the reason
    // after the colon.
    EXPECT_TRUE(label.error().starts_with(c.expected)) << label.error();
    // A refused request must leave no trace: no shell call and no profile folder. This holds the
    // platform, target and profile id checks ahead of the first side effect.
    if (c.failing_operation.empty()) {
      EXPECT_TRUE(shell.journal().empty());
      EXPECT_FALSE(std::filesystem::exists(home.path() / "webview2"));
    }
  }
}

// Each case places a window at some address, calls ensure_approval_window for the same account,
// and compares every shell call that follows.
TEST(ApprovalWindowTest, AnExistingWindowIsSentBackShownOrHiddenByTheRestoreRules) {
  // The label must be the one ensure_approval_window derives from account "a1". With another label
  // it would find no window and create a new one, and the restore rules would not run.
  const std::string label = approvals::approval_window_label("a1");
  const std::string target(kJdTarget);
  struct Case {
    std::string name;
    bool show;
    std::string current;
    bool visible_before;
    Journal expected;  // after reading the address
    bool visible_after;
  };
  // In the background a window is sent back only from a blank or foreign page, and is hidden
  // unless it was visible. When opened, it is also sent back from other pages of the target's own
  // host: rx.jd.com/rx/detail?id=1 is reloaded, but passport.jd.com/login is kept so that a login
  // in progress is not lost. The last case has the target's host and path, yet its http scheme
  // puts it off the platform.
  const Case cases[] = {
      {"background: wandered off the platform", false, "https://shop.offlist-example.net/", false,
       {"navigate " + label + " " + target, "hide " + label}, false},
      {"background: blank page", false, "about:blank", false, {"navigate " + label + " " + target, "hide " + label},
       false},
      {"background: another page of the platform stays", false, "https://passport.jd.com/login", false,
       {"hide " + label}, false},
      {"background: a window the seller looks at stays visible", false, "https://rx.jd.com/rx/other", true, {},
       true},
      {"open: login page on another allowed host is kept", true, "https://passport.jd.com/login", false,
       {"show " + label, "centre " + label, "focus " + label}, true},
      {"open: another page of the target host is reloaded", true, "https://rx.jd.com/rx/detail?id=1", false,
       {"navigate " + label + " " + target, "show " + label, "centre " + label, "focus " + label}, true},
      {"open: off the platform is reloaded", true, "http://rx.jd.com/rx/rxInfo_list.action", false,
       {"navigate " + label + " " + target, "show " + label, "centre " + label, "focus " + label}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    shell::FakeWindowShell shell;
    open_existing(shell, label, c.current, c.visible_before);
    // Opening the window writes to the journal too, so the comparison starts after those entries.
    const std::size_t before = shell.journal().size();
    auto ensured = approvals::ensure_approval_window(shell, home.path(), request("jd", target, c.show));
    ASSERT_TRUE(ensured) << ensured.error();
    // The address is read first in each case, since the choice to navigate depends on it.
    Journal expected{"current_url " + label};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(journal_from(shell, before), expected);
    EXPECT_EQ(shell.is_visible(label), c.visible_after);
  }

  // An address that cannot be read sends the window back; each shown step
  // fails with its own text and ends the restore.
  struct Failure {
    std::string operation;
    std::string expected;
  };
  const Failure failures[] = {
      {"navigate", "恢复独立审批页面失败: boom"},
      {"show", "显示独立审批窗口失败: boom"},
      {"centre", "审批窗口居中失败: boom"},
      {"focus", "聚焦审批窗口失败: boom"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.operation);
    testing::TempDir home;
    shell::FakeWindowShell shell;
    open_existing(shell, label, "https://rx.jd.com/");
    // With the address unreadable, navigation is the first step in each failure case. The show,
    // centre and focus failures are thus reached only after the steps before them have succeeded.
    shell.fail_operation("current_url", "unreadable");
    shell.fail_operation(f.operation, "boom");
    auto ensured = approvals::ensure_approval_window(shell, home.path(), request("jd", target, true));
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error(), f.expected);
    // The fake records a call even when it is set to fail. The failing operation being the last
    // entry shows that no later step was tried.
    EXPECT_EQ(shell.journal().back().substr(0, f.operation.size()), f.operation);
  }
}

// Taobao channels (天猫, 千牛) are never pending, whatever their status. The others need both a
// logged-in status and a verified state, compared without regard to case: LOGGED_IN with
// UNVERIFIED is still pending, and so is EXPIRED with VERIFIED.
TEST(ApprovalWindowTest, OnlyAConfirmedLoginOrTaobaoSkipsTheLoginStep) {
  struct Case {
    std::string platform;
    std::string login_status;
    std::string verification_state;
    bool pending;
  };
  const Case cases[] = {
      {"jd", "LOGGED_IN", "VERIFIED", false},     {"美团", "logged_in", "verified", false},
      {"jd", "LOGGED_IN", "UNVERIFIED", true},    {"pinduoduo", "EXPIRED", "VERIFIED", true},
      {"天猫", "LOGGED_OUT", "UNVERIFIED", false}, {"千牛", "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(approvals::approval_channel_login_pending(c.platform, c.login_status, c.verification_state), c.pending)
        << c.platform << " " << c.login_status << " " << c.verification_state;
  }
}

// The answer is false, meaning the window must not be sent back, only when the target is the
// Pinduoduo console root and the current page lies under /orders on that same host. Case is
// ignored in both host and path.
TEST(ApprovalWindowTest, OnlyAPinduoduoConsolePageKeepsItsRoute) {
  struct Case {
    std::string current;
    std::string target;
    bool allowed;
  };
  // The console's login and chat pages may be sent back although they share the target's host.
  // With /home as the target, /orders loses its protection, and a target that is not an address
  // also gives true.
  const Case cases[] = {
      {"https://mms.pinduoduo.com/orders/medicine/list", std::string(kPddTarget), false},
      {"https://MMS.pinduoduo.com/Orders", std::string(kPddTarget), false},
      {"https://mms.pinduoduo.com/", std::string(kPddTarget), true},
      {"https://mms.pinduoduo.com/chat-merchant/index", std::string(kPddTarget), true},
      {"https://mms.pinduoduo.com/login/", std::string(kPddTarget), true},
      {"https://other.pinduoduo.com/orders", std::string(kPddTarget), true},
      {"https://mms.pinduoduo.com/orders", "https://mms.pinduoduo.com/home", true},
      {"https://rx.jd.com/rx/other", std::string(kJdTarget), true},
      {"https://mms.pinduoduo.com/orders", "not an address", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(approvals::approval_route_retry_allowed(c.current, c.target), c.allowed) << c.current << " -> " << c.target;
  }
}

// A fake page for the route loop: answers the readiness and the
// route-progress scripts from lists (the last answer repeats) and counts
// them.
struct ScriptedList {
  // Both lists need at least one answer, even where a test expects the script never to run.
  std::vector<shell::EvaluateResult> readiness;
  std::vector<shell::EvaluateResult> progress;
  int readiness_runs = 0;
  int progress_runs = 0;

  // The evaluator keeps a pointer to this object, so the object must stay alive and in place for
  // as long as the shell runs scripts.
  void attach(shell::FakeWindowShell& shell) {
    shell.set_evaluator([this](std::string_view, std::string_view script) -> shell::EvaluateResult {
      // The scripts are told apart by a function name in their text. If either name changes in the
      // page scripts, the calls fall through to the null answer and the counters stay at zero.
      if (script.find("approvalListRouteProgress") != std::string_view::npos) {
        return next(progress, progress_runs);
      }
      if (script.find("approvalListReadiness") != std::string_view::npos) return next(readiness, readiness_runs);
      return json::Value();
    });
  }

  static shell::EvaluateResult next(const std::vector<shell::EvaluateResult>& answers, int& runs) {
    // The index stops at the last entry: with three answers, runs 0, 1 and 2 read them in turn and
    // run 3 reads the third again. An empty list would make size() - 1 wrap around and the read go
    // out of range.
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(runs), answers.size() - 1);
    ++runs;
    return answers[at];
  }
};

// The parse result is used unchecked, so the text must be valid JSON. "null" is valid and stands
// for a page that returned nothing useful.
shell::EvaluateResult answer(std::string_view json_text) { return *json::parse(json_text); }

// Filters the whole journal, not just its latest part. Opening a window is recorded as "create",
// so it does not count as a navigation.
std::vector<std::string> navigations(const shell::FakeWindowShell& shell) {
  std::vector<std::string> found;
  for (const auto& entry : shell.journal()) {
    if (entry.starts_with("navigate ")) found.push_back(entry);
  }
  return found;
}

// The window sits on the route but never becomes ready, so each case uses up all the attempts.
// What differs is the status that ends up in the error text.
TEST(ApprovalListRouteTest, SixteenAttemptsEndWithTheLastStatus) {
  const std::string label = approvals::approval_window_label("a1");
  const std::string timed_out = "审批列表恢复超时: ";
  struct Case {
    std::string name;
    std::vector<shell::EvaluateResult> readiness;
    std::vector<shell::EvaluateResult> progress;
    std::string status;
  };
  // A successful menu step replaces the page's reason, but a failed one does not: "page_loading"
  // survives PINDUODUO_PRESCRIPTION_MENU_NOT_FOUND. When routeMatches is false, a reported step is
  // ignored and the page's reason stands. A script timeout becomes the status and does not end the
  // loop early.
  const Case cases[] = {
      {"no answer", {answer("null")}, {answer("null")}, "list_not_ready"},
      {"the page's reason",
       {answer(R"({"ready":false,"routeMatches":true,"reason":"page_loading"})")},
       {answer(R"({"progressed":false,"reason":"PINDUODUO_PRESCRIPTION_MENU_NOT_FOUND"})")},
       "page_loading"},
      {"a menu step",
       {answer(R"({"ready":false,"routeMatches":true,"reason":"list_marker_not_found"})")},
       {answer(R"({"progressed":true,"step":"发货管理"})")},
       "menu_step:发货管理"},
      {"a menu step without its name",
       {answer(R"({"ready":false,"routeMatches":true})")},
       {answer(R"({"progressed":true})")},
       "menu_step"},
      {"no menu step off the page's route",
       {answer(R"({"ready":false,"routeMatches":false,"reason":"route_not_ready"})")},
       {answer(R"({"progressed":true,"step":"发货管理"})")},
       "route_not_ready"},
      {"a script that times out",
       {shell::EvaluateResult(std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "late"}))},
       {answer("null")},
       "平台页面适配器等待结果超时"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::FakeWindowShell shell;
    open_existing(shell, label, "https://mms.pinduoduo.com/orders/medicine/list");
    ScriptedList page{c.readiness, c.progress};
    page.attach(shell);
    int pauses = 0;
    // The opening status "navigation_started" shows up in none of the errors, because each attempt
    // writes its own status over it, even when the page answers null.
    auto advanced = approvals::advance_approval_list_route(shell, label, kPddTarget, "navigation_started",
                                                [&](std::chrono::milliseconds pause) {
                                                  // The passed function stands in for the real wait.
                                                  // Sixteen pauses of 500 ms would otherwise add eight
                                                  // seconds to each case.
                                                  EXPECT_EQ(pause, std::chrono::milliseconds(500));
                                                  ++pauses;
                                                });
    ASSERT_FALSE(advanced);
    EXPECT_EQ(advanced.error(), timed_out + c.status);
    EXPECT_EQ(page.readiness_runs, 16);
    // As many pauses as attempts means that the last failed attempt also waits before the timeout
    // is reported.
    EXPECT_EQ(pauses, 16);
    // A page on the list route is never navigated.
    EXPECT_TRUE(navigations(shell).empty());
  }
}

// Follows a window that never reaches the list's address, and then two shells whose calls fail.
// Sending the window back is spaced out so that a slow page gets several attempts to load before
// it is navigated again.
TEST(ApprovalListRouteTest, AWindowOffTheRouteIsSentBackAtTheSixthAndEleventhAttemptOnly) {
  const std::string label = approvals::approval_window_label("a1");
  shell::FakeWindowShell shell;
  // The page refuses to leave: every attempt sees it off the route.
  open_existing(shell, label, "https://rx.jd.com/rx/other.action", false, true);
  // The page would report ready if it were asked. The zero readiness runs checked below therefore
  // prove that the address is tested before any script runs.
  ScriptedList page{{answer(R"({"ready":true})")}, {answer("null")}};
  page.attach(shell);
  std::vector<std::size_t> navigations_at;
  auto advanced = approvals::advance_approval_list_route(shell, label, kJdTarget, "navigation_started",
                                              [&](std::chrono::milliseconds) {
                                                navigations_at.push_back(navigations(shell).size());
                                              });
  ASSERT_FALSE(advanced);
  EXPECT_EQ(advanced.error(), "审批列表恢复超时: route_retry");
  EXPECT_EQ(page.readiness_runs, 0);
  EXPECT_EQ(navigations(shell), (Journal{"navigate " + label + " " + std::string(kJdTarget),
                                         "navigate " + label + " " + std::string(kJdTarget)}));
  // Counted after each attempt: the first navigation in attempt 5, the
  // second in attempt 10.
  ASSERT_EQ(navigations_at.size(), 16u);
  // Positions count from zero, so entry 5 belongs to the sixth attempt and entry 10 to the
  // eleventh. The count still being 2 at entry 15 shows that the sixteenth attempt does not
  // navigate, when no attempt would be left to see the result.
  EXPECT_EQ(navigations_at[4], 0u);
  EXPECT_EQ(navigations_at[5], 1u);
  EXPECT_EQ(navigations_at[9], 1u);
  EXPECT_EQ(navigations_at[10], 2u);
  EXPECT_EQ(navigations_at[15], 2u);

  // A window that refuses the navigation ends the route at once.
  shell::FakeWindowShell refusing;
  open_existing(refusing, label, "https://rx.jd.com/rx/other.action");
  refusing.fail_operation("navigate", "boom");
  int pauses = 0;
  advanced = approvals::advance_approval_list_route(refusing, label, kJdTarget, "s", [&](std::chrono::milliseconds) { ++pauses; });
  ASSERT_FALSE(advanced);
  EXPECT_EQ(advanced.error(), "重试恢复审批列表失败: boom");
  // Attempts 0 to 4 each pause once. The navigation then fails in attempt 5 before its pause, so
  // the count stays at five.
  EXPECT_EQ(pauses, 5);

  shell::FakeWindowShell unreadable;
  open_existing(unreadable, label, "https://rx.jd.com/");
  // Unlike ensure_approval_window, which answers an unreadable address by navigating, the route
  // loop gives up with an error of its own.
  unreadable.fail_operation("current_url", "gone");
  advanced = approvals::advance_approval_list_route(unreadable, label, kJdTarget, "s", [](std::chrono::milliseconds) {});
  ASSERT_FALSE(advanced);
  EXPECT_EQ(advanced.error(), "无法读取审批列表地址: gone");
}

// Traces a full success: two attempts find no list and each click one menu entry, and the third
// finds the list ready.
TEST(ApprovalListRouteTest, MenuStepsLeadToTheReadyList) {
  const std::string label = approvals::approval_window_label("a1");
  shell::FakeWindowShell shell;
  open_existing(shell, label, "https://mms.pinduoduo.com/");
  // routeMatches has to be true here, since a menu step counts only on a page that matches the
  // route.
  const auto not_ready = answer(R"({"ready":false,"routeMatches":true,"reason":"list_marker_not_found"})");
  ScriptedList page{{not_ready, not_ready, answer(R"({"ready":true,"routeMatches":true})")},
                    {answer(R"({"progressed":true,"step":"发货管理"})"),
                     answer(R"({"progressed":true,"step":"处方单管理"})")}};
  page.attach(shell);
  int pauses = 0;
  auto advanced = approvals::advance_approval_list_route(shell, label, kPddTarget, "navigation_started",
                                              [&](std::chrono::milliseconds) { ++pauses; });
  ASSERT_TRUE(advanced) << advanced.error();
  EXPECT_EQ(page.readiness_runs, 3);
  EXPECT_EQ(page.progress_runs, 2);
  // One pause fewer than readiness runs: success returns at once, without waiting again.
  EXPECT_EQ(pauses, 2);
}

TEST(ApprovalListRouteTest, RefreshKeepsAPinduoduoPrescriptionPageAndReloadsEveryOtherPage) {
  const std::string label = approvals::approval_window_label("a1");
  // The list is ready on the first question, so the only navigations recorded are those made by
  // the refresh itself.
  const auto ready = answer(R"({"ready":true,"routeMatches":true})");
  const auto no_pause = [](std::chrono::milliseconds) {};
  struct Case {
    std::string current;
    std::string target;
    Journal navigations;
  };
  // The Pinduoduo detail page is kept because reloading the console root would lose the place
  // reached through the menu. JD's target leads straight to its list, so even a window already on
  // that list, at page 2, is loaded again.
  const Case cases[] = {
      {"https://mms.pinduoduo.com/orders/medicine/detail?sn=1", std::string(kPddTarget), {}},
      {"https://mms.pinduoduo.com/chat-merchant/", std::string(kPddTarget),
       {"navigate " + label + " " + std::string(kPddTarget)}},
      {"https://rx.jd.com/rx/rxInfo_list.action?page=2", std::string(kJdTarget),
       {"navigate " + label + " " + std::string(kJdTarget)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    shell::FakeWindowShell shell;
    open_existing(shell, label, c.current);
    ScriptedList page{{ready}, {answer("null")}};
    page.attach(shell);
    auto refreshed = approvals::refresh_approval_list(shell, label, c.target, no_pause);
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ(navigations(shell), c.navigations);
  }

  shell::FakeWindowShell shell;
  open_existing(shell, label, "https://rx.jd.com/");
  // A relative path is refused before the window is navigated. The same shell then serves for the
  // failing navigation below.
  auto refreshed = approvals::refresh_approval_list(shell, label, "/rx/list", no_pause);
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(refreshed.error().starts_with("审批列表地址无效: ")) << refreshed.error();
  shell.fail_operation("navigate", "boom");
  refreshed = approvals::refresh_approval_list(shell, label, kJdTarget, no_pause);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), "刷新待审核列表失败: boom");
}

// Restoring has three stages, checked in order: the address is validated, the window is navigated,
// and only then does the wait for the list begin.
TEST(ApprovalListRouteTest, RestoreLoadsTheListThenWaitsForIt) {
  const std::string label = approvals::approval_window_label("a1");
  const auto no_pause = [](std::chrono::milliseconds) {};

  for (std::string_view bad : {std::string_view(""), std::string_view("/rx/rxInfo_list.action")}) {
    shell::FakeWindowShell shell;
    open_existing(shell, label, "https://rx.jd.com/");
    const std::size_t before = shell.journal().size();
    auto restored = approvals::restore_approval_list(shell, label, bad, no_pause);
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().starts_with("审批列表地址无效: ")) << restored.error();
    // The text must be longer than its prefix, so that a reason always follows the colon.
    EXPECT_GT(restored.error().size(), std::string_view("审批列表地址无效: ").size());
    EXPECT_EQ(shell.journal().size(), before) << "the window is not touched";
  }

  shell::FakeWindowShell refusing;
  open_existing(refusing, label, "https://rx.jd.com/");
  refusing.fail_operation("navigate", "boom");
  // This page would report ready at once, so zero readiness runs show that a refused navigation
  // ends the restore before any waiting.
  ScriptedList never{{answer(R"({"ready":true})")}, {answer("null")}};
  never.attach(refusing);
  auto restored = approvals::restore_approval_list(refusing, label, kJdTarget, no_pause);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "恢复待审核列表失败: boom");
  EXPECT_EQ(never.readiness_runs, 0);

  shell::FakeWindowShell shell;
  // ensure_approval_window would keep this login page, as it is on another allowed host. Restoring
  // navigates away from it regardless.
  open_existing(shell, label, "https://passport.jd.com/login");
  ScriptedList page{{answer(R"({"ready":true})")}, {answer("null")}};
  page.attach(shell);
  restored = approvals::restore_approval_list(shell, label, kJdTarget, no_pause);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(navigations(shell), (Journal{"navigate " + label + " " + std::string(kJdTarget)}));
  // After the navigation the fake reports the target as its address, so the first attempt is
  // already on the route and a single ready answer ends the wait.
  EXPECT_EQ(page.readiness_runs, 1);
}

}  // namespace
}  // namespace lumora::sessions
