// Whether a conversation holds a platform buyer's message is answered from
// the marks the triggers keep, and then from its messages: whichever write
// makes a buyer message and its platform task a pair, by any writer and in
// either order (a task before its message, a task or message changed, moved
// or written again), and after one of them is deleted, the answer is what
// reading each buyer message of the conversation with its task gives; a test
// conversation is never marked; and a file from before the marks gets them
// at its next opening. A mark goes with its conversation.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "conversations/intake_steps.h"
#include "db/init_database.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::conversations {
namespace {

// What the marks stand in for: every buyer message of the conversation read with its task.
constexpr std::string_view kReadEveryMessageSql =
    "SELECT EXISTS (SELECT 1 FROM messages m JOIN tasks t ON t.id = 'task-customer-' || m.id "
    "WHERE m.conversation_id = ?1 AND m.direction = 'INBOUND' AND t.source = 'platform_message')";

// {c}: the case's conversation, {o}: another one; messages {c}-1, {c}-2.
constexpr std::string_view kMessage =
    "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
    "VALUES ('{id}', '{conversation}', '{direction}', '买家', '在吗', 'RECEIVED', 'CUSTOMER', 't');";
constexpr std::string_view kTask =
    "INSERT INTO tasks (id, tenant_id, device_id, task_type, source, created_at, updated_at) "
    "VALUES ('task-customer-{id}', 'local', 'local', 'customer_message', '{source}', 't', 't');";

std::string message(std::string_view id, std::string_view conversation, std::string_view direction = "INBOUND") {
  return fmt::format(fmt::runtime(kMessage), fmt::arg("id", id), fmt::arg("conversation", conversation),
                     fmt::arg("direction", direction));
}
std::string task(std::string_view id, std::string_view source = "platform_message") {
  return fmt::format(fmt::runtime(kTask), fmt::arg("id", id), fmt::arg("source", source));
}

class PlatformBuyerMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir_ / "kestrelon.sqlite3", connection_));
    testing::exec(connection_, "INSERT INTO stores (id, platform, name, created_at, updated_at) "
                               "VALUES ('s1', 'taobao', '茶铺', 't0', 't0');");
  }

  void add_conversation(std::string_view id) {
    testing::exec(connection_, fmt::format("INSERT INTO conversations (id, store_id, customer_name, last_activity, "
                                           "created_at) VALUES ('{}', 's1', '买家', 't0', 't0');",
                                           id));
  }

  // The answer, checked against reading every buyer message.
  bool answer(std::string_view id) {
    auto read = db::query_single_row(connection_, kReadEveryMessageSql, {db::SqlValue(id)}, db::int_column0);
    EXPECT_TRUE(read);
    auto answered = has_platform_buyer_messages(connection_, id);
    EXPECT_TRUE(answered) << answered.error();
    if (!read || !answered) return false;
    EXPECT_EQ(*answered, *read != 0) << id;
    return *answered;
  }

  bool marked(std::string_view id) {
    return !testing::column0(connection_, fmt::format("SELECT conversation_id FROM platform_buyer_conversations "
                                                      "WHERE conversation_id = '{}'",
                                                      id))
                .empty();
  }

  testing::TempDir dir_;
  db::DbConnection connection_;
};

