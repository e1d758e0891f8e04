// The seller's conversation state commands through the real command layer:
// argument reading, the mode and the status written with it, clearing the
// unread count, marking a HUMAN conversation handled, their audit events and
// the snapshot each answers with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stores/invoked_home.h"

namespace lumora::conversations {
namespace {

// Each test runs a command by name with its arguments as JSON text, then reads the tables back as
// joined text and compares whole rows. SetUp leaves one store, s1, which the seeded conversations
// belong to. Columns a command must leave alone are therefore checked together with the ones it
// changes, while listed() looks at the snapshot the same call answered with.
class ConversationStateCommands : public stores::InvokedHome {
 protected:
  void SetUp() override {
    // The base prepares the home first, since the insert below already needs its database.
    InvokedHome::SetUp();
    exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'xianyu', '一号店', 't', 't')");
  }

  // Seeds values that make a stray write visible: a draft, two unread messages and the marker
  // 'old' as last activity. The store id is fixed to s1, so the store row from SetUp has to exist.
  void add_conversation(std::string_view id, std::string_view mode, std::string_view status) {
    db::SqlValue params[] = {id, mode, status};
    testing::exec_statement(db_,
                            "INSERT INTO conversations (id, store_id, customer_name, mode, status, draft, "
                            "last_activity, unread_count, created_at) "
                            "VALUES (?1, 's1', '顾客', ?2, ?3, '草稿', 'old', 2, 't')",
                            params);
  }

  std::string conversation(std::string_view id) {
    // The last column is 1 while last_activity still holds the seeded marker and 0 once a command
    // has replaced it. An untouched AUTO conversation thus reads "AUTO|READY|草稿|2|1" plus a
    // newline.
    return rows("SELECT mode, status, draft, unread_count, last_activity = 'old' FROM conversations WHERE id = ?1",
                {id});
  }

  std::string audit_trail(std::string_view id) {
    // Gives one line per event of this entity in id order, and an empty string when there is none.
    return rows("SELECT action, entity_type, detail_json FROM audit_events WHERE entity_id = ?1 ORDER BY id", {id});
  }

