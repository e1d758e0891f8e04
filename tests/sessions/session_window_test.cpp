// Session windows on a fake shell: their properties and policy, settling on
// the workbench, and the restore of the first background cycle.
#include "sessions/session_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_window_shell.h"
#include "sessions/session_window_restore.h"
#include "stores/account_windows.h"
#include "stores/session_window_label.h"
#include "support/schema_database.h"
#include "support/temp_dir.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using Journal = std::vector<std::string>;

constexpr std::string_view kMeituanWorkbench = "https://yiyao.meituan.com/im?poi=1234567";

// The entries the fake journalled after the first `from`.
Journal journal_from(const shell::FakeWindowShell& shell, std::size_t from) {
  Journal all = shell.journal();
  return Journal(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

// Opens a window in the fake as something else had built it, at `url`.
void open_existing(shell::FakeWindowShell& shell, std::string label, std::string url, bool visible = false) {
  shell::WindowOptions spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  spec.visible = visible;
  ASSERT_TRUE(shell.create(spec));
}

TEST(SessionWindowTest, SpecIsAHiddenAccountWindowOnItsPlatformsPages) {
  const auto strategy = stores::platform_login_strategy("美团");
  const auto gate = std::make_shared<CallGate>();
  const auto spec =
      session_window_options("platform-login-m1", "美团药店", strategy, "/profiles/m1", kMeituanWorkbench, gate);
  EXPECT_EQ(spec.label, "platform-login-m1");
  EXPECT_EQ(spec.url, kMeituanWorkbench);
  EXPECT_EQ(spec.title, "美团药店 · 后台登录会话");
  EXPECT_EQ(std::vector<int>({spec.width, spec.height, spec.min_width, spec.min_height}),
            std::vector<int>({1120, 760, 860, 600}));
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.centred);
  EXPECT_EQ(spec.profile_dir, "/profiles/m1");
  EXPECT_EQ(spec.browser_switches,
            std::vector<std::string>({"--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
                                      "--disable-background-timer-throttling"}));
  ASSERT_TRUE(spec.navigation_handler);
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://yiyao.meituan.com/im", true},          {"https://www.dianping.com/", true},
      {"https://E.WAIMAI.MEITUAN.COM/x", true},        {"http://yiyao.meituan.com/im", false},
      {"about:blank", false},                          {"https://evilmeituan.com/", false},
      {"https://mms.pinduoduo.com/chat-merchant/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spec.navigation_handler(c.url), c.allowed) << c.url;
    EXPECT_EQ(session_navigation_allowed(strategy.allowed_domains, c.url), c.allowed) << c.url;
  }
  // Once its owner closed the gate, the window's policy does nothing and
  // refuses everything.
  gate->close();
  EXPECT_FALSE(spec.navigation_handler("https://yiyao.meituan.com/im"));
}

TEST(SessionWindowTest, HideFailureNamesTheWindowStep) {
  shell::FakeWindowShell shell;
  open_existing(shell, "w", "about:blank", true);
  ASSERT_TRUE(hide_session_window(shell, "w"));
  EXPECT_FALSE(shell.is_visible("w"));
  shell.fail_operation("hide", "gone");
  auto hidden = hide_session_window(shell, "w");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "无法隐藏后台会话窗口: gone");
}

// A window that shows `pages[i]` at look i (the last one from then on);
// the pause moves it on without waiting.
struct ScriptedWindow {
  shell::FakeWindowShell shell;
  std::vector<std::string> pages;
  int pauses = 0;
  std::set<std::size_t> moves;  // journal entries of the pause's own navigations

  ScriptedWindow(std::vector<std::string> shown) : pages(std::move(shown)) { open_existing(shell, "w", pages[0]); }

  Result<bool> settle(std::string_view workbench) {
    return settle_on_workbench(shell, "w", workbench, [this](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, 1s);
      ++pauses;
      const std::size_t next = std::min<std::size_t>(static_cast<std::size_t>(pauses), pages.size() - 1);
      moves.insert(shell.journal().size());
      (void)shell.navigate("w", pages[next]);  // the page moving by itself
    });
  }

  // The looks (from 0) at which settle_on_workbench navigated itself.
  std::vector<int> retries() const {
    std::vector<int> looks;
    int look = -1;
    const Journal journal = shell.journal();
    for (std::size_t i = 0; i < journal.size(); ++i) {
      if (journal[i].starts_with("current_url ")) ++look;
      if (journal[i].starts_with("navigate ") && !moves.contains(i)) looks.push_back(look);
    }
    return looks;
  }
};