TEST_F(PlatformBuyerMarks, EveryWriteThatMakesAPairMarksItsConversation) {
  struct Case {
    std::string_view name;
    std::string writes;  // on conversation "c" beside conversation "o"
    bool holds;
  };
  const Case cases[] = {
      {"the program's order: message, then task", message("c-1", "c") + task("c-1"), true},
      {"a task before its message", task("c-1") + message("c-1", "c"), true},
      {"a test message's task", message("c-1", "c") + task("c-1", "simulation"), false},
      {"an outbound message's task", message("c-1", "c", "OUTBOUND") + task("c-1"), false},
      {"a task's source changed",
       message("c-1", "c") + task("c-1", "simulation") +
           "UPDATE tasks SET source = 'platform_message' WHERE id = 'task-customer-c-1';",
       true},
      {"a task's id changed",
       message("c-1", "c") + task("c-9") + "UPDATE tasks SET id = 'task-customer-c-1' WHERE id = 'task-customer-c-9';",
       true},
      {"a message moved in", message("c-1", "o") + task("c-1") + "UPDATE messages SET conversation_id = 'c' WHERE id = 'c-1';",
       true},
      {"a message turned inbound",
       message("c-1", "c", "OUTBOUND") + task("c-1") + "UPDATE messages SET direction = 'INBOUND' WHERE id = 'c-1';",
       true},
      {"a message's id changed", message("c-9", "c") + task("c-1") + "UPDATE messages SET id = 'c-1' WHERE id = 'c-9';",
       true},
      {"a message written again into it",
       message("c-1", "o") + task("c-1") +
           "INSERT OR REPLACE INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
           "VALUES ('c-1', 'c', 'INBOUND', '买家', '在吗', 'RECEIVED', 'CUSTOMER', 't');",
       true},
      {"its message deleted", message("c-1", "c") + task("c-1") + "DELETE FROM messages WHERE id = 'c-1';", false},
      {"its task deleted", message("c-1", "c") + task("c-1") + "DELETE FROM tasks WHERE id = 'task-customer-c-1';",
       false},
      {"one of two moved out",
       message("c-1", "c") + task("c-1") + message("c-2", "c") + task("c-2") +
           "UPDATE messages SET conversation_id = 'o' WHERE id = 'c-1';",
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Each case on conversations of its own.
    const std::string own = fmt::format("k{}", ++n);
    const std::string other = fmt::format("o{}", n);
    add_conversation(own);
    add_conversation(other);
    std::string writes = c.writes;
    for (auto [from, to] : {std::pair{std::string("'c-"), "'" + own + "-"}, std::pair{std::string("-c-"), "-" + own + "-"},
                            std::pair{std::string("'c'"), "'" + own + "'"},
                            std::pair{std::string("'o'"), "'" + other + "'"}}) {
      for (std::size_t at = writes.find(from); at != std::string::npos; at = writes.find(from, at + to.size())) {
        writes.replace(at, from.size(), to);
      }
    }
    ASSERT_FALSE(marked(own));
    testing::exec(connection_, writes);
    EXPECT_EQ(answer(own), c.holds) << writes;
    (void)answer(other);
  }

  // The test dialog's own conversation is never marked: it is answered
  // without reading its messages.
  add_conversation("c-test");
  for (int i = 0; i < 20; ++i) {
    testing::exec(connection_, message(fmt::format("t-{}", i), "c-test") + task(fmt::format("t-{}", i), "simulation"));
  }
  EXPECT_FALSE(answer("c-test"));
  EXPECT_FALSE(marked("c-test"));
}

TEST_F(PlatformBuyerMarks, AFileFromBeforeTheMarksGetsThemAtItsNextOpening) {
  add_conversation("c1");
  add_conversation("c2");
  testing::exec(connection_, R"sql(
    DROP TRIGGER platform_buyer_task_added;
    DROP TRIGGER platform_buyer_task_changed;
    DROP TRIGGER platform_buyer_message_added;
    DROP TRIGGER platform_buyer_message_changed;
    DROP TABLE platform_buyer_conversations;
  )sql");
  testing::exec(connection_, message("m1", "c1") + task("m1") + message("m2", "c2") + task("m2", "simulation"));
  ASSERT_TRUE(db::init_schema(connection_));
  EXPECT_TRUE(marked("c1"));
  EXPECT_FALSE(marked("c2"));
  EXPECT_TRUE(answer("c1"));
  EXPECT_FALSE(answer("c2"));
}

// A mark goes with its conversation, however that is deleted; a file whose
// conversations went before that gets rid of their marks at its next opening.
TEST_F(PlatformBuyerMarks, AMarkGoesWithItsConversation) {
  add_conversation("c1");
  add_conversation("c2");
  testing::exec(connection_, message("m1", "c1") + task("m1") + message("m2", "c2") + task("m2"));
  testing::exec(connection_,
                "DELETE FROM messages WHERE conversation_id = 'c1'; DELETE FROM conversations WHERE id = 'c1'");
  EXPECT_FALSE(marked("c1"));
  EXPECT_TRUE(marked("c2"));

  testing::exec(connection_,
                "DROP TRIGGER platform_buyer_conversation_deleted;"
                "DELETE FROM messages WHERE conversation_id = 'c2'; DELETE FROM conversations WHERE id = 'c2';");
  add_conversation("c3");
  testing::exec(connection_, message("m3", "c3") + task("m3"));
  ASSERT_TRUE(marked("c2"));
  ASSERT_TRUE(db::init_schema(connection_));
  EXPECT_FALSE(marked("c2"));
  EXPECT_TRUE(marked("c3"));
  EXPECT_TRUE(answer("c3"));
}

}  // namespace
}  // namespace lumora::conversations
