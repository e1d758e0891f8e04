/*
 * Runs the three selector profile commands, list, save and reset, through the same invocation path
 * with JSON arguments, and checks both their answers and the rows behind them. The seeded accounts
 * cover the possible states: no profile, a profile without composer selectors, one with a recorded
 * error and one ready for use. Saving and resetting also write an audit event, and profile and
 * event must change together or not at all. Listing reads the profiles that the other two commands
 * change, so several tests end by asking it for the resulting status.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "stores/invoked_home.h"

namespace lumora::sessions {
namespace {

// Four enabled accounts (oldest first) in every state of the panel and one
// disabled account whose stored profile must not be listed.
constexpr std::string_view kAccounts = R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'pinduoduo', '一店', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, enabled, created_at, updated_at) VALUES
  ('acc-a', 's1', 'pinduoduo', '甲号', 'p-a', 1, '2026-01-01', 't'),
  ('acc-b', 's1', 'meituan', '乙号', 'p-b', 1, '2026-01-02', 't'),
  ('acc-c', 's1', 'xianyu', '丙号', 'p-c', 1, '2026-01-03', 't'),
  ('acc-d', 's1', 'douyin', '丁号', 'p-d', 1, '2026-01-04', 't'),
  ('acc-x', 's1', 'pinduoduo', '停用号', 'p-x', 0, '2026-01-05', 't');
INSERT INTO platform_selector_profiles (account_id, platform, composer_selectors_json, send_button_selectors_json,
  source, last_error, last_error_at, learned_at, created_at, updated_at) VALUES
  ('acc-b', 'other', '[]', '["button.send","#s2"]', 'manual', '', NULL, 'L-b', 'created', 'updated'),
  ('acc-c', 'xianyu', '["#c1","#c2"]', '[]', 'learned', 'COMPOSER_NOT_FOUND', 'E-c', 'L-c', 'created', 'updated'),
  ('acc-d', 'douyin', '["textarea"]', '[]', 'learned', '', NULL, 'L-d', 'created', 'updated'),
  ('acc-x', 'pinduoduo', '["#x"]', '[]', 'learned', '', NULL, 'L-x', 'created', 'updated');
)sql";

class SelectorProfileCommandsTest : public stores::InvokedHome {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; the wrapper makes this
    // one stop too, before it fills a home that is not ready.
    ASSERT_NO_FATAL_FAILURE(InvokedHome::SetUp());
    exec(kAccounts);
  }
  // Ordering by rowid gives the events in the order they were written, one line per event with its
  // columns split by '|'.
  std::string audit(std::string_view action) {
    return rows("SELECT entity_type, entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid",
                {db::SqlValue(action)});
  }
  // Returns empty text when the account is not listed, which no real status equals.
  std::string listing_status(std::string_view account_id) {
    const json::Value* entry = nullptr;
    // Kept in a local because entry points into it; the status is copied out before the listing
    // goes away.
    json::Value listing = invoke("get_platform_selector_profiles", "{}");
    for (const json::Value& item : listing.as_array()) {
      if (item.find("accountId")->string_if() == account_id) entry = &item;
    }
    return entry == nullptr ? "" : std::string(entry->find("status")->as_string());
  }
};

TEST_F(SelectorProfileCommandsTest, ListsEveryEnabledAccountWithItsStatus) {
  auto result = run("get_platform_selector_profiles", "{}");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Three rules can be read from the rows. The platform comes from the account, so acc-b shows
  // meituan although its profile says 'other'. Of a selector list the first entry is shown,
  // "button.send" and not "#s2". The status depends on the error first and the composer second:
  // acc-c needs attention despite its two composer selectors, and acc-b stays at the default
  // because a send button alone does not count as adapted. The disabled acc-x is absent.
  EXPECT_EQ(result.out,
            "["
            R"({"accountId":"acc-a","accountLabel":"甲号","composerSelector":"",)"
            R"("detail":"使用内置多套规则和文字兜底。","lastError":"","lastErrorAt":null,"learnedAt":null,)"
            R"("platform":"pinduoduo","sendButtonSelector":"","status":"DEFAULT","statusLabel":"使用默认规则"},)"
            R"({"accountId":"acc-b","accountLabel":"乙号","composerSelector":"",)"
            R"("detail":"使用内置多套规则和文字兜底。","lastError":"","lastErrorAt":null,"learnedAt":"L-b",)"
            R"("platform":"meituan","sendButtonSelector":"button.send","status":"DEFAULT","statusLabel":"使用默认规则"},)"
            R"({"accountId":"acc-c","accountLabel":"丙号","composerSelector":"#c1",)"
            R"("detail":"COMPOSER_NOT_FOUND","lastError":"COMPOSER_NOT_FOUND","lastErrorAt":"E-c","learnedAt":"L-c",)"
            R"("platform":"xianyu","sendButtonSelector":"","status":"NEEDS_ATTENTION","statusLabel":"需要人工适配"},)"
            R"({"accountId":"acc-d","accountLabel":"丁号","composerSelector":"textarea",)"
            R"("detail":"已记住这家店实际可用的页面元素，优先使用。","lastError":"","lastErrorAt":null,"learnedAt":"L-d",)"
            R"("platform":"douyin","sendButtonSelector":"","status":"ADAPTED","statusLabel":"已自动适配"})"
            "]\n");
}

TEST_F(SelectorProfileCommandsTest, AnUnreadableProfileFailsTheWholeListing) {
  // SQLite keeps a blob as a blob even in a text column, so reading it as text fails. The column
  // is not part of the listing, yet one bad row must end the command with no partial output.
  exec("UPDATE platform_selector_profiles SET last_matched_send = X'01' WHERE account_id = 'acc-d'");
  auto result = run("get_platform_selector_profiles", "{}");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err, "");
}

TEST_F(SelectorProfileCommandsTest, SavingStoresTheTrimmedSelectorsByHandAndClearsTheFailure) {
  // The \n inside the raw string is a JSON escape, so the command receives a real line break to
  // trim. The send button is blank, which is allowed as long as the other selector has content.
  EXPECT_EQ(invoke("save_platform_selector_profile",
                   R"({"accountId":"acc-c","platform":"闲鱼","composerSelector":"  #reply \n","sendButtonSelector":" "})"),
            json::Value());
  // created_at keeps its old value, so saving updates the existing profile in place. The source
  // turns from learned to manual, the error is cleared, and learned_at gets a new time equal to
  // updated_at.
  EXPECT_EQ(rows("SELECT platform, composer_selectors_json, send_button_selectors_json, source, last_matched_composer, "
                 "last_matched_send, last_error, COALESCE(last_error_at, 'NULL'), created_at, learned_at = updated_at, "
                 "learned_at <> 'L-c' FROM platform_selector_profiles WHERE account_id = 'acc-c'"),
            "闲鱼|[\"#reply\"]|[]|manual|#reply|||NULL|created|1|1\n");
  EXPECT_EQ(audit("platform.adapter_selector_saved"),
            R"(platform_account|acc-c|{"composerSelector":"#reply","platform":"闲鱼","sendButtonSelector":""})"
            "\n");
  // The status was NEEDS_ATTENTION before; with the error gone and a composer selector present it
  // becomes ADAPTED.
  EXPECT_EQ(listing_status("acc-c"), "ADAPTED");

  // A send button alone replaces the composer list with an empty one.
  invoke("save_platform_selector_profile",
         R"({"accountId":"acc-c","platform":"xianyu","composerSelector":"","sendButtonSelector":"button.go"})");
  EXPECT_EQ(rows("SELECT composer_selectors_json, send_button_selectors_json, last_matched_composer, last_matched_send "
                 "FROM platform_selector_profiles WHERE account_id = 'acc-c'"),
            "[]|[\"button.go\"]||button.go\n");
  // The same rule as for acc-b in the listing: without a composer selector the account falls back
  // to DEFAULT.
  EXPECT_EQ(listing_status("acc-c"), "DEFAULT");
}

TEST_F(SelectorProfileCommandsTest, SavingWithBothSelectorsBlankWritesNothing) {
  // A tab and a full-width space both count as blank, so the trimming goes beyond ASCII spaces.
  EXPECT_EQ(invoke_error("save_platform_selector_profile",
                         R"({"accountId":"acc-a","platform":"pinduoduo","composerSelector":" \t","sendButtonSelector":"　"})"),
            "至少填写一个页面元素选择器");
  // acc-a starts without a profile, so a count of 0 shows that the check comes before the insert.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM platform_selector_profiles WHERE account_id = 'acc-a'"), "0\n");
  EXPECT_EQ(audit("platform.adapter_selector_saved"), "");
}

TEST_F(SelectorProfileCommandsTest, ResetDeletesTheProfileAndIsAuditedEvenWithoutOne) {
  // acc-c has a profile to delete and acc-a has none; both calls answer null and both leave an
  // event, in this order.
  for (std::string_view account : {"acc-c", "acc-a"}) {
    EXPECT_EQ(invoke("reset_platform_selector_profile", R"({"accountId":")" + std::string(account) + R"("})"),
              json::Value());
  }
  // The delete is limited to the named account: the other three profiles remain, including that of
  // the disabled one.
  EXPECT_EQ(rows("SELECT account_id FROM platform_selector_profiles ORDER BY account_id"), "acc-b\nacc-d\nacc-x\n");
  EXPECT_EQ(audit("platform.adapter_selector_reset"),
            "platform_account|acc-c|{\"nextStep\":\"下次发送会重新按内置规则适配\"}\n"
            "platform_account|acc-a|{\"nextStep\":\"下次发送会重新按内置规则适配\"}\n");
  EXPECT_EQ(listing_status("acc-c"), "DEFAULT");
}

// The profile and its audit event go together: a disk that refuses the
// event (here a trigger answering as a full disk does) leaves the profiles
// as they were.
TEST_F(SelectorProfileCommandsTest, AFailedAuditWriteLeavesTheProfilesAsTheyWere) {
  // The pattern matches the events of saving and of resetting alike, so one trigger serves all
  // cases below.
  exec("CREATE TRIGGER refuse_selector_audit BEFORE INSERT ON audit_events WHEN NEW.action LIKE "
       "'platform.adapter_selector_%' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  // Selecting all columns makes a change to any field of any profile visible, timestamps included.
  const std::string before = rows("SELECT * FROM platform_selector_profiles ORDER BY account_id");
  // The three ways a profile can change: a new row for acc-a, an update for acc-d and a delete for
  // acc-c. Each has to be undone when its event is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"save_platform_selector_profile",
       R"({"accountId":"acc-a","platform":"pinduoduo","composerSelector":"#new","sendButtonSelector":""})"},
      {"save_platform_selector_profile",
       R"({"accountId":"acc-d","platform":"douyin","composerSelector":"#changed","sendButtonSelector":"#s"})"},
      {"reset_platform_selector_profile", R"({"accountId":"acc-c"})"},
  };
  for (const auto& [command, arguments] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_NE(invoke_error(command, arguments), "");
    EXPECT_EQ(rows("SELECT * FROM platform_selector_profiles ORDER BY account_id"), before);
  }
}

TEST_F(SelectorProfileCommandsTest, ArgumentsAreRequiredTexts) {
  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string_view error;
  };
  // A selector that is to stay blank must be sent as empty text; leaving the key out is an error,
  // as the second case shows. A number is not converted to text either.
  const Case cases[] = {
      {"save_platform_selector_profile", R"({"platform":"p","composerSelector":"#a","sendButtonSelector":""})",
       "invalid args `accountId` for command `save_platform_selector_profile`: command "
       "save_platform_selector_profile missing required key accountId"},
      {"save_platform_selector_profile", R"({"accountId":"acc-a","platform":"p","composerSelector":"#a"})",
       "invalid args `sendButtonSelector` for command `save_platform_selector_profile`: command "
       "save_platform_selector_profile missing required key sendButtonSelector"},
      {"save_platform_selector_profile",
       R"({"accountId":"acc-a","platform":5,"composerSelector":"#a","sendButtonSelector":""})",
       "invalid args `platform` for command `save_platform_selector_profile`: invalid type: integer `5`, expected a "
       "string"},
      {"reset_platform_selector_profile", "{}",
       "invalid args `accountId` for command `reset_platform_selector_profile`: command "
       "reset_platform_selector_profile missing required key accountId"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invoke_error(c.command, c.arguments), c.error) << c.arguments;
  }
  // Arguments are checked before anything is written, so there are no events and the 4 seeded
  // profiles are still there.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action LIKE 'platform.adapter_selector_%'"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM platform_selector_profiles"), "4\n");
}

}  // namespace
}  // namespace lumora::sessions