TEST(SessionWindowTest, SettleWatchesTwelveLooksAndRetriesMeituanLandingPages) {
  {  // already there: no pause at all
    ScriptedWindow window({std::string(kMeituanWorkbench)});
    EXPECT_EQ(window.settle(kMeituanWorkbench), true);
    EXPECT_EQ(window.pauses, 0);
  }
  {  // arrives at the third look
    ScriptedWindow window({"https://yiyao.meituan.com/", "https://yiyao.meituan.com/",
                           std::string(kMeituanWorkbench)});
    EXPECT_EQ(window.settle(kMeituanWorkbench), true);
    EXPECT_EQ(window.pauses, 2);
  }
  {  // stuck on the pharmacy landing page: retried at the 4th and 8th looks
    ScriptedWindow window({"https://yiyao.meituan.com/main"});
    EXPECT_EQ(window.settle(kMeituanWorkbench), false);
    EXPECT_EQ(window.pauses, 12);
    EXPECT_EQ(window.retries(), std::vector<int>({3, 7}));
  }
  {  // stuck elsewhere, or on the Meituan "/im" of another shop: never retried
    for (std::string page : {"https://e.waimai.meituan.com/home", "https://yiyao.meituan.com/im?poi=9"}) {
      ScriptedWindow window({page});
      EXPECT_EQ(window.settle(kMeituanWorkbench), false);
      EXPECT_TRUE(window.retries().empty()) << page;
    }
  }
  {  // a Pinduoduo window is never retried
    ScriptedWindow window({"https://mms.pinduoduo.com/home"});
    EXPECT_EQ(window.settle("https://mms.pinduoduo.com/chat-merchant/"), false);
    EXPECT_TRUE(window.retries().empty());
  }
}

TEST(SessionWindowTest, SettleFailuresNameTheirStep) {
  ScriptedWindow unreadable({"https://yiyao.meituan.com/main"});
  unreadable.shell.fail_operation("current_url", "no target");
  auto read = unreadable.settle(kMeituanWorkbench);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "无法读取客服工作台地址: no target");

  shell::FakeWindowShell shell;
  open_existing(shell, "w", "https://yiyao.meituan.com/main");
  shell.fail_operation("navigate", "refused");
  auto retried = settle_on_workbench(shell, "w", kMeituanWorkbench, [](std::chrono::milliseconds) {});
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error(), "无法重试进入美团客服工作台: refused");
}

// The restore over a real database (for the label check) and a real
// profile root, on the fake shell; pauses do not wait.
class SessionWindowRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.exec(
        "INSERT INTO stores (id, platform, name, running, created_at, updated_at) "
        "VALUES ('s1', '美团', '店', 1, 't0', 't0')");
  }

  conversations::ReconnectCandidate add(std::string id, std::string platform, std::string account_ref = "",
                         std::string created_at = "t1") {
    conversations::ReconnectCandidate account{.account_id = std::move(id),
                               .platform = std::move(platform),
                               .account_label = "标签",
                               .store_id = "s1",
                               .store_name = "店",
                               .profile_id = "",
                               .account_ref = std::move(account_ref)};
    account.profile_id = "profile-" + stores::window_label_part(account.account_id) + std::to_string(++profiles_);
    const db::SqlValue params[] = {account.account_id, account.platform, account.account_label, account.account_ref,
                                   account.profile_id, created_at};
    db_.exec(
        "INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, "
        "created_at, updated_at) VALUES (?1, 's1', ?2, ?3, ?4, ?5, ?6, ?6)",
        params);
    return account;
  }

  Status restore(const conversations::ReconnectCandidate& account) { return restore(account, home_.path()); }
  Status restore(const conversations::ReconnectCandidate& account, const std::filesystem::path& profile_root) {
    return restore_session_window(shell_, db_.connection(), account, profile_root, gate_,
                                  [this](std::chrono::milliseconds) { ++pauses_; });
  }

  Journal journal_after(std::size_t from) const { return journal_from(shell_, from); }

  testing::SchemaDatabase db_;
  testing::TempDir home_;
  shell::FakeWindowShell shell_;
  const std::shared_ptr<CallGate> gate_ = std::make_shared<CallGate>();
  int pauses_ = 0;
  int profiles_ = 0;
};