  // The snapshot's entry for the conversation.
  static json::Value listed(const json::Value& snapshot, std::string_view id) {
    const json::Value* entry = item_with_id(*snapshot.find("conversations"), id);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // missing entry is reported here and the caller goes on with an empty value.
    EXPECT_NE(entry, nullptr) << id;
    return entry != nullptr ? *entry : json::Value();
  }
};

TEST_F(ConversationStateCommands, ArgumentErrorsStopAtTheFirstBadArgument) {
  // The conversation exists, so the cases that name c1 fail on their argument and not on an
  // unknown id.
  add_conversation("c1", "AUTO", "READY");
  const std::string set_mode = "invalid args `conversationId` for command `set_conversation_mode`: ";
  const std::string bad_mode = "invalid args `mode` for command `set_conversation_mode`: ";
  struct Case {
    std::string command;
    std::string arguments;
    std::string error;  // exact, or the leading text when `prefix_only`
    bool prefix_only = false;
  };
  const std::vector<Case> cases = {
      {"set_conversation_mode", R"({})",
       set_mode + "command set_conversation_mode missing required key conversationId"},
      // The id is read first, so a bad mode behind a missing id is not reported.
      {"set_conversation_mode", R"({"mode":"bogus"})",
       set_mode + "command set_conversation_mode missing required key conversationId"},
      {"set_conversation_mode", R"({"conversationId":5,"mode":"HUMAN"})",
       set_mode + "invalid type: integer `5`, expected a string"},
      {"set_conversation_mode", R"({"conversationId":"c1"})",
       bad_mode + "command set_conversation_mode missing required key mode"},
      {"set_conversation_mode", R"({"conversationId":"c1","mode":"human"})",
       bad_mode + "unknown variant `human`, expected one of `AUTO`, `SEMI_AUTO`, `DRAFT_WAIT`, `HUMAN`, "
                  "`PAUSED`, `ERROR`"},
      {"set_conversation_mode", R"({"conversationId":"c1","mode":" HUMAN"})",
       bad_mode + "unknown variant ` HUMAN`, ", true},
      {"set_conversation_mode", R"({"conversationId":"c1","mode":3})", bad_mode + "invalid type: ", true},
      {"mark_conversation_read", R"({"conversation_id":"c1"})",
       "invalid args `conversationId` for command `mark_conversation_read`: command mark_conversation_read missing "
       "required key conversationId"},
      {"mark_conversation_read", R"({"conversationId":null})",
       "invalid args `conversationId` for command `mark_conversation_read`: invalid type: null, expected a string"},
      {"mark_conversation_reviewed", R"({})",
       "invalid args `conversationId` for command `mark_conversation_reviewed`: command mark_conversation_reviewed "
       "missing required key conversationId"},
      {"mark_conversation_reviewed", R"({"conversationId":["c1"]})",
       "invalid args `conversationId` for command `mark_conversation_reviewed`: invalid type: ", true},
  };
  // All cases run against the same row without a reset, so the two checks after the loop cover
  // every case at once.
  for (const Case& c : cases) {
    const std::string error = invoke_error(c.command, c.arguments);
    if (c.prefix_only) {
      // The prefix form is for messages whose ending this test does not pin, such as the list of
      // accepted variants, which the "human" case already compares in full.
      EXPECT_TRUE(error.starts_with(c.error)) << c.arguments << "\n" << error;
    } else {
      EXPECT_EQ(error, c.error) << c.arguments;
    }
  }
  EXPECT_EQ(conversation("c1"), "AUTO|READY|草稿|2|1\n");
  EXPECT_EQ(audit_trail("c1"), "");
}

TEST_F(ConversationStateCommands, EveryModeIsStoredWithItsStatusAndAudited) {
  add_conversation("c1", "AUTO", "READY");
  struct Case {
    std::string mode;
    std::string status;
  };
  // HUMAN twice: setting the mode a conversation already has writes and
  // audits again.
  const std::vector<Case> cases = {
      {"HUMAN", "HUMAN_HANDLING"}, {"HUMAN", "HUMAN_HANDLING"}, {"SEMI_AUTO", "WAITING_REVIEW"},
      {"DRAFT_WAIT", "WAITING_REVIEW"}, {"PAUSED", "PAUSED"}, {"ERROR", "ERROR"}, {"AUTO", "READY"},
  };
  // Collects the expected audit lines in call order. Comparing them after the loop also catches a
  // missing, doubled or reordered event.
  std::string trail;
  for (const Case& c : cases) {
    // Puts the marker back before each call. Without this the flag would stay 0 after the first
    // case, and a later call that left the time alone would go unnoticed.
    exec("UPDATE conversations SET last_activity = 'old' WHERE id = 'c1'");
    const json::Value snapshot =
        invoke("set_conversation_mode", R"({"conversationId":"c1","mode":")" + c.mode + R"("})");
    // Draft and unread count stay; the last activity is the call's time.
    EXPECT_EQ(conversation("c1"), c.mode + "|" + c.status + "|草稿|2|0\n");
    const json::Value entry = listed(snapshot, "c1");
    EXPECT_EQ(entry.find("mode")->string_if(), c.mode);
    // Only the two HUMAN cases are pending review; DRAFT_WAIT and SEMI_AUTO are not, although
    // their status is WAITING_REVIEW.
    EXPECT_EQ(entry.find("review_pending")->bool_if(), c.mode == "HUMAN") << c.mode;
    trail += "conversation.mode_changed|conversation|{\"mode\":\"" + c.mode + "\",\"status\":\"" + c.status + "\"}\n";
  }
  EXPECT_EQ(audit_trail("c1"), trail);
  // No message was seeded, so a zero count shows that changing the mode adds nothing to the
  // thread.
  EXPECT_EQ(rows("SELECT count(*) FROM messages"), "0\n");
}

TEST_F(ConversationStateCommands, UnknownConversationFailsWithoutAnyWrite) {
  add_conversation("c1", "AUTO", "READY");
  EXPECT_EQ(invoke_error("set_conversation_mode", R"({"conversationId":"nope","mode":"HUMAN"})"), "会话 nope 不存在");
  EXPECT_EQ(invoke_error("mark_conversation_read", R"({"conversationId":"nope"})"), "会话 nope 不存在");
  // Ids are used exactly as sent.
  EXPECT_EQ(invoke_error("mark_conversation_read", R"({"conversationId":" c1"})"), "会话  c1 不存在");
  // This command answers an unknown id with the same sentence as a conversation that has nothing
  // waiting, so the id is not named.
  EXPECT_EQ(invoke_error("mark_conversation_reviewed", R"({"conversationId":"nope"})"),
            "该会话不存在，或待人工提醒已处理");
  // Counts by entity type and not by id, which would also catch an event filed under the unknown
  // id.
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE entity_type = 'conversation'"), "0\n");
  EXPECT_EQ(conversation("c1"), "AUTO|READY|草稿|2|1\n");
}

TEST_F(ConversationStateCommands, MarkReadClearsOnlyTheUnreadCount) {
  add_conversation("c1", "HUMAN", "HUMAN_HANDLING");
  const json::Value snapshot = invoke("mark_conversation_read", R"({"conversationId":"c1"})");
  // Compared with the seed only the unread count moves, from 2 to 0; the trailing 1 means that
  // reading does not count as activity.
  EXPECT_EQ(conversation("c1"), "HUMAN|HUMAN_HANDLING|草稿|0|1\n");
  EXPECT_EQ(listed(snapshot, "c1").find("unread")->int_if(), 0);
  // Already read: still a success.
  invoke("mark_conversation_read", R"({"conversationId":"c1"})");
  EXPECT_EQ(conversation("c1"), "HUMAN|HUMAN_HANDLING|草稿|0|1\n");
  EXPECT_EQ(audit_trail("c1"), "");
}

// In these cases a conversation is waiting when its mode is exactly HUMAN and its status is
// neither HANDLED nor HUMAN_REVIEWED. An unconfirmed send therefore still waits.
TEST_F(ConversationStateCommands, MarkReviewedTakesOnlyHumanConversationsStillWaiting) {
  struct Case {
    std::string id;
    std::string mode;
    std::string status;
    bool pending;
  };
  const std::vector<Case> cases = {
      {"human-handling", "HUMAN", "HUMAN_HANDLING", true},
      {"human-unconfirmed", "HUMAN", "SEND_UNCONFIRMED", true},
      {"human-handled", "HUMAN", "HANDLED", false},
      {"human-reviewed", "HUMAN", "HUMAN_REVIEWED", false},
      {"auto", "AUTO", "READY", false},
      // The filter compares the stored mode exactly.
      {"lower-case", "human", "HUMAN_HANDLING", false},
  };
  // All rows are in place before the first command. The pending cases run first, so a call that
  // also changed other conversations would break the unchanged-row checks of the later ones.
  for (const Case& c : cases) add_conversation(c.id, c.mode, c.status);

  for (const Case& c : cases) {
    const std::string arguments = R"({"conversationId":")" + c.id + R"("})";
    if (!c.pending) {
      EXPECT_EQ(invoke_error("mark_conversation_reviewed", arguments), "该会话不存在，或待人工提醒已处理") << c.id;
      // A refused call keeps the unread count at 2 as well, so nothing of the clearing is done
      // before the refusal.
      EXPECT_EQ(conversation(c.id), c.mode + "|" + c.status + "|草稿|2|1\n");
      EXPECT_EQ(audit_trail(c.id), "") << c.id;
      continue;
    }
    const json::Value snapshot = invoke("mark_conversation_reviewed", arguments);
    // The mode stays HUMAN and only the status becomes HANDLED. The unread count drops from 2 to 0
    // and last_activity keeps its marker.
    EXPECT_EQ(conversation(c.id), "HUMAN|HANDLED|草稿|0|1\n");
    EXPECT_EQ(listed(snapshot, c.id).find("review_pending")->bool_if(), false);
    EXPECT_EQ(audit_trail(c.id), "customer.human_reviewed|conversation|{\"unreadCleared\":true}\n");
    // Done now: a second call finds nothing waiting.
    EXPECT_EQ(invoke_error("mark_conversation_reviewed", arguments), "该会话不存在，或待人工提醒已处理");
  }
}

}  // namespace
}  // namespace lumora::conversations
