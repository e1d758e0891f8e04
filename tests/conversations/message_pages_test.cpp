// The snapshot's bounded message list, the learning rule's full read and the
// message pane's pages of older messages: the list order with ties of one
// millisecond, the walk back through a long conversation, the errors, and
// the same through the real command layer.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "conversations/conversation_message.h"
#include "customer/learning_candidates.h"
#include "db/row_list.h"
#include "support/home_database.h"
#include "support/run_process.h"
#include "support/schema_database.h"
#include "support/temp_dir.h"

namespace lumora::conversations {
namespace {

// `count` messages of conversation `conversation`; every two share one
// created_at, so only insertion order tells them apart.
std::string messages_sql(std::string_view conversation, int count) {
  return fmt::format(R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {1} - 1)
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
SELECT '{0}-' || i, '{0}', CASE WHEN i % 2 = 0 THEN 'INBOUND' ELSE 'OUTBOUND' END, '买家', '第' || i || '条',
       'SENT', 'AI', printf('2026-01-01T00:%02d:%02d.000Z', (i / 2) / 60, (i / 2) % 60) FROM n;
)sql",
                     conversation, count);
}

std::vector<std::string> ids_of(const std::vector<ConversationMessage>& messages) {
  std::vector<std::string> ids;
  for (const auto& message : messages) ids.push_back(message.id);
  return ids;
}

class MessagePages : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.exec(R"sql(
      INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('1', 'jd', '店', 't', 't');
      INSERT INTO conversations (id, store_id, customer_name, mode, last_activity, created_at)
      VALUES ('a', '1', '甲', 'AUTO', 't', 't'), ('b', '1', '乙', 'AUTO', 't', 't');
    )sql");
  }

  testing::SchemaDatabase database_;
};

TEST_F(MessagePages, SnapshotCarriesEachConversationsNewestInListOrder) {
  database_.exec(messages_sql("a", 7) + messages_sql("b", 2));
  auto messages = load_snapshot_messages(database_.connection());
  ASSERT_TRUE(messages) << messages.error();
  static_assert(kSnapshotMessagesPerConversation == 2);
  // a-4 and a-5 share a created_at: insertion order makes a-5 the newer.
  EXPECT_EQ(ids_of(*messages), (std::vector<std::string>{"b-0", "b-1", "a-5", "a-6"}));
}

TEST_F(MessagePages, WalkingBackFromTheSnapshotReadsEveryMessageOnceInOrder) {
  database_.exec(messages_sql("a", 301) + messages_sql("b", 5));
  auto shown = load_snapshot_messages(database_.connection());
  ASSERT_TRUE(shown) << shown.error();
  std::vector<std::string> read;
  for (const auto& message : *shown) {
    if (message.conversation_id == "a") read.push_back(message.id);
  }
  int pages = 0;
  for (bool more = true; more; ++pages) {
    auto older = load_older_messages(database_.connection(), "a", read.front());
    ASSERT_TRUE(older) << older.error();
    ASSERT_LE(older->messages.size(), static_cast<std::size_t>(kOlderMessagesPage));
    auto ids = ids_of(older->messages);
    read.insert(read.begin(), ids.begin(), ids.end());
    more = older->has_more;
    ASSERT_TRUE(!more || !ids.empty());
  }
  EXPECT_EQ(pages, 6);  // 299 older ones, 50 a page
  ASSERT_EQ(read.size(), 301u);
  for (int i = 0; i < 301; ++i) EXPECT_EQ(read[i], fmt::format("a-{}", i));

  auto oldest = load_older_messages(database_.connection(), "a", "a-0");
  ASSERT_TRUE(oldest) << oldest.error();
  EXPECT_TRUE(oldest->messages.empty());
  EXPECT_FALSE(oldest->has_more);
}

