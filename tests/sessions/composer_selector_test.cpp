/*
 * These tests run the composer-selector learning and mismatch routines against a real SQLite file
 * and check the rows they leave behind. The fixture seeds one account, two conversations and four
 * messages through its own connection; the routines get only the file's path, so the tests see
 * their work through what they commit. Results are compared as text dumps of profiles, accounts,
 * conversations, messages and audit events. The clock is fixed, so written times can be compared
 * exactly.
 */
#include "sessions/composer_selector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json/json.h"
#include "sessions/selector_profile_status.h"
#include "sessions/selector_profile_store.h"
#include "support/audit_occurrences.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono;
using testing::dump_joined_rows;

// The same instant as kNowText, to the millisecond: 5h + 6min + 7s + 890ms reads as 05:06:07.890Z.
// Change both together, or the timestamp expectations fail.
const TimePoint kNow = TimePoint(sys_days{year{2026} / 3 / 4} + 5h + 6min + 7s + 890ms);
constexpr std::string_view kNowText = "2026-03-04T05:06:07.890Z";

// One account with two page conversations; c1 holds a sent reply and two
// replies still queued for the platform, c2 one queued reply.
constexpr std::string_view kRows = R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'pinduoduo', '一店', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, status_message, created_at, updated_at)
VALUES ('acc-1', 's1', 'pinduoduo', '拼多多主号', 'profile-1', '在线', 't', 't');
INSERT INTO conversations (id, store_id, customer_name, mode, status, decision_source, last_activity, created_at)
VALUES ('c1', 's1', '买家甲', 'AUTO', 'AI_REPLIED', '规则', 'a', 't'),
       ('c2', 's1', '买家乙', 'AUTO', 'AI_REPLIED', '规则', 'a', 't');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES
  ('m1', 'c1', 'OUTBOUND', 'AI', '早先的回复', 'SENT', 'AI', 't'),
  ('m2', 'c1', 'OUTBOUND', 'AI', '排队的回复', 'QUEUED_PLATFORM', 'AI', 't'),
  ('m3', 'c1', 'OUTBOUND', 'AI', '另一条排队', 'QUEUED_PLATFORM', 'AI', 't'),
  ('m4', 'c2', 'OUTBOUND', 'AI', '别的会话', 'QUEUED_PLATFORM', 'AI', 't');
)sql";

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory, database and seeded rows.
class ComposerSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed open ends SetUp here, before the inserts run on an unusable connection.
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(path_, db_));
    testing::exec(db_, kRows);
  }

  // Columns are joined by "|" and each row ends with a newline; a query without rows gives an
  // empty string, which the tests use to prove that no row exists.
  std::string rows(std::string_view sql) { return dump_joined_rows(db_, sql); }
  std::string audit(std::string_view action) {
    return dump_joined_rows(db_, "SELECT entity_type, entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid",
                            {db::SqlValue(action)});
  }
  // Learned events, identical ones counted on one row included.
  std::string learned_count() {
    // The result is text that callers pass to std::stoi, which stops at the trailing newline but
    // throws on empty text. The query must therefore give a number even before the first event.
    return testing::dump_joined_rows(db_, testing::kAuditOccurrencesSql, {"platform.adapter_selector_learned"});
  }
  // A parse failure returns from this helper only, not from the test, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void learn(std::string_view fill_answer) {
    auto answer = json::parse(fill_answer);
    ASSERT_TRUE(answer) << fill_answer;
    learn_composer_selector(path_, "acc-1", "pinduoduo", *answer);
  }
  // Two outcomes give nullopt: an account without a profile, and a load that failed. Only the
  // second also marks the test as failed.
  std::optional<PlatformSelectorProfile> profile() {
    auto loaded = load_selector_profile(db_, "acc-1");
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }

  // Declared before the override that refers to it, so it is built first and destroyed last.
  FixedClock clock_{kNow};
  ScopedClockOverride clock_override_{clock_};
  // The directory outlives db_, because members are destroyed in reverse order: the connection
  // closes before the directory goes.
  testing::TempDir home_;
  std::filesystem::path path_ = home_ / "app.sqlite3";
  db::DbConnection db_;
};

