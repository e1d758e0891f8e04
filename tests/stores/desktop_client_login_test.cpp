// The desktop-client login checks with scripted clients: Qianniu is only
// seen running, JD is confirmed by its channel identity or its window
// titles, and a channel-bound account is never re-bound through titles.
#include "stores/desktop_client_login.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/json/json.h"
#include "fakes/fake_desktop_clients.h"
#include "stores/jd_identity.h"
#include "support/schema_database.h"

namespace lumora::stores {
namespace {

using desktop::JdClientKind;
using testing::FakeDesktopClients;

// Feeds scripted clients to the Qianniu and JD login checks and compares the observation that
// comes back: message, flags, fingerprints and the detail as JSON text. The JD tests share a
// fixture whose database holds the account being checked, and the stored binding, the probe and
// the window titles together decide the outcome. A binding made through the channel is answered by
// the channel alone. A blank one is bound to the channel only when a title matches and no other
// enabled JD account exists; otherwise the titles decide. Expected channel fingerprints come from
// the same function that the identity code offers, so these tests pin which merchant is recorded,
// not how a fingerprint is spelled.
std::string detail_text(const LoginObservation& observation) {
  return json::to_text(json::Value(observation.detail));
}

TEST(QianniuLogin, ReportsOnlyWhetherTheWorkbenchRuns) {
  struct Case {
    std::vector<int> pids;
    std::string_view message;
    std::string_view detail;
  };
  const Case cases[] = {
      {{}, "未检测到千牛桌面工作台；请先在官方客户端登录",
       R"({"desktopClientRunning":false,"identityVerified":false,"messageAccess":false,)"
       R"("mode":"QIANNIU_DESKTOP_CLIENT","processIds":[],"sendAccess":false})"},
      {{311, 4207}, "已检测到千牛桌面工作台，但软件尚未具备已核验的消息读写适配器",
       R"({"desktopClientRunning":true,"identityVerified":false,"messageAccess":false,)"
       R"("mode":"QIANNIU_DESKTOP_CLIENT","processIds":[311,4207],"sendAccess":false})"},
  };
  for (const Case& c : cases) {
    FakeDesktopClients clients;
    clients.qianniu_pids = c.pids;
    LoginObservation observation = check_qianniu_login(clients);
    EXPECT_EQ(observation.message, c.message);
    // Compared as text, so an extra, missing or reordered key fails as well as a wrong value.
    EXPECT_EQ(detail_text(observation), c.detail);
    // A running workbench proves nothing about who is logged in, so even the case with pids 311
    // and 4207 stays unverified and has no fingerprints.
    EXPECT_FALSE(observation.identity_verified);
    EXPECT_EQ(observation.surface_running, !c.pids.empty());
    EXPECT_FALSE(observation.account_fingerprint);
    EXPECT_FALSE(observation.store_fingerprint);
  }
}

// An empty pin gives a channel that is ready but names no merchant, which is a different case from
// a probe that fails.
desktop::JdSessionProbe merchant_probe(std::string pin) {
  desktop::JdSessionProbe probe;
  probe.ready = true;
  // Two buyer conversations and an official one.
  for (auto [id, customer] : {std::pair{"s1", true}, {"s2", false}, {"s3", true}}) {
    desktop::JdSession session;
    session.id = id;
    session.customer = customer;
    session.session_type = customer ? 0 : 10;
    probe.sessions.push_back(session);
  }
  // The two flags differ on purpose: j1_detail expects editorReady true and sendReady false, so
  // mixing them up would show. Not being ready to send does not stop the identity from being
  // confirmed.
  probe.editor_ready = true;
  probe.send_ready = false;
  probe.merchant_pin = std::move(pin);
  probe.merchant_app = "im.waiter";
  probe.vender_id = "1001";
  return probe;
}

// The result is dereferenced unchecked during static initialisation, so the probe must keep enough
// identity to yield a fingerprint.
const std::string kMerchantA = *stores::jd_client_identity_fingerprint(merchant_probe("pin-a"));
// Differs from kMerchantA in the pin alone; app and vender id are equal, so the mismatch case
// rests on the pin.
const std::string kMerchantB = *stores::jd_client_identity_fingerprint(merchant_probe("pin-b"));

constexpr std::string_view kJ1Message = "京东本机消息通道已连接；后台直接监听顾客会话，不依赖窗口标题";
constexpr std::string_view kJ2Message = "商家咚咚当前身份与已绑定店铺不一致，已停止读取和发送；请核对后重新绑定";
constexpr std::string_view kJ3Message = "商家咚咚消息通道暂未就绪，已保留原店铺身份，不会降级为窗口标题身份";
constexpr std::string_view kJ5Mismatch = "已检测到商家咚咚，但窗口账号或店铺与当前档案不一致；请核对后重试";
constexpr std::string_view kJ5NoTitle = "已检测到商家咚咚，但没有可核对的窗口标题；请恢复客户端窗口后重试";
constexpr std::string_view kJ6Message = "未检测到正在运行的商家咚咚；请先登录商家咚咚";

// The source is STABLE_MERCHANT_FINGERPRINT when the stored binding already equals the channel's
// identity, and TITLE_CONFIRMED_INITIAL_BINDING when a blank binding is filled with the help of a
// title. The count of 2 is sessions s1 and s3 of merchant_probe; s2 is no customer.
std::string j1_detail(std::string_view source) {
  // Doubled braces are fmt's escape for literal ones; only the single pair takes the source.
  return fmt::format(R"({{"customerSessionCount":2,"editorReady":true,"identityMatch":true,"identitySource":"{}",)"
                     R"("messageAccess":true,"mode":"JD_CDP_LOCAL","sendAccess":false,"sendReady":false,)"
                     R"("windowTitleRequired":false}})",
                     source);
}
constexpr std::string_view kJ2Detail =
    R"({"fingerprintDowngradePrevented":true,"identityMatch":false,"identitySource":"STABLE_MERCHANT_FINGERPRINT",)"
    R"("messageAccess":false,"mode":"JD_CDP_LOCAL","sendAccess":false})";
// Unlike kJ2Detail this has no identitySource, because no channel identity was read to compare
// with.
constexpr std::string_view kJ3Detail =
    R"({"fingerprintDowngradePrevented":true,"identityMatch":false,"messageAccess":false,"mode":"JD_CDP_LOCAL",)"
    R"("sendAccess":false})";
// Only for title checks that fail, hence the fixed windowTitleMatch false; a match reports client,
// process id and title instead. fmt prints a bool as true or false, which is valid JSON as it
// stands.
std::string title_road_detail(bool running, bool titles) {
  return fmt::format(R"({{"desktopClientRunning":{},"messageAccess":false,"mode":"LOCAL_OBSERVER",)"
                     R"("sendAccess":false,"windowTitleMatch":false,"windowTitlesPresent":{}}})",
                     running, titles);
}

// The account 小王 of the JD store "Foo Shop", with a Meituan account
// beside it that never counts as JD.
class JdLogin : public ::testing::Test {
 protected:
  // Store jd-2 starts without an account, so jd-acc is the only JD account until a case adds
  // jd-other.
  void SetUp() override {
    db_.exec(R"sql(
      INSERT INTO stores (id, platform, name, created_at, updated_at)
      VALUES ('jd-1', '京东', 'Foo Shop', 't0', 't0'), ('jd-2', 'JD', '二店', 't0', 't0'),
             ('mt-1', '美团', '美团店', 't0', 't0');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
      VALUES ('jd-acc', 'jd-1', '京东', '小王', 'p1', 't0', 't0'),
             ('mt-acc', 'mt-1', '美团', '美团号', 'p3', 't0', 't0');
    )sql");
  }