// What a pane paged back holds, read again in one go after the poll replaced
// its snapshot whole: every message before the cursor from a time on,
// however many, and whether earlier ones are left.
TEST_F(MessagePages, ReadingBackToATimeTakesEveryMessageFromItOn) {
  database_.exec(messages_sql("a", 301) + messages_sql("b", 5));
  struct Case {
    std::string_view through;
    int first;  // the oldest read; the cursor a-300 ends them
    bool has_more;
  } cases[] = {
      {"2026-01-01T00:00:05.000Z", 10, true},  // a-10 and a-11 share that time
      {"2026-01-01T00:00:00.000Z", 0, false},
      {"", 0, false},
      {"2026-01-01T00:02:30.000Z", 300, true},  // the cursor's own time: none before it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.through);
    auto read = load_older_messages(database_.connection(), "a", "a-300", kOlderMessagesPage, c.through);
    ASSERT_TRUE(read) << read.error();
    std::vector<std::string> expected;
    for (int i = c.first; i < 300; ++i) expected.push_back(fmt::format("a-{}", i));
    EXPECT_EQ(ids_of(read->messages), expected);
    EXPECT_EQ(read->has_more, c.has_more);
  }
}

TEST_F(MessagePages, UnknownConversationOrForeignMessageIsRefused) {
  database_.exec(messages_sql("a", 3) + messages_sql("b", 3));
  struct Case {
    std::string_view conversation;
    std::string_view before;
    std::string_view error;
  } cases[] = {
      {"nobody", "a-1", "会话 nobody 不存在"},
      {"a", "b-1", "消息 b-1 不在会话 a 中"},
      {"a", "missing", "消息 missing 不在会话 a 中"},
  };
  for (const Case& c : cases) {
    auto older = load_older_messages(database_.connection(), c.conversation, c.before);
    ASSERT_FALSE(older) << c.before;
    EXPECT_EQ(older.error(), c.error);
  }
}

TEST_F(MessagePages, LearningReadTakesReceivedQuestionsAndTheAiOwnAnswers) {
  database_.exec(R"sql(
    INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES
      ('question', 'a', 'INBOUND', '买家', '在吗', 'RECEIVED', 'PLATFORM', '1'),
      ('question-lower', 'a', 'INBOUND', '买家', '在吗', 'received', 'PLATFORM', '2'),
      ('question-draft', 'a', 'INBOUND', '买家', '在吗', 'DRAFT', 'PLATFORM', '3'),
      ('ai', 'a', 'OUTBOUND', 'AI', '在的', 'SENT', 'AI:model', '4'),
      ('ai-lower-prefix', 'a', 'OUTBOUND', 'AI', '在的', 'SENT', 'ai:model', '5'),
      ('fallback', 'a', 'OUTBOUND', 'AI', '在的', 'DRAFT', 'FALLBACK', '6'),
      ('guard', 'a', 'OUTBOUND', 'AI', '在的', 'SENT', 'RELEVANCE_GUARD:x', '7'),
      ('manual', 'a', 'OUTBOUND', '人工客服', '在的', 'SENT', 'AI:model', '8'),
      ('cancelled', 'a', 'OUTBOUND', 'AI', '在的', 'Cancelled', 'AI:model', '9'),
      ('rule', 'a', 'OUTBOUND', 'AI', '在的', 'SENT', 'RULE', '10');
  )sql");
  std::vector<ConversationMessage> learning;
  auto read = visit_learning_messages(database_.connection(), std::nullopt, [&](NumberedMessage numbered) {
    learning.push_back(std::move(numbered.message));
  });
  ASSERT_TRUE(read) << read.error();
  // A question another one follows before any answer is left out.
  EXPECT_EQ(ids_of(learning), (std::vector<std::string>{"question-lower", "ai", "fallback", "guard"}));

  // Of some conversations only: the same rows of those, in the same order,
  // with their rowids.
  database_.exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
                 "VALUES ('other', 'b', 'INBOUND', '买家', '在吗', 'RECEIVED', 'PLATFORM', '45')");
  std::vector<NumberedMessage> of_a;
  read = visit_learning_messages(database_.connection(), std::vector<std::string>{"a", "nobody"},
                                 [&](NumberedMessage numbered) { of_a.push_back(std::move(numbered)); });
  ASSERT_TRUE(read) << read.error();
  std::vector<ConversationMessage> messages;
  for (const auto& numbered : of_a) messages.push_back(numbered.message);
  EXPECT_EQ(ids_of(messages), (std::vector<std::string>{"question-lower", "ai", "fallback", "guard"}));
  ASSERT_EQ(of_a.size(), 4U);
  EXPECT_LT(of_a.front().rowid, of_a.back().rowid);
}