TEST_F(ComposerSelectorTest, TheUsedSelectorMovesToTheFrontOnce) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // composer_selectors_json; none: no profile
    std::string answer;
    std::string composer_json;          // the list afterwards; "" for no row
    // The number of events this case adds, not a running total.
    int learned_events;
  };
  // For "duplicates dropped", the reported "  textarea " is trimmed and put first, then the stored
  // #a, #b, #a, textarea follow without repeats, giving textarea, #a, #b. The last four cases must
  // change nothing and add no event.
  const Case cases[] = {
      {"first learning", std::nullopt, R"({"filled":true,"composerSelectorUsed":"#replyTextarea"})",
       R"(["#replyTextarea"])", 1},
      {"moved to the front", R"(["#a","textarea","#b"])", R"({"composerSelectorUsed":"textarea"})",
       R"(["textarea","#a","#b"])", 1},
      {"duplicates dropped", R"(["#a","#b","#a","textarea"])", R"({"composerSelectorUsed":"  textarea "})",
       R"(["textarea","#a","#b"])", 1},
      {"already first", R"(["textarea","#a"])", R"({"composerSelectorUsed":"textarea"})", R"(["textarea","#a"])", 0},
      {"not reported", std::nullopt, R"({"filled":true})", "", 0},
      {"not a text", std::nullopt, R"({"composerSelectorUsed":7})", "", 0},
      {"blank", R"(["#a"])", R"({"composerSelectorUsed":"  "})", R"(["#a"])", 0},
  };
  // Profiles are deleted between cases but audit events stay, which is why the count is taken
  // before and after each one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::exec(db_, "DELETE FROM platform_selector_profiles");
    const std::string learned_before = learned_count();
    if (c.stored) {
      // The send button list is filled so that the check below can show that learning a composer
      // selector leaves it alone.
      testing::exec_statement(db_,
                              "INSERT INTO platform_selector_profiles (account_id, platform, composer_selectors_json, "
                              "send_button_selectors_json, source, created_at, updated_at) "
                              "VALUES ('acc-1', 'pinduoduo', ?1, '[\"#send\"]', 'manual', 'created', 'updated')",
                              {db::SqlValue(*c.stored)});
    }
    ASSERT_NO_FATAL_FAILURE(learn(c.answer));
    std::string expected_row;
    if (!c.composer_json.empty()) {
      // A profile created by learning has an empty send list, so "first learning" expects
      // ["#replyTextarea"]|[] while stored cases end in ["#send"].
      expected_row = c.composer_json + "|" + (c.stored ? "[\"#send\"]" : "[]") + "\n";
    }
    EXPECT_EQ(rows("SELECT composer_selectors_json, send_button_selectors_json FROM platform_selector_profiles"),
              expected_row);
    EXPECT_EQ(std::stoi(learned_count()) - std::stoi(learned_before), c.learned_events);
  }
}

TEST_F(ComposerSelectorTest, LearningWritesALearnedProfileAndAuditsTheSelector) {
  // Recording a mismatch first puts an error in the profile, so the empty last_error and NULL
  // last_error_at below prove that learning clears them.
  record_selector_mismatch(path_, "acc-1", "pinduoduo", "", "COMPOSER_NOT_FOUND", "发送框定位失败（COMPOSER_NOT_FOUND）");
  ASSERT_NO_FATAL_FAILURE(learn(R"({"composerSelectorUsed":"[contenteditable=\"true\"]"})"));
  // COALESCE spells NULL out, keeping it distinct from the empty text expected in
  // last_matched_send and last_error.
  EXPECT_EQ(rows("SELECT source, last_matched_composer, last_matched_send, last_error, "
                 "COALESCE(last_error_at, 'NULL'), learned_at FROM platform_selector_profiles"),
            std::string("learned|[contenteditable=\"true\"]|||NULL|") + std::string(kNowText) + "\n");
  // The profile column holds the selector with plain quotes; here they are escaped again because
  // the selector sits inside JSON.
  EXPECT_EQ(audit("platform.adapter_selector_learned"),
            R"(platform_account|acc-1|{"composerSelector":"[contenteditable=\"true\"]","platform":"pinduoduo"})"
            "\n");
  // The learnt selector clears the mismatch: the account is adapted again.
  EXPECT_EQ(selector_profile_status(profile()).status, "ADAPTED");
}

TEST_F(ComposerSelectorTest, AMismatchRecordsTheFailureAndHandsTheConversationToAPerson) {
  const std::string message = composer_mismatch_message("COMPOSER_NOT_VISIBLE");
  EXPECT_EQ(message, "发送框定位失败（COMPOSER_NOT_VISIBLE）");
  record_selector_mismatch(path_, "acc-1", "pinduoduo", "c1", "COMPOSER_NOT_VISIBLE", message);

  // With no earlier profile, the mismatch creates one with empty lists and source builtin, and
  // learned_at stays NULL.
  EXPECT_EQ(rows("SELECT platform, composer_selectors_json, send_button_selectors_json, source, last_error, "
                 "last_error_at, COALESCE(learned_at, 'NULL') FROM platform_selector_profiles"),
            std::string("pinduoduo|[]|[]|builtin|COMPOSER_NOT_VISIBLE|") + std::string(kNowText) + "|NULL\n");
  EXPECT_EQ(selector_profile_status(profile()).status, "NEEDS_ATTENTION");
  EXPECT_EQ(rows("SELECT status_message, updated_at FROM platform_accounts"), message + "|" + std::string(kNowText) + "\n");
  // The same message text lands on the account and as the conversation's decision source. c2
  // belongs to the same store but keeps its automatic mode.
  EXPECT_EQ(rows("SELECT id, mode, status, decision_source FROM conversations ORDER BY id"),
            "c1|HUMAN|HUMAN_HANDLING|" + message + "\nc2|AUTO|AI_REPLIED|规则\n");
  // Nothing of c1 is left for the reply step to send; c2 keeps its reply.
  EXPECT_EQ(rows("SELECT id, status FROM messages ORDER BY id"),
            "m1|SENT\nm2|CANCELLED\nm3|CANCELLED\nm4|QUEUED_PLATFORM\n");
  EXPECT_EQ(audit("platform.adapter_selector_mismatch"),
            "platform_account|acc-1|{\"message\":\"" + message +
                "\",\"nextStep\":\"页面结构可能已变化；已停止自动发送并转人工，可在店铺与账号里重新适配\","
                "\"platform\":\"pinduoduo\",\"reason\":\"COMPOSER_NOT_VISIBLE\"}\n");
}

TEST_F(ComposerSelectorTest, AMismatchKeepsTheStoredListsAndWithoutAConversationHandsNothingOver) {
  // Starting from a manual profile shows that a mismatch overwrites the platform and the error,
  // yet keeps both lists and the source.
  ASSERT_TRUE(upsert_selector_profile(db_, "acc-1", "pinduoduo", {"#a"}, {"#s"}, "manual", "#a", "#s"));
  record_selector_mismatch(path_, "acc-1", "拼多多", "", "CURRENT_CONVERSATION_NOT_SENDABLE",
                           composer_mismatch_message("CURRENT_CONVERSATION_NOT_SENDABLE"));
  EXPECT_EQ(rows("SELECT platform, composer_selectors_json, send_button_selectors_json, source, last_error "
                 "FROM platform_selector_profiles"),
            "拼多多|[\"#a\"]|[\"#s\"]|manual|CURRENT_CONVERSATION_NOT_SENDABLE\n");
  // DISTINCT gives this single line only if both conversations are still AUTO.
  EXPECT_EQ(rows("SELECT DISTINCT mode FROM conversations"), "AUTO\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE status = 'QUEUED_PLATFORM'"), "3\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.adapter_selector_mismatch'"), "1\n");
}

TEST_F(ComposerSelectorTest, AHandOverThatCannotBeWrittenCancelsNoReply) {
  // A conversation update that fails must not leave its replies cancelled
  // while the conversation stays on automatic replies.
  testing::exec(db_,
                "CREATE TRIGGER refuse_hand_over BEFORE UPDATE OF mode ON conversations "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  record_selector_mismatch(path_, "acc-1", "pinduoduo", "c1", "COMPOSER_NOT_FOUND",
                           composer_mismatch_message("COMPOSER_NOT_FOUND"));
  // The three are m2, m3 and m4. Had the cancellation of c1's replies survived the refused update,
  // only m4 would be left.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE status = 'QUEUED_PLATFORM'"), "3\n");
  // The rest of the mismatch is still recorded.
  EXPECT_EQ(rows("SELECT last_error FROM platform_selector_profiles"), "COMPOSER_NOT_FOUND\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.adapter_selector_mismatch'"), "1\n");
}

TEST_F(ComposerSelectorTest, NeitherRoutineFailsWithoutADatabase) {
  // SQLite does not create parent directories, so no database can be opened at this path. Both
  // calls must still return normally, since an escaping exception would fail the test.
  const std::filesystem::path nowhere = home_ / "missing" / "app.sqlite3";
  learn_composer_selector(nowhere, "acc-1", "pinduoduo", *json::parse(R"({"composerSelectorUsed":"#a"})"));
  record_selector_mismatch(nowhere, "acc-1", "pinduoduo", "c1", "COMPOSER_NOT_FOUND", "m");
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

}  // namespace
}  // namespace lumora::sessions