  // gtest builds a new fixture for each test, so dropping a table in one does not reach the
  // others. Cases looped over inside one test do share it.
  testing::SchemaDatabase db_;
};

TEST_F(JdLogin, OutcomesFollowTheBindingTheChannelAndTheTitles) {
  // kDisabled still inserts the row, with enabled 0. The case using it binds to the channel all
  // the same, while kEnabled with the same window and probe falls back to the title.
  enum class Other { kNone, kEnabled, kDisabled };  // a second JD account
  struct Client {
    desktop::JdClientKind kind;
    std::vector<std::string> titles;
  };
  struct Case {
    const char* name;
    std::string binding;
    Other other;
    std::vector<Client> running;
    std::optional<std::string> probe_pin;  // none: the probe fails
    std::string_view message;
    bool verified;
    // True without any running client when the channel itself answers, as in the first case.
    bool surface;
    // A title fingerprint is "local-jd:", the executable name and the normalised title: "咚咚工作台 -
    // 小王" ends up as "咚咚工作台小王", and "【FOO-SHOP】京东" as "【fooshop】京东".
    std::string account_fingerprint;  // empty: none
    std::string detail;
  };
  const std::string kDongdongTitle = "咚咚工作台 - 小王";
  const Case cases[] = {
      {"same channel identity confirms, no window needed", kMerchantA, Other::kEnabled, {}, "pin-a", kJ1Message,
       true, true, kMerchantA, j1_detail("STABLE_MERCHANT_FINGERPRINT")},
      {"blank binding, the only JD account, matching window: bound to the channel", "", Other::kDisabled,
       {{desktop::JdClientKind::kDongdong, {kDongdongTitle}}}, "pin-a", kJ1Message, true, true, kMerchantA,
       j1_detail("TITLE_CONFIRMED_INITIAL_BINDING")},
      {"binding of blanks counts as blank", " \u3000 ", Other::kNone, {{desktop::JdClientKind::kDongdong, {kDongdongTitle}}},
       "pin-a", kJ1Message, true, true, kMerchantA, j1_detail("TITLE_CONFIRMED_INITIAL_BINDING")},
      {"two enabled JD accounts: the title road", "", Other::kEnabled, {{desktop::JdClientKind::kDongdong, {kDongdongTitle}}},
       "pin-a", "已核对商家咚咚窗口“咚咚工作台 - 小王”；该客户端仅作为登录辅助，客服收发仍等待软件内平台探针核验", true,
       true, "local-jd:pop_dd_workbench.exe:咚咚工作台小王",
       R"({"client":"商家咚咚","messageAccess":false,"mode":"LOCAL_OBSERVER","processId":501,"sendAccess":false,)"
       R"("windowTitle":"咚咚工作台 - 小王","windowTitleMatch":true})"},
      {"channel reports another merchant", kMerchantB, Other::kNone, {{desktop::JdClientKind::kDongdong, {kDongdongTitle}}},
       "pin-a", kJ2Message, false, true, "", std::string(kJ2Detail)},
      {"channel-bound, client closed", kMerchantA, Other::kNone, {}, std::nullopt, kJ3Message, false, false, "",
       std::string(kJ3Detail)},
      {"channel-bound, channel unreadable, matching title ignored", "local-jd-cdp:anything", Other::kNone,
       {{desktop::JdClientKind::kDongdong, {kDongdongTitle}}}, std::nullopt, kJ3Message, false, true, "",
       std::string(kJ3Detail)},
      {"channel ready without merchant identity: titles decide", "", Other::kNone,
       {{desktop::JdClientKind::kJingmai, {"【FOO-SHOP】京东"}}}, "", "已核对京麦窗口“【FOO-SHOP】京东”；该客户端仅作为登录辅助，客服收发仍等待软件内平台探针核验",
       true, true, "local-jd:JMWorkStation.exe:【fooshop】京东",
       R"({"client":"京麦","messageAccess":false,"mode":"LOCAL_OBSERVER","processId":502,"sendAccess":false,)"
       R"("windowTitle":"【FOO-SHOP】京东","windowTitleMatch":true})"},
      {"title-bound account is confirmed again by its title", "local-jd:pop_dd_workbench.exe:咚咚工作台小王",
       Other::kNone, {{desktop::JdClientKind::kDongdong, {"其他", kDongdongTitle}}}, "pin-a",
       "已核对商家咚咚窗口“咚咚工作台 - 小王”；该客户端仅作为登录辅助，客服收发仍等待软件内平台探针核验", true, true,
       "local-jd:pop_dd_workbench.exe:咚咚工作台小王",
       R"({"client":"商家咚咚","messageAccess":false,"mode":"LOCAL_OBSERVER","processId":501,"sendAccess":false,)"
       R"("windowTitle":"咚咚工作台 - 小王","windowTitleMatch":true})"},
      {"京麦 title with only the account label does not match", "", Other::kNone,
       {{desktop::JdClientKind::kJingmai, {"京麦 - 小王"}}}, std::nullopt, kJ5Mismatch, false, true, "",
       title_road_detail(true, true)},
      {"running client without titles", "", Other::kNone, {{desktop::JdClientKind::kDongdong, {}}}, std::nullopt, kJ5NoTitle,
       false, true, "", title_road_detail(true, false)},
      {"no client runs", "", Other::kNone, {}, "pin-a", kJ6Message, false, false, "", title_road_detail(false, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the row an earlier case may have left, so that each case starts from jd-acc alone.
    db_.exec("DELETE FROM platform_accounts WHERE id = 'jd-other'");
    if (c.other != Other::kNone) {
      // The platform is spelled ' j-d ' so that counting JD accounts must normalise the name: a
      // plain comparison would miss this rival, and the case with two enabled accounts would bind
      // to the channel.
      db_.exec(fmt::format("INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, "
                           "enabled, created_at, updated_at) VALUES ('jd-other', 'jd-2', ' j-d ', '老李', 'p2', {}, "
                           "'t0', 't0')",
                           c.other == Other::kEnabled ? 1 : 0));
    }
    const db::SqlValue binding[] = {c.binding};
    // Written in every case, blank ones included, so no binding carries over from the case before.
    db_.exec("UPDATE platform_accounts SET verified_account_fingerprint = ?1 WHERE id = 'jd-acc'", binding);
    FakeDesktopClients clients;
    for (const Client& client : c.running) {
      // The expected details name these ids: processId 501 for kDongdong and 502 for kJingmai.
      clients.run_jd_client(client.kind, client.kind == desktop::JdClientKind::kDongdong ? 501 : 502, client.titles);
    }
    if (c.probe_pin) clients.probe = merchant_probe(*c.probe_pin);

    LoginObservation observation = check_jd_login(clients, db_.connection(), "jd-acc", "小王", "jd-1", "Foo Shop");

    EXPECT_EQ(observation.message, c.message);
    EXPECT_EQ(observation.identity_verified, c.verified);
    EXPECT_EQ(observation.surface_running, c.surface);
    EXPECT_EQ(observation.account_fingerprint.value_or(""), c.account_fingerprint);
    // The store fingerprint is built from the store id and is present exactly when the identity is
    // verified.
    EXPECT_EQ(observation.store_fingerprint.value_or(""), c.verified ? "local-store:jd-1" : "");
    EXPECT_EQ(detail_text(observation), c.detail);
  }
}

// No probe is set and no binding stored, so the title alone decides.
TEST_F(JdLogin, TitleMatchIgnoresCaseBlanksAndAsciiPunctuation) {
  struct Case {
    desktop::JdClientKind kind;
    std::string title;
    bool matches;
  };
  // A kJingmai title must contain the store name, a kDongdong title the account label. "Foo Shop"
  // becomes "fooshop", which is found in "foo.shop" once the dot is gone and also inside
  // "FOOSHOPPING", since word ends do not count.
  const Case cases[] = {
      {desktop::JdClientKind::kJingmai, "京麦工作台【foo.shop】", true},
      {desktop::JdClientKind::kJingmai, "京麦工作台 FOOSHOPPING", true},
      {desktop::JdClientKind::kJingmai, "京麦工作台 Foo（Shop）", false},  // full-width brackets stay
      {desktop::JdClientKind::kDongdong, "咚咚 小 王", true},
      {desktop::JdClientKind::kDongdong, "咚咚 小李", false},
  };
  for (const Case& c : cases) {
    FakeDesktopClients clients;
    clients.run_jd_client(c.kind, 77, {c.title});
    LoginObservation observation = check_jd_login(clients, db_.connection(), "jd-acc", "小王", "jd-1", "Foo Shop");
    EXPECT_EQ(observation.identity_verified, c.matches) << c.title << ": " << observation.message;
  }
}

TEST_F(JdLogin, InstalledButStoppedClientNeverMatches) {
  FakeDesktopClients clients;
  // Set directly instead of through run_jd_client, so the entry has a path and a title that would
  // match 小王 but is not running. The answer must be that no client runs, not a title mismatch.
  clients.jd_clients[0].window_titles = {"咚咚工作台 - 小王"};
  clients.jd_clients[0].executable_path = "/opt/jd/pop_dd_workbench.exe";
  LoginObservation observation = check_jd_login(clients, db_.connection(), "jd-acc", "小王", "jd-1", "Foo Shop");
  EXPECT_EQ(observation.message, kJ6Message);
  EXPECT_FALSE(observation.surface_running);
}

TEST_F(JdLogin, UnreadableDatabaseCountsAsNothingStored) {
  // Without the accounts table the binding is blank and no JD account is
  // counted: a readable channel cannot bind, the title road answers.
  db_.exec("DROP TABLE platform_accounts");
  FakeDesktopClients clients;
  clients.run_jd_client(desktop::JdClientKind::kDongdong, 501, {"咚咚工作台 - 小王"});
  clients.probe = merchant_probe("pin-a");
  // The label and store name arrive as arguments, so the title can still be matched without the
  // table.
  LoginObservation observation = check_jd_login(clients, db_.connection(), "jd-acc", "小王", "jd-1", "Foo Shop");
  // With the table present, the same window and probe would give kMerchantA. The title fingerprint
  // shows that a count of zero is not taken for being the only JD account.
  EXPECT_EQ(observation.account_fingerprint, "local-jd:pop_dd_workbench.exe:咚咚工作台小王");
}

}  // namespace
}  // namespace lumora::stores