// What the learning tally keeps, as text: by conversation its latest
// question and each answer with the question it answered.
std::string kept_text(const customer::LearningTally& tally) {
  std::string text;
  for (const auto& conversation : tally.kept().conversations) {
    text += conversation.id + " latest " + (conversation.latest ? conversation.latest->id : "none") + "\n";
    for (const auto& answer : conversation.answers) {
      text += fmt::format("  {} {} -> {}\n", answer.place.number, answer.question.id, answer.reply);
    }
  }
  return text;
}

// Every message of the database in the list order, into `tally`.
void count_every_message(db::DbConnection& connection, customer::LearningTally& tally,
                         const customer::LearningTally::FindConversation& find) {
  auto rows = db::query_rows(
      connection,
      "SELECT id, conversation_id, COALESCE(idempotency_key, id), direction, sender, text, status, source, "
      "confidence, created_at, rowid FROM messages ORDER BY created_at, rowid",
      {}, [](const db::Row& row) -> db::DbResult<NumberedMessage> {
        return NumberedMessage{.message = LUMORA_TRY(map_message_row(row)), .rowid = LUMORA_TRY(row.column_int(10))};
      });
  ASSERT_TRUE(rows) << rows.error();
  for (const NumberedMessage& numbered : *rows) {
    tally.add(numbered.message, {.created_at = numbered.message.created_at, .number = numbered.rowid}, find);
  }
}

// The learning reads, of every conversation and of some, count what the
// walk over every message counts: random histories with ties of one
// timestamp, questions in every status and answers of every kind, the last
// question unanswered, and conversations of thousands of answers.
TEST_F(MessagePages, LearningReadsCountAsTheWalkOverEveryMessage) {
  const auto summary = [](std::string id, std::string name) {
    ConversationSummary conversation;
    conversation.id = std::move(id);
    conversation.store_id = "1";
    conversation.customer_name = std::move(name);
    return conversation;
  };
  const std::vector<ConversationSummary> conversations = {summary("a", "甲"), summary("b", "乙")};
  const customer::LearningTally::FindConversation find = [&](std::string_view id) -> const ConversationSummary* {
    for (const auto& conversation : conversations) {
      if (conversation.id == id) return &conversation;
    }
    return nullptr;
  };
  struct Kind {
    std::string_view direction, sender, status, source;
  };
  constexpr Kind kKinds[] = {
      {"INBOUND", "买家", "RECEIVED", "PLATFORM"},     {"INBOUND", "买家", "received", "PLATFORM"},
      {"INBOUND", "买家", "DRAFT", "PLATFORM"},        {"OUTBOUND", "AI", "SENT", "AI:model"},
      {"OUTBOUND", "AI", "DRAFT", "FALLBACK"},         {"OUTBOUND", "AI", "SENT", "RELEVANCE_GUARD:x"},
      {"OUTBOUND", "AI", "CANCELLED", "AI:model"},     {"OUTBOUND", "人工客服", "SENT", "AI:model"},
      {"OUTBOUND", "AI", "SENT", "RULE:r1"},
  };
  const auto expect_counts_of_the_walk = [&](const std::string& state) {
    customer::LearningTally walk({});
    count_every_message(database_.connection(), walk, find);
    customer::LearningTally whole({});
    customer::LearningTally by_conversation({});
    const auto into = [&](customer::LearningTally& tally) {
      return [&](NumberedMessage numbered) {
        tally.add(numbered.message, {.created_at = numbered.message.created_at, .number = numbered.rowid}, find);
      };
    };
    ASSERT_TRUE(visit_learning_messages(database_.connection(), std::nullopt, into(whole)));
    ASSERT_TRUE(visit_learning_messages(database_.connection(), std::vector<std::string>{"a", "b"}, into(by_conversation)));
    EXPECT_EQ(kept_text(whole), kept_text(walk)) << state;
    EXPECT_EQ(kept_text(by_conversation), kept_text(walk)) << state;
    const std::string candidates = json::to_text(walk.candidates(find));
    EXPECT_EQ(json::to_text(whole.candidates(find)), candidates) << state;
    EXPECT_EQ(json::to_text(by_conversation.candidates(find)), candidates) << state;
  };
  std::mt19937 random(7);
  for (int round = 0; round < 4; ++round) {
    database_.exec("BEGIN; DELETE FROM messages");
    for (int i = 0; i < 400; ++i) {
      const Kind& kind = kKinds[random() % std::size(kKinds)];
      const db::SqlValue params[] = {fmt::format("m{}", i), random() % 2 == 0 ? "a" : "b", kind.direction,
                                     kind.sender, fmt::format("问题{}", random() % 5), kind.status, kind.source,
                                     fmt::format("2026-01-01T00:00:{:02}.000Z", random() % 60)};
      database_.exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     params);
    }
    database_.exec("COMMIT");
    expect_counts_of_the_walk(fmt::format("round {}", round));
  }

  // A conversation of thousands of answers is read whole: the same count.
  database_.exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5999)
    INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
    SELECT 'many-' || i, 'a', CASE WHEN i % 3 = 0 THEN 'INBOUND' ELSE 'OUTBOUND' END, 'AI', '问题' || (i % 7),
           CASE WHEN i % 3 = 0 THEN 'RECEIVED' ELSE 'SENT' END, CASE WHEN i % 5 = 0 THEN 'FALLBACK' ELSE 'AI:m' END,
           printf('2026-01-02T00:%02d:%02d.000Z', (i / 100) % 60, i % 60) FROM n;
  )sql");
  expect_counts_of_the_walk("thousands of answers");
}