TEST_F(SessionWindowRestoreTest, MissingWindowIsCreatedHiddenOnItsFirstPage) {
  struct Case {
    std::string platform;
    std::string account_ref;
    std::string first_page;
  };
  const Case cases[] = {
      {"美团", " 1234567 ", std::string(kMeituanWorkbench)},
      {"美团", "", "https://e.waimai.meituan.com/new_fe/login_gw#/login"},  // no workbench: the login page
      {"拼多多", "", "https://mms.pinduoduo.com/chat-merchant/"},
      {"闲鱼", "", "https://www.goofish.com/im"},
      {"抖音小店", "", "https://fxg.jinritemai.com/login/common"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto account = add("acct-" + std::to_string(++n), c.platform, c.account_ref);
    const std::string label = stores::login_window_label(account.account_id);
    const std::size_t before = shell_.journal().size();
    ASSERT_TRUE(restore(account)) << c.platform;
    // A window that reached its workbench at once is looked at once.
    Journal expected = {"create " + label + " " + c.first_page, "navigate " + label + " " + c.first_page};
    if (c.first_page.find("login") == std::string::npos) expected.push_back("current_url " + label);
    expected.push_back("hide " + label);
    EXPECT_EQ(journal_after(before), expected) << c.platform;
    auto spec = shell_.spec(label);
    ASSERT_TRUE(spec);
    EXPECT_FALSE(spec->visible);
    EXPECT_EQ(spec->title, "标签 · 后台登录会话");
    EXPECT_EQ(spec->profile_dir, home_.path() / "webview2" / "accounts" / account.profile_id);
    EXPECT_TRUE(std::filesystem::is_directory(spec->profile_dir)) << c.platform;
    EXPECT_FALSE(shell_.is_visible(label));
    EXPECT_TRUE(spec->navigation_handler(c.first_page)) << c.platform;
  }
  EXPECT_EQ(pauses_, 0);
  // The windows' policies pass the gate they were restored with.
  gate_->close();
  EXPECT_FALSE(shell_.spec(stores::login_window_label("acct-1"))->navigation_handler(kMeituanWorkbench));
}

TEST_F(SessionWindowRestoreTest, ExistingWindowIsMovedOnlyWhenOffItsPage) {
  struct Case {
    std::string platform;
    std::string account_ref;
    std::string current;
    std::string moved_to;  // empty: left where it is
  };
  const std::string meituan_login = "https://e.waimai.meituan.com/new_fe/login_gw#/login";
  const Case cases[] = {
      {"美团", "1234567", std::string(kMeituanWorkbench), ""},
      {"美团", "1234567", "https://yiyao.meituan.com/im?poi=7", std::string(kMeituanWorkbench)},
      {"拼多多", "", "https://mms.pinduoduo.com/chat-merchant/index", ""},
      {"拼多多", "", "https://mms.pinduoduo.com/home", "https://mms.pinduoduo.com/chat-merchant/"},
      // Without a workbench: moved only when off the platform's domains, or
      // on the Meituan back office's own pages.
      {"抖音小店", "", "https://fxg.jinritemai.com/ffa/home", ""},
      {"抖音小店", "", "https://shop.offlist-example.net/", "https://fxg.jinritemai.com/login/common"},
      {"美团", "", "https://www.dianping.com/", ""},
      {"美团", "", "https://epassport.meituan.com/", meituan_login},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto account = add("old-" + std::to_string(++n), c.platform, c.account_ref);
    const std::string label = stores::login_window_label(account.account_id);
    open_existing(shell_, label, c.current, /*visible=*/true);
    const std::size_t before = shell_.journal().size();
    ASSERT_TRUE(restore(account)) << c.current;
    Journal expected = {"current_url " + label};
    if (!c.moved_to.empty()) {
      expected.push_back("navigate " + label + " " + c.moved_to);
      if (c.moved_to.find("login") == std::string::npos) expected.push_back("current_url " + label);
    }
    EXPECT_EQ(journal_after(before), expected) << c.current;
    EXPECT_TRUE(shell_.is_visible(label)) << "keeps its visibility: " << c.current;
  }

  // An address that cannot be read counts as off target.
  const auto account = add("unread", "拼多多");
  const std::string label = stores::login_window_label(account.account_id);
  open_existing(shell_, label, "https://mms.pinduoduo.com/chat-merchant/");
  shell_.fail_operation("current_url", "no target");
  const std::size_t before = shell_.journal().size();
  auto restored = restore(account);
  ASSERT_FALSE(restored);  // and the settle loop cannot read it either
  EXPECT_EQ(restored.error(), "无法读取客服工作台地址: no target");
  EXPECT_EQ(journal_after(before), Journal({"current_url " + label,
                                            "navigate " + label + " https://mms.pinduoduo.com/chat-merchant/",
                                            "current_url " + label}));
}

TEST_F(SessionWindowRestoreTest, AccountsWithoutAnInAppWindowAreSkipped) {
  for (std::string platform : {"淘宝", "千牛", "天猫", "京东", "某平台"}) {
    const auto account = add("skip-" + std::to_string(profiles_), platform, "1");
    EXPECT_TRUE(restore(account)) << platform;
  }
  EXPECT_TRUE(shell_.journal().empty());
}

TEST_F(SessionWindowRestoreTest, FailuresNameTheirStep) {
  struct Case {
    std::string operation;  // failed in the fake shell; empty: none
    bool existing;
    std::string error;
  };
  const Case cases[] = {
      {"create", false, "恢复后台登录会话失败: boom"},
      {"navigate", false, "恢复后台登录会话导航失败: boom"},
      {"hide", false, "无法隐藏后台会话窗口: boom"},
      {"navigate", true, "无法切换到平台官方登录或客服工作台: boom"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto account = add("fail-" + std::to_string(++n), "拼多多");
    const std::string label = stores::login_window_label(account.account_id);
    if (c.existing) open_existing(shell_, label, "https://mms.pinduoduo.com/home");
    shell_.fail_operation(c.operation, "boom");
    auto restored = restore(account);
    shell_.fail_operation(c.operation, "");
    ASSERT_FALSE(restored) << c.error;
    EXPECT_EQ(restored.error(), c.error);
    // A window built before the failing step stays for the next try.
    if (c.operation != "create") {
      EXPECT_TRUE(shell_.contains(label)) << c.error;
    }
  }

  auto bad_profile = add("bad-profile", "拼多多");
  bad_profile.profile_id = "../escape";
  auto refused = restore(bad_profile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), stores::kBadProfileIdText);

  // The profile root is a file: its folder cannot be made.
  const auto blocked = add("blocked", "拼多多");
  std::ofstream(home_ / "root-file") << "not a folder";
  auto unmade = restore(blocked, home_ / "root-file");
  ASSERT_FALSE(unmade);
  EXPECT_TRUE(unmade.error().starts_with("无法恢复隔离登录档案目录: ")) << unmade.error();
  EXPECT_FALSE(shell_.contains(stores::login_window_label("blocked")));
}

TEST_F(SessionWindowRestoreTest, AccountsWhoseIdsShareALabelNeverShareAWindow) {
  // Ids from before labels were safe: both reduce to "platform-login-1".
  const auto first = add("店铺-1", "拼多多", "", "2025-01-01T00:00:00.000Z");
  const auto second = add("门店-1", "拼多多", "", "2025-02-01T00:00:00.000Z");
  ASSERT_EQ(stores::login_window_label(first.account_id), stores::login_window_label(second.account_id));

  // Whichever the cycle visits first, the window is the older account's.
  auto refused = restore(second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "账号 门店-1 与已保存的账号 店铺-1 对应同一个后台会话窗口 platform-login--1，两个账号不能共用一个登录会话；"
            "请删除账号 门店-1 后重新添加");
  EXPECT_TRUE(shell_.journal().empty());
  ASSERT_TRUE(restore(first));
  EXPECT_EQ(shell_.spec("platform-login--1")->profile_dir.filename(), first.profile_id);
  const std::size_t before = shell_.journal().size();
  EXPECT_FALSE(restore(second));
  EXPECT_TRUE(journal_after(before).empty());

  // Stored at the same time: the smaller id keeps the label.
  add("x:1", "拼多多", "", "same");
  add("x.1", "拼多多", "", "same");
  EXPECT_EQ(stores::claim_session_window_label(db_.connection(), "x.1"), "platform-login-x1");
  EXPECT_FALSE(stores::claim_session_window_label(db_.connection(), "x:1"));
}

}  // namespace
}  // namespace lumora::sessions
