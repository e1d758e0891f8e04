/*
 * Runs write_channel_marks against a schema database and compares the platform account and store
 * rows, dumped as text, with the exact rows expected. store() seeds one account 'a' under one
 * store 's', a ChannelMarks value describes the road, and account() and store_row() read back what
 * the call left. The dumps include updated_at, so the time argument ("n1", "n2", "n3") shows which
 * call last wrote a row. The seeded version and capabilities differ from the road's, which lets a
 * dump tell a kept value from a written one.
 */
#include "conversations/channel_marks.h"

#include <gtest/gtest.h>

#include <string>

#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::conversations {
namespace {

// A road that drafts, with its own texts; each case changes what it tests.
ChannelMarks drafting_road() {
  // The four health texts differ, so the one found in a dump shows which branch chose it.
  return {.adapter_state = "DRAFT_READY",
          .capabilities = R"(["draft"])",
          .adapter_version = "road-v2",
          .outranking_state_keeps_version = false,
          .status_message = "通道已连接",
          .confirms_login = false,
          .stopped_by_runtime_state = false,
          .switches_on_auto_replies = false,
          .stopped_health = "已停止",
          .sending_health = "发送中",
          .drafting_health = "草稿中",
          .reading_health = "读取中",
          .reading_runtime_state = "RUNNING_READ_ONLY"};
}

// Designated initialisers replace only the members they name: {.running = 0} still has the runtime
// state RUNNING_DRAFT, so a case can make the flag and the state disagree.
struct Stored {
  std::string adapter_state = "NOT_INSTALLED";
  int running = 1;
  std::string runtime_state = "RUNNING_DRAFT";
  bool seller_chose_reply_mode = false;
};

class ChannelMarksTest : public ::testing::Test {
 protected:
  void store(const Stored& stored) {
    const db::SqlValue store[] = {stored.running, stored.runtime_state};
    // The reply mode starts as 'draft' in every case, so 'auto' in a dump can only come from the
    // call under test.
    db_.exec(
        "INSERT INTO stores (id, platform, name, reply_mode, running, runtime_state, health_message, created_at, "
        "updated_at) VALUES ('s', '京东', '店', 'draft', ?1, ?2, '等待启动', 't0', 't0')",
        store);
    const db::SqlValue account[] = {stored.adapter_state};
    // login_status, verification_state and verified_at are left out, so LOGGED_OUT, UNVERIFIED and
    // NULL in the dumps are column defaults that the call did not touch.
    db_.exec(
        "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, adapter_state, "
        "adapter_stage, adapter_version, capabilities_json, created_at, updated_at) "
        "VALUES ('a', 's', '京东', '号', 'p', ?1, 'road-v1', 'road-v1', '[\"kept\"]', 't0', 't0')",
        account);
    // The store row is the same with or without the seller's choice; this audit event is all that
    // tells the two apart.
    if (stored.seller_chose_reply_mode) {
      db_.exec(
          "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
          "VALUES ('store.reply_mode_changed', 'store', 's', '{}', 't0')");
    }
  }

  std::string account() {
    // Without a WHERE clause a leftover account would add a second line and fail the comparison.
    // Text cells begin with t:, integers with i:, and NULL stands bare.
    return testing::dump_rows(db_.connection(),
                              "SELECT login_status, verification_state, verified_at, adapter_state, adapter_stage, "
                              "adapter_version, capabilities_json, status_message, updated_at "
                              "FROM platform_accounts");
  }
  std::string store_row() {
    return testing::dump_rows(db_.connection(),
                              "SELECT running, reply_mode, runtime_state, health_message, updated_at FROM stores");
  }