// Through lumora-invoke: a snapshot-answering command carries the newest few
// of each conversation and the pane's command pages back through the rest.
TEST(MessagePagesInvoke, SnapshotIsBoundedAndTheCommandPagesBack) {
  testing::TempDir home;
  auto invoke = [&](std::string_view command, std::string arguments) {
    return testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string(), std::string(command), arguments});
  };
  ASSERT_EQ(invoke("bootstrap", "{}").exit_code, 0);
  testing::run_home_sql(home.path(), R"sql(
    INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('001', 'jd', '店', 't', 't');
    INSERT INTO conversations (id, store_id, customer_name, mode, last_activity, created_at)
    VALUES ('a', '001', '甲', 'AUTO', 't', 't');
  )sql" + messages_sql("a", 120));

  auto read = invoke("mark_conversation_read", R"({"conversationId":"a"})");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  auto snapshot = json::parse(read.out);
  ASSERT_TRUE(snapshot) << read.out;
  const auto& shown = snapshot->find("messages")->as_array();
  ASSERT_EQ(shown.size(), 2u);
  std::string before(*shown.front().find("id")->string_if());
  EXPECT_EQ(before, "a-118");

  std::set<std::string> seen;
  for (bool more = true; more;) {
    auto page = invoke("load_older_messages",
                       fmt::format(R"({{"conversationId":"a","beforeMessageId":"{}"}})", before));
    ASSERT_EQ(page.exit_code, 0) << page.err;
    auto answer = json::parse(page.out);
    ASSERT_TRUE(answer) << page.out;
    const auto& messages = answer->find("messages")->as_array();
    for (const auto& message : messages) EXPECT_TRUE(seen.insert(std::string(*message.find("id")->string_if())).second);
    if (!messages.empty()) before = std::string(*messages.front().find("id")->string_if());
    more = answer->find("has_more")->as_bool();
  }
  EXPECT_EQ(seen.size(), 118u);
  EXPECT_EQ(before, "a-0");

  // Read again back to a time, as a pane paged that far asks after a whole snapshot.
  auto again = invoke("load_older_messages",
                      R"({"conversationId":"a","beforeMessageId":"a-118","throughCreatedAt":"2026-01-01T00:00:30.000Z"})");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  auto read_again = json::parse(again.out);
  ASSERT_TRUE(read_again) << again.out;
  const auto& held = read_again->find("messages")->as_array();
  ASSERT_EQ(held.size(), 58u);  // a-60 … a-117
  EXPECT_EQ(held.front().find("id")->string_if(), "a-60");
  EXPECT_TRUE(read_again->find("has_more")->as_bool());

  auto refused = invoke("load_older_messages", R"({"conversationId":"a","beforeMessageId":"nope"})");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("消息 nope 不在会话 a 中"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace lumora::conversations