  testing::SchemaDatabase db_;
};

// The proven state rises over a lower one and gives way to a higher one,
// which keeps its capabilities (and, where the road says so, its version);
// the store's runtime state and health text follow the account as stored.
TEST_F(ChannelMarksTest, TheAdapterStateOnlyRisesAndTheStoreFollowsIt) {
  struct Case {
    const char* name;
    std::string stored_state;
    bool keeps_version;
    const char* account;
    const char* store;
  };
  // The road proves DRAFT_READY. READ_ONLY_READY ranks below it and is replaced; SEND_READY ranks
  // above it and stays, with the capabilities ["kept"] and a store that shows RUNNING_SEND. The
  // second case sets keeps_version and still expects road-v2, because an equal state does not
  // outrank the road's. The status message and time are written in all four cases.
  const Case cases[] = {
      {"a lower state rises", "READ_ONLY_READY", false,
       "t:LOGGED_OUT|t:UNVERIFIED|NULL|t:DRAFT_READY|t:road-v2|t:road-v2|t:[\"draft\"]|t:通道已连接|t:n1|\n",
       "i:1|t:draft|t:RUNNING_DRAFT|t:草稿中|t:n1|\n"},
      {"the same state takes the road's capabilities", "DRAFT_READY", true,
       "t:LOGGED_OUT|t:UNVERIFIED|NULL|t:DRAFT_READY|t:road-v2|t:road-v2|t:[\"draft\"]|t:通道已连接|t:n1|\n",
       "i:1|t:draft|t:RUNNING_DRAFT|t:草稿中|t:n1|\n"},
      {"a higher state stays, with the road's version", "SEND_READY", false,
       "t:LOGGED_OUT|t:UNVERIFIED|NULL|t:SEND_READY|t:road-v2|t:road-v2|t:[\"kept\"]|t:通道已连接|t:n1|\n",
       "i:1|t:draft|t:RUNNING_SEND|t:发送中|t:n1|\n"},
      {"a higher state stays, with its own version", "SEND_READY", true,
       "t:LOGGED_OUT|t:UNVERIFIED|NULL|t:SEND_READY|t:road-v1|t:road-v1|t:[\"kept\"]|t:通道已连接|t:n1|\n",
       "i:1|t:draft|t:RUNNING_SEND|t:发送中|t:n1|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ids are fixed and the dumps read whole tables, so the previous case's rows must go
    // before new ones are seeded.
    db_.exec("DELETE FROM platform_accounts; DELETE FROM stores;");
    store({.adapter_state = c.stored_state});
    ChannelMarks marks = drafting_road();
    marks.outranking_state_keeps_version = c.keeps_version;
    // A failed call ends the whole test here, so later cases do not run, while the comparisons
    // below report and go on.
    ASSERT_TRUE(write_channel_marks(db_.connection(), "a", "s", "n1", marks));
    EXPECT_EQ(account(), c.account);
    EXPECT_EQ(store_row(), c.store);
  }
}

// The choices a road states: where a stopped store shows, whether automatic
// replies are switched on, whether the login is confirmed.
TEST_F(ChannelMarksTest, EachRoadsChoicesShowInItsRows) {
  struct Case {
    const char* name;
    Stored stored;
    ChannelMarks marks;
    const char* store;
  };
  ChannelMarks by_state = drafting_road();
  by_state.stopped_by_runtime_state = true;
  ChannelMarks auto_replies = drafting_road();
  auto_replies.switches_on_auto_replies = true;
  // With by_state the stored runtime state decides and the flag is rewritten to match: STOPPED
  // turns running from 1 to 0, BLOCKED turns it from 0 to 1. Otherwise the flag decides, and
  // running = 0 turns RUNNING_DRAFT into STOPPED.
  const Case cases[] = {
      {"the running flag stops the store", {.running = 0}, drafting_road(),
       "i:0|t:draft|t:STOPPED|t:已停止|t:n1|\n"},
      {"a stopped runtime state stops the store and its flag", {.runtime_state = "STOPPED"}, by_state,
       "i:0|t:draft|t:STOPPED|t:已停止|t:n1|\n"},
      {"any other runtime state runs the store and its flag", {.running = 0, .runtime_state = "BLOCKED"}, by_state,
       "i:1|t:draft|t:RUNNING_DRAFT|t:草稿中|t:n1|\n"},
      {"a running store gets automatic replies", {}, auto_replies, "i:1|t:auto|t:RUNNING_DRAFT|t:草稿中|t:n1|\n"},
      {"a stopped one does not", {.running = 0}, auto_replies, "i:0|t:draft|t:STOPPED|t:已停止|t:n1|\n"},
      {"nor one whose mode the seller chose", {.seller_chose_reply_mode = true}, auto_replies,
       "i:1|t:draft|t:RUNNING_DRAFT|t:草稿中|t:n1|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Audit events are cleared too, since one left behind would make a later case look as if the
    // seller had chosen its mode.
    db_.exec("DELETE FROM audit_events; DELETE FROM platform_accounts; DELETE FROM stores;");
    store(c.stored);
    ASSERT_TRUE(write_channel_marks(db_.connection(), "a", "s", "n1", c.marks));
    EXPECT_EQ(store_row(), c.store);
  }

  // The last case's audit event stays, which does not matter here: this road leaves automatic
  // replies off and only the account is compared.
  db_.exec("DELETE FROM platform_accounts; DELETE FROM stores;");
  store({});
  ChannelMarks login = drafting_road();
  login.confirms_login = true;
  ASSERT_TRUE(write_channel_marks(db_.connection(), "a", "s", "n1", login));
  EXPECT_EQ(account(), "t:LOGGED_IN|t:VERIFIED|t:n1|t:DRAFT_READY|t:road-v2|t:road-v2|t:[\"draft\"]|t:通道已连接|t:n1|\n");
}

// A round that finds the rows as the last one left them writes nothing, not
// even the times; a store whose account is gone shows the reading texts.
TEST_F(ChannelMarksTest, AnUnchangedRoundWritesNothing) {
  store({});
  ASSERT_TRUE(write_channel_marks(db_.connection(), "a", "s", "n1", drafting_road()));
  const std::string account_then = account();
  const std::string store_then = store_row();
  // The call still returns true when there is nothing to write; the new time "n2" must not appear
  // in either row.
  ASSERT_TRUE(write_channel_marks(db_.connection(), "a", "s", "n2", drafting_road()));
  EXPECT_EQ(account(), account_then);
  EXPECT_EQ(store_row(), store_then);

  db_.exec("DELETE FROM platform_accounts");
  // With no account to follow, the store moves from the drafting texts to the reading ones. That
  // is a real change, so its time becomes "n3".
  ASSERT_TRUE(write_channel_marks(db_.connection(), "a", "s", "n3", drafting_road()));
  EXPECT_EQ(store_row(), "i:1|t:draft|t:RUNNING_READ_ONLY|t:读取中|t:n3|\n");
}

}  // namespace
}  // namespace lumora::conversations
