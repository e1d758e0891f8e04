// A new poll cache takes the conversation list and the message list from the
// copy kept beside the database and reads again what the change feed names
// since: after random changes between starts it answers what a full read
// answers; a copy of another file, a damaged or cut one, one ahead of the
// feed or of other stores is not read; several processes keep it at once;
// and it stays good when the home moves to another folder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/application.h"
#include "app/poll_answer.h"
#include "app/poll_cache.h"
#include "app/poll_start_copy.h"
#include "common/clock.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "db/row_list.h"
#include "ai_model_center/scoped_time_zone.h"
#include "support/build_paths.h"
#include "support/file_probe.h"
#include "support/opened_home.h"
#include "support/poll_delta_merge.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFixture = R"sql(
INSERT INTO stores (id, platform, name, running, created_at, updated_at)
VALUES ('s1', 'meituan', '一号店', 1, 't0', 't0'), ('s2', 'taobao', '二号店', 1, 't0', 't0');
INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, last_message, last_activity, created_at)
VALUES ('c1', 's1', '张三', 'ref-1', 'AUTO', '几点发货', '2026-03-10T15:00:00.000Z', 't0'),
       ('c2', 's1', '李四', 'ref-2', 'HUMAN', '退款', '2026-03-10T15:10:00.000Z', 't0'),
       ('c3', 's2', '王五', 'ref-3', 'AUTO', '在吗', '2026-03-10T15:20:00.000Z', 't0'),
       ('c4', 's2', '赵六', 'ref-4', 'AUTO', '包邮吗', '2026-03-10T15:30:00.000Z', 't0');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
VALUES ('m1', 'c1', 'INBOUND', '张三', '几点发货', 'RECEIVED', 'CUSTOMER', NULL, '2026-03-10T15:00:00.000Z'),
       ('m2', 'c1', 'OUTBOUND', 'AI', '今天下午发货', 'SENT', 'AI', 0.9, '2026-03-10T15:00:05.000Z'),
       ('m3', 'c2', 'INBOUND', '李四', '退款', 'RECEIVED', 'CUSTOMER', NULL, '2026-03-10T15:10:00.000Z'),
       ('m4', 'c3', 'INBOUND', '王五', '在吗', 'RECEIVED', 'CUSTOMER', NULL, '2026-03-10T15:20:00.000Z'),
       ('m5', 'c3', 'OUTBOUND', 'AI', '在的', 'DRAFT', 'AI', 0.55, '2026-03-10T15:20:03.000Z'),
       ('m6', 'c4', 'INBOUND', '赵六', '包邮吗', 'RECEIVED', 'CUSTOMER', NULL, '2026-03-10T15:30:00.000Z');
)sql";

class PollStartCopyTest : public OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kFixture);
  }

  // The first poll of a cache of its own, as at the program's start.
  std::string first_poll() {
    PollCache cache;
    return poll(cache);
  }

  std::string poll(PollCache& cache) {
    auto inputs = current_poll_inputs(state());
    EXPECT_TRUE(inputs) << inputs.error();
    auto outcome = cache.poll(state().db_path(), *inputs, std::nullopt);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome && outcome->text ? std::move(*outcome->text) : std::string{};
  }

  fs::path copy_path() { return poll_start_copy_path(state().db_path()); }

  std::int64_t latest_change() {
    auto latest = db::query_single_row(connection_, "SELECT MAX(change) FROM conversation_changes", {},
                                       db::int_column0);
    EXPECT_TRUE(latest);
    return latest ? *latest : 0;
  }
};

TEST_F(PollStartCopyTest, OnlyAnUndamagedCopyOfThisFileIsRead) {
  ASSERT_EQ(first_poll(), full_poll_text());
  ASSERT_TRUE(fs::exists(copy_path())) << "the first poll keeps the lists";
  const std::string genuine = testing::read_bytes(copy_path());
  auto parsed = parse_poll_start_copy(genuine);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(poll_start_copy_text(*parsed), genuine);
  // A name only the copy holds tells whether a new cache read it.
  PollStartCopy marked = *parsed;
  for (auto& [summary, text] : marked.conversations) {
    if (auto at = text.find("张三"); at != std::string::npos) text.replace(at, std::string_view("张三").size(), "张叁");
  }

  struct Case {
    std::string_view name;
    std::string text;
    bool read;
  };
  PollStartCopy foreign = marked;
  foreign.database = "8.1:12345:1700000000.5";
  PollStartCopy ahead = marked;
  ahead.change = latest_change() + 3;
  PollStartCopy other_stores = marked;
  other_stores.base = "stores=999;";
  std::string flipped = poll_start_copy_text(marked);
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string marked_text = poll_start_copy_text(marked);
  std::string other_digest = marked_text;
  other_digest.back() = other_digest.back() == '0' ? '1' : '0';
  std::string other_layout = marked_text;
  other_layout.insert(other_layout.find('\n'), "9");  // another layout number
  const std::vector<Case> cases = {
      {"this file's own", marked_text, true},
      {"another database", poll_start_copy_text(foreign), false},
      {"ahead of the change feed", poll_start_copy_text(ahead), false},
      {"read under other stores", poll_start_copy_text(other_stores), false},
      {"a byte changed", flipped, false},
      {"cut short", marked_text.substr(0, marked_text.size() / 2), false},
      {"cut before its digest", marked_text.substr(0, marked_text.size() - 5), false},
      {"its digest changed", other_digest, false},
      {"empty", "", false},
      {"another layout", other_layout, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_bytes(copy_path(), c.text);
    const std::string answer = first_poll();
    EXPECT_EQ(answer.find("张叁") != std::string::npos, c.read);
    if (!c.read) {
      EXPECT_EQ(answer, full_poll_text());
    }
  }
}

// The copy is read a piece at a time: whatever the piece's size, fields
// across the pieces' ends read as from the whole text, and a damaged or cut
// copy is refused.
TEST_F(PollStartCopyTest, ACopyReadPieceByPieceReadsAsAWhole) {
  exec("INSERT INTO knowledge (id, title, answer, created_at, updated_at) VALUES ('k1', '运费', '满 49 包邮', 't0', 't0');");
  ASSERT_EQ(first_poll(), full_poll_text());
  const std::string genuine = testing::read_bytes(copy_path());
  auto whole = parse_poll_start_copy(genuine);
  ASSERT_TRUE(whole);
  const std::string expected = poll_start_copy_text(*whole);
  std::string flipped = genuine;
  flipped[flipped.size() / 3] ^= 0x01;
  std::string digest_flipped = genuine;
  digest_flipped.back() = digest_flipped.back() == '0' ? '1' : '0';
  for (std::size_t piece : {1, 31, 32, 33, 40, 64, 100, 4096, 1 << 20}) {
    SCOPED_TRACE(piece);
    testing::write_bytes(copy_path(), genuine);
    auto read = read_poll_start_copy(state().db_path(), piece);
    ASSERT_TRUE(read);
    EXPECT_EQ(poll_start_copy_text(*read), expected);
    for (const std::string& damaged : {flipped, digest_flipped, genuine.substr(0, genuine.size() - 1),
                                       genuine.substr(0, genuine.size() / 2), genuine + "x"}) {
      testing::write_bytes(copy_path(), damaged);
      EXPECT_FALSE(read_poll_start_copy(state().db_path(), piece)) << damaged.size() << " bytes";
    }
  }
}

// A damaged length field asks for no more memory than the file holds: read
// with the address space limited to 1 GiB above what the process has, a copy
// whose first length reads 3,999,999,999 is refused, not a failed allocation.
TEST_F(PollStartCopyTest, ADamagedLengthAsksForNoMemoryTheFileDoesNotHold) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps the address space for itself";
#endif
  ASSERT_EQ(first_poll(), full_poll_text());
  std::string damaged = testing::read_bytes(copy_path());
  const std::size_t at = damaged.find('\n') + 1;
  damaged.replace(at, damaged.find(':', at) - at, "3999999999");
  testing::write_bytes(copy_path(), damaged);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    const rlimit limit{.rlim_cur = room, .rlim_max = room};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    int code = 4;  // a failed allocation
    try {
      code = read_poll_start_copy(state().db_path(), 4096) ? 2 : 0;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The learning candidates and the token usage a new cache takes from the
// copy as well: AI answers to questions that repeat across conversations,
// knowledge learnt from a question, model usage in the audit log, a message
// rewritten, and the date moving on between starts.
TEST_F(PollStartCopyTest, RandomChangesBetweenStartsGiveWhatAFullReadGives) {
  const unsigned seed = 60;
  std::mt19937 random(seed);
  auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
  FixedClock clock(*parse_rfc3339("2026-03-10T14:00:00.000Z"));  // 22:00 in Shanghai
  ScopedClockOverride clock_override(clock);
  constexpr std::string_view kQuestions[] = {"几点发货", "包邮吗？", "在吗", "几点 发货!"};
  constexpr std::string_view kSources[] = {"AI:model", "FALLBACK", "RELEVANCE_GUARD:low", "RULE:r1"};
  std::vector<std::string> conversations = {"c1", "c2", "c3", "c4"};
  PollCache running;  // a program that runs through the changes and keeps the copy too
  std::unique_ptr<PollCache> started;
  int next = 0;
  int steps_with_auto_replies = 0;
  for (int step = 0; step < 90; ++step) {
    const int kind = pick(14);
    SCOPED_TRACE(fmt::format("seed {}, step {}, change {}", seed, step, kind));
    const std::string conversation = conversations[static_cast<std::size_t>(pick(conversations.size()))];
    const std::string at = fmt::format("2026-03-10T16:{:02d}:{:02d}.000Z", step % 60, pick(60));
    ++next;
    switch (kind) {
      case 0:
      case 1: {
        const std::string text = pick(2) == 0 ? fmt::format("第{}句", next)
                                              : std::string(kQuestions[static_cast<std::size_t>(pick(4))]);
        exec(fmt::format("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                         "created_at) VALUES ('n{}', '{}', 'INBOUND', '买家', '{}', 'RECEIVED', 'CUSTOMER', '{}');"
                         "UPDATE conversations SET last_message = '{}', last_activity = '{}' WHERE id = '{}';",
                         next, conversation, text, at, text, at, conversation));
        break;
      }
      case 8:
      case 9:
        // An answer of the AI's own (or a rule's), one or more after a question.
        exec(fmt::format("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                         "confidence, created_at) VALUES ('n{}', '{}', 'OUTBOUND', 'AI', '答{}', '{}', '{}', {}, '{}');",
                         next, conversation, next, pick(5) == 0 ? "CANCELLED" : "SENT",
                         kSources[static_cast<std::size_t>(pick(4))], pick(2) == 0 ? "NULL" : "0.68", at));
        break;
      case 10:
        // The seller learns from a question, or confirms one of the repeated ones.
        exec(fmt::format("INSERT INTO knowledge (id, title, question, answer, approved, source_message_id, "
                         "store_id, created_at, updated_at) SELECT 'k{0}', '学', {1}, '答', 1, {2}, 's{3}', 't', 't' "
                         "FROM messages WHERE direction = 'INBOUND' ORDER BY rowid DESC LIMIT 1;",
                         next, pick(2) == 0 ? "text" : "''", pick(2) == 0 ? "id" : "''", 1 + pick(2)));
        break;
      case 11:
        exec(fmt::format("INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES "
                         "('message.incoming_processed', 'conversation', '{}', "
                         "'{{\"modelUsage\":{{\"promptTokens\":{},\"completionTokens\":3,\"estimatedCostCny\":0.01}}}}', "
                         "'{}');",
                         conversation, 1 + pick(100), format_now_text(clock.now())));
        if (pick(2) == 0) clock.advance(std::chrono::hours(5));  // midnight comes in time
        break;
      case 12:
        exec(fmt::format("UPDATE messages SET status = 'CANCELLED' WHERE rowid = (SELECT MAX(rowid) FROM messages "
                         "WHERE conversation_id = '{}' AND direction = 'OUTBOUND');",
                         conversation));
        break;
      case 2:
        conversations.push_back(fmt::format("new-{}", next));
        exec(fmt::format("INSERT INTO conversations (id, store_id, customer_name, mode, last_message, last_activity, "
                         "created_at) VALUES ('{0}', 's{1}', '客{2}', 'AUTO', '你好', '{3}', '{3}');"
                         "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                         "created_at) VALUES ('n{2}', '{0}', 'INBOUND', '客', '你好', 'RECEIVED', 'CUSTOMER', '{3}');",
                         conversations.back(), 1 + pick(2), next, at));
        break;
      case 3:
        exec(fmt::format("UPDATE conversations SET mode = '{}', unread_count = {}, draft = '{}' WHERE id = '{}';",
                         pick(2) == 0 ? "HUMAN" : "AUTO", pick(5), pick(2) == 0 ? "" : "稍等", conversation));
        break;
      case 4:
        exec(fmt::format("DELETE FROM messages WHERE rowid = (SELECT MAX(rowid) FROM messages WHERE "
                         "conversation_id = '{}');",
                         conversation));
        break;
      case 5:
        // The same id again, into another conversation: the old one loses it.
        exec(fmt::format("INSERT OR REPLACE INTO messages (id, conversation_id, direction, sender, text, status, "
                         "source, created_at) SELECT id, '{}', direction, sender, text || '改', status, source, '{}' "
                         "FROM messages WHERE rowid = (SELECT MAX(rowid) FROM messages);",
                         conversation, at));
        break;
      case 6:
        if (conversations.size() > 2) {
          exec(fmt::format("DELETE FROM conversations WHERE id = '{}';", conversation));
          std::erase(conversations, conversation);
        }
        break;
      case 13:
        // Bound to its platform conversation or released: today's automatic
        // replies count its sent replies or no longer.
        exec(fmt::format("UPDATE conversations SET platform_account_id = CASE WHEN platform_account_id IS NULL "
                         "THEN 'acct-1' END, external_conversation_id = CASE WHEN platform_account_id IS NULL "
                         "THEN 'ext-' || id END WHERE id = '{}';",
                         conversation));
        break;
      default:
        exec(fmt::format("UPDATE stores SET name = '店{}' WHERE id = 's{}';", next, 1 + pick(2)));
        break;
    }
    const std::string expected = full_poll_text();
    if (expected.find(R"("today_auto_replies":0,)") == std::string::npos) ++steps_with_auto_replies;
    if (pick(3) == 0) {
      ASSERT_EQ(poll(running), expected) << "the running program";
    }
    // The program started at the step before polls again, then a new one starts.
    if (started) {
      ASSERT_EQ(poll(*started), expected) << "the start before, polled again";
    }
    started = std::make_unique<PollCache>();
    ASSERT_EQ(poll(*started), expected) << "a new start";
  }
  EXPECT_GT(steps_with_auto_replies, 0) << "no step counted an automatic reply of today";
  auto kept = read_poll_start_copy(state().db_path());
  ASSERT_TRUE(kept) << "a copy is kept at the end";
  ASSERT_TRUE(kept->learning) << "the copy keeps a tally";
  auto tally = parse_learning_tally(kept->learning->tally);
  EXPECT_TRUE(tally && !tally->conversations.empty());
  EXPECT_TRUE(kept->usage && kept->usage->summary.model_calls_total > 0) << "and the usage summed";
}

// A new cache takes the learning tally from the copy whatever changed since,
// counting again only the conversations the feed names and weighing the
// knowledge it finds; it takes the token usage and sums on from its end when
// the audit rows' order stands (the usage of the new day taken again when
// the date moved on), otherwise it sums it again in full.
TEST_F(PollStartCopyTest, TheTallyIsTakenUpByConversationAndTheUsageWhileItStillFits) {
  FixedClock clock(*parse_rfc3339("2026-03-10T16:00:00.000Z"));
  ScopedClockOverride clock_override(clock);
  const auto usage_row = [&] {
    exec(fmt::format("INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES "
                     "('message.incoming_processed', 'conversation', 'c1', "
                     "'{{\"modelUsage\":{{\"promptTokens\":5,\"completionTokens\":2}}}}', '{}');",
                     format_now_text(clock.now())));
  };
  exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at) "
       "VALUES ('a1', 'c1', 'OUTBOUND', 'AI', '下午发', 'SENT', 'AI:model', 0.9, '2026-03-10T15:00:06.000Z'),"
       "       ('a3', 'c3', 'OUTBOUND', 'AI', '在的呢', 'SENT', 'FALLBACK', NULL, '2026-03-10T15:20:04.000Z');");
  usage_row();
  ASSERT_EQ(first_poll(), full_poll_text());
  const std::string genuine = testing::read_bytes(copy_path());
  auto parsed = parse_poll_start_copy(genuine);
  ASSERT_TRUE(parsed && parsed->learning && parsed->usage);
  ASSERT_TRUE(parse_learning_tally(parsed->learning->tally));

  struct Case {
    std::string_view name;
    std::string_view sql;  // run before the start; "" for the date moving on
    // Whether the copy's candidates stood as they were, else the
    // conversations whose answers the copy's tally still shows (the others
    // were counted again, or lost their place to a later answer); each
    // case's change stays for the next.
    bool candidates_held;
    std::vector<std::string_view> from_copy;
    bool usage_taken;
  };
  const std::vector<Case> cases = {
      {"a conversation no candidate names changes", "UPDATE conversations SET unread_count = 3 WHERE id = 'c4';",
       true, {}, true},
      {"a conversation a candidate names changes, not its customer's name",
       "UPDATE conversations SET unread_count = 5, mode = 'HUMAN' WHERE id = 'c3';", true, {}, true},
      {"a customer a candidate names is renamed", "UPDATE conversations SET customer_name = '王先生' WHERE id = 'c3';",
       false, {"c1"}, true},
      {"a buyer's question not answered yet",
       "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
       "VALUES ('q4', 'c4', 'INBOUND', '赵六', '还在吗', 'RECEIVED', 'CUSTOMER', '2026-03-10T16:05:00.000Z');",
       true, {}, true},
      {"new messages after the copy's end",
       "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at) "
       "VALUES ('q2', 'c2', 'INBOUND', '李四', '几点 发货？', 'RECEIVED', 'CUSTOMER', NULL, '2026-03-10T16:00:00.000Z'),"
       "       ('a2', 'c2', 'OUTBOUND', 'AI', '今天发', 'SENT', 'AI:model', 0.5, '2026-03-10T16:00:01.000Z');",
       false, {"c3"}, true},
      {"a new message older than the copy's end",
       "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at) "
       "VALUES ('a4', 'c4', 'OUTBOUND', 'AI', '包邮', 'SENT', 'AI:model', 0.7, '2026-03-10T15:30:01.000Z');",
       false, {"c2", "c3"}, true},
      {"a message rewritten", "UPDATE messages SET status = 'CANCELLED' WHERE id = 'a1';", false, {"c2", "c3", "c4"},
       true},
      {"knowledge learnt from a question",
       "INSERT INTO knowledge (id, title, question, answer, approved, source_message_id, created_at, updated_at) "
       "VALUES ('k1', '在吗', '在吗', '在的', 1, 'm4', 't', 't');",
       false, {"c2", "c4"}, true},
      {"an audit row under an old id",
       "INSERT OR REPLACE INTO audit_events (id, action, entity_type, entity_id, detail_json, created_at) "
       "SELECT MIN(id), 'message.incoming_processed', 'conversation', 'c1', "
       "'{\"modelUsage\":{\"promptTokens\":1000}}', '2026-03-10T15:00:05.000Z' FROM audit_events;",
       true, {}, false},
      {"the date moved on (today's usage taken again)", "", true, {}, true},
      {"a conversation moves to the other store", "UPDATE conversations SET store_id = 's2' WHERE id = 'c2';", false,
       {"c4"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(copy_path());
    ASSERT_EQ(first_poll(), full_poll_text());  // a copy of the state before the change
    const std::string before = testing::read_bytes(copy_path());
    if (c.sql.empty()) {
      clock.advance(std::chrono::hours(24));
    } else {
      exec(c.sql);
    }
    usage_row();
    // The genuine copy gives what a full read gives, counted on or anew.
    testing::write_bytes(copy_path(), before);
    EXPECT_EQ(first_poll(), full_poll_text());
    // Marks only the copy holds tell which pieces a new cache took up.
    auto copy = parse_poll_start_copy(before);
    ASSERT_TRUE(copy && copy->learning && copy->usage);
    // The digests stay those of what was counted.
    auto tally = parse_learning_tally(copy->learning->tally);
    ASSERT_TRUE(tally);
    for (auto& conversation : tally->conversations) {
      for (auto& answer : conversation.answers) answer.reply = "副本里的答复" + conversation.id;
    }
    copy->learning->tally = learning_tally_text(*tally, nullptr);
    for (std::size_t at = 0; (at = copy->learning->candidates.find("\"ai_reply\":\"", at)) != std::string::npos;) {
      at += std::string_view("\"ai_reply\":\"").size();
      copy->learning->candidates.insert(at, "副本候选");
    }
    copy->usage->summary.total_prompt_tokens = 987600;
    testing::write_bytes(copy_path(), poll_start_copy_text(*copy));
    const std::string answer = first_poll();
    EXPECT_EQ(answer.find("副本候选") != std::string::npos, c.candidates_held);
    for (std::string_view conversation : {"c1", "c2", "c3", "c4"}) {
      EXPECT_EQ(answer.find("副本里的答复" + std::string(conversation)) != std::string::npos,
                std::find(c.from_copy.begin(), c.from_copy.end(), conversation) != c.from_copy.end())
          << conversation;
    }
    EXPECT_EQ(answer.find("\"totalPromptTokens\":9876") != std::string::npos, c.usage_taken);
  }
}

// Sums a copy kept under the key of before, when a null usage counted as a
// call, are summed again in full.
// "Today" is the local date of the zone the program runs in: after the zone
// changed, on the same date, the counts of today follow the new zone's day,
// both in a program that runs on and in one started on the copy kept before.
TEST_F(PollStartCopyTest, TodaysCountsFollowAChangedZoneOnTheSameDate) {
  // 00:30 on 11 March eight hours ahead of UTC, 01:30 nine hours ahead: the
  // fixture's activity (15:00 to 15:30 UTC) falls on the 10th in the first
  // zone and on the 11th in the second.
  FixedClock clock(*parse_rfc3339("2026-03-10T16:30:00.000Z"));
  ScopedClockOverride clock_override(clock);
  exec("INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES "
       "('message.incoming_processed', 'conversation', 'c1', '{\"modelUsage\":{\"promptTokens\":5}}', "
       "'2026-03-10T15:00:00.000Z');"
       "UPDATE conversations SET platform_account_id = 'acct-1', external_conversation_id = 'ext-c1' "
       "WHERE id = 'c1';");
  PollCache running;
  {
    testing::ScopedTimeZone zone("CST-8");
    const std::string before = poll(running);
    ASSERT_EQ(before, full_poll_text());
    EXPECT_NE(before.find(R"("total_consulting_customers":0,)"), std::string::npos) << before;
  }
  testing::ScopedTimeZone zone("JST-9");
  const std::string expected = full_poll_text();
  for (const char* counted : {R"("total_consulting_customers":4,)", R"("today_auto_replies":1,)",
                              R"("manual_required_customers":1})", R"("todayPromptTokens":5,)"}) {
    EXPECT_NE(expected.find(counted), std::string::npos) << counted << " in " << expected;
  }
  EXPECT_EQ(first_poll(), expected) << "a program started on the copy";
  EXPECT_EQ(poll(running), expected) << "the program that runs on";
}

TEST_F(PollStartCopyTest, UsageSumsOfBeforeAreSummedAgain) {
  FixedClock clock(*parse_rfc3339("2026-03-10T16:00:00.000Z"));
  ScopedClockOverride clock_override(clock);
  exec("INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES "
       "('message.incoming_processed', 'conversation', 'c1', '{\"modelUsage\":{\"promptTokens\":5}}', "
       "'2026-03-10T15:00:00.000Z'), "
       "('message.incoming_processed', 'conversation', 'c1', '{\"modelUsage\":null}', '2026-03-10T15:00:01.000Z');");
  ASSERT_EQ(first_poll(), full_poll_text());
  auto copy = parse_poll_start_copy(testing::read_bytes(copy_path()));
  ASSERT_TRUE(copy && copy->usage);
  const std::size_t reorder = copy->usage->key.find("audit_events");
  ASSERT_NE(reorder, std::string::npos);
  copy->usage->key.erase(0, reorder);
  copy->usage->summary.total_prompt_tokens = 987600;
  copy->usage->summary.model_calls_total = 2;
  testing::write_bytes(copy_path(), poll_start_copy_text(*copy));
  const std::string answer = first_poll();
  EXPECT_EQ(answer, full_poll_text());
  EXPECT_NE(answer.find("\"modelCallsTotal\":1,"), std::string::npos);
  // The copy now holds the sums made anew, for the next process to go on from.
  auto rewritten = parse_poll_start_copy(testing::read_bytes(copy_path()));
  ASSERT_TRUE(rewritten && rewritten->usage);
  EXPECT_NE(rewritten->usage->key, copy->usage->key);
  EXPECT_EQ(rewritten->usage->summary.model_calls_total, 1);
  EXPECT_EQ(rewritten->usage->summary.total_prompt_tokens, 5);
}

// A new cache takes the knowledge, rule and product lists from the copy
// while their counters stand, items' places included (a delta by item
// follows them); once an item changed it reads the list and writes the copy
// again.
TEST_F(PollStartCopyTest, TheRecordListsAreTakenWhileTheirCountersStand) {
  struct Case {
    std::string_view list;
    std::optional<PollStartCopy::KeptList> PollStartCopy::*kept;
    std::string_view rows;
    std::string_view edit;
    std::string_view edit_again;
  };
  const std::vector<Case> cases = {
      {"knowledge", &PollStartCopy::knowledge,
       "INSERT INTO knowledge (id, title, answer, created_at, updated_at) VALUES "
       "('k1', '运费', '满 49 包邮', 't0', 't0'), ('k2', '发货', '今天发货', 't0', 't0');",
       "UPDATE knowledge SET answer = '满 39 包邮' WHERE id = 'k1';",
       "UPDATE knowledge SET answer = '满 59 包邮' WHERE id = 'k2';"},
      {"rules", &PollStartCopy::rules,
       "INSERT INTO rules (id, name, match_type, pattern, response, created_at, updated_at) VALUES "
       "('r1', '运费', 'contains', '运费', '满 49 包邮', 't0', 't0'), "
       "('r2', '发货', 'contains', '发货', '今天发货', 't0', 't0');",
       "UPDATE rules SET hit_count = hit_count + 1 WHERE id = 'r1';",
       "UPDATE rules SET response = '明天发货' WHERE id = 'r2';"},
      {"products", &PollStartCopy::products,
       "INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) VALUES "
       "('prod-1', 's1', 'pp-1', '运费险', 't0', 't0'), ('prod-2', 's1', 'pp-2', '保温杯', 't0', 't0');",
       "UPDATE products SET title = '运费险套装' WHERE id = 'prod-1';",
       "UPDATE products SET title = '大保温杯' WHERE id = 'prod-2';"},
  };
  auto inputs = current_poll_inputs(state());
  ASSERT_TRUE(inputs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    exec(c.rows);
    ASSERT_EQ(first_poll(), full_poll_text());
    auto parsed = read_poll_start_copy(state().db_path());
    ASSERT_TRUE(parsed && ((*parsed).*c.kept)) << "the copy keeps the list";
    const PollStartCopy::KeptList kept = *((*parsed).*c.kept);
    ASSERT_EQ(kept.ids.size(), kept.spans.size());
    for (std::size_t i = 0; i < kept.ids.size(); ++i) {
      EXPECT_TRUE(kept.json.substr(kept.spans[i].first, kept.spans[i].second).starts_with(R"({"id":")" + kept.ids[i] + '"'))
          << "each item's place in the text";
    }
    // A name only the copy holds, the same length, tells whether it was read.
    const auto marked_copy = [&c](PollStartCopy copy) {
      std::string& text = (copy.*c.kept)->json;
      text.replace(text.find("运费"), std::string_view("运费").size(), "运贵");
      return copy;
    };
    PollStartCopy marked = marked_copy(*parsed);
    testing::write_bytes(copy_path(), poll_start_copy_text(marked));
    EXPECT_NE(first_poll().find("运贵"), std::string::npos) << "taken from the copy";

    PollStartCopy misplaced = marked;
    (misplaced.*c.kept)->spans.back().first = (misplaced.*c.kept)->json.size();
    testing::write_bytes(copy_path(), poll_start_copy_text(misplaced));
    EXPECT_EQ(first_poll(), full_poll_text()) << "a list whose places fall outside its text is not read";

    // The copy as written, taken by a new cache: an item edited comes by
    // item in the delta since its revision, which merged gives the full read.
    testing::write_bytes(copy_path(), poll_start_copy_text(*parsed));
    PollCache taken;
    auto first = taken.poll(state().db_path(), *inputs, std::nullopt);
    ASSERT_TRUE(first && first->text);
    json::Value held = *lumora::testing::poll_snapshots(*first->text);
    std::string revision = first->revision;
    exec(c.edit);
    auto delta = taken.poll(state().db_path(), *inputs, revision);
    ASSERT_TRUE(delta && delta->text);
    EXPECT_NE(delta->text->find(R"("lists":{")" + std::string(c.list) + '"'), std::string::npos) << *delta->text;
    std::string answer = *delta->text;
    answer.pop_back();
    answer += R"(,"revision":)" + json::to_text(json::Value(delta->revision)) + '}';
    auto applied = lumora::testing::apply_poll_answer(answer, held, revision);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(*applied, lumora::testing::PollAnswerKind::kDelta);
    EXPECT_EQ(json::to_text(held), json::to_text(*lumora::testing::poll_snapshots(full_poll_text())));

    ASSERT_EQ(first_poll(), full_poll_text());
    parsed = read_poll_start_copy(state().db_path());
    ASSERT_TRUE(parsed && ((*parsed).*c.kept));
    marked = marked_copy(*parsed);
    testing::write_bytes(copy_path(), poll_start_copy_text(marked));
    exec(c.edit_again);
    EXPECT_EQ(first_poll(), full_poll_text()) << "the counter moved";
    auto again = read_poll_start_copy(state().db_path());
    ASSERT_TRUE(again && ((*again).*c.kept));
    EXPECT_NE(((*again).*c.kept)->key, (marked.*c.kept)->key) << "written again with the list read";
    EXPECT_EQ(((*again).*c.kept)->json.find("运贵"), std::string::npos);
    EXPECT_EQ(first_poll(), full_poll_text());
  }
}

// A new cache whose candidates held writes the copy again with the tally it
// has not read: the starts after it count on from there.
TEST_F(PollStartCopyTest, ACopyWrittenWhileItsTallyWaitsCarriesItOn) {
  for (int i = 10; i < 50; ++i) {
    exec(fmt::format("INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) "
                     "VALUES ('c{0}', 's1', '客{0}', 't0', 't0');"
                     "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
                     "VALUES ('q{0}', 'c{0}', 'INBOUND', '客', '问题{1}', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:4{2}:00.000Z'),"
                     " ('r{0}', 'c{0}', 'OUTBOUND', 'AI', '答', 'SENT', 'AI:model', '2026-03-10T15:4{2}:01.000Z');",
                     i, i % 7, i % 10));
  }
  ASSERT_EQ(first_poll(), full_poll_text());
  const std::int64_t written = parse_poll_start_copy(testing::read_bytes(copy_path()))->change;
  // More conversations read again than a copy is written after, none answered.
  for (int i = 10; i < 30; ++i) {
    exec(fmt::format("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
                     "VALUES ('p{0}', 'c{0}', 'INBOUND', '客', '还在吗', 'RECEIVED', 'CUSTOMER', '2026-03-10T16:00:00.000Z');",
                     i));
  }
  ASSERT_EQ(first_poll(), full_poll_text());
  auto again = parse_poll_start_copy(testing::read_bytes(copy_path()));
  ASSERT_TRUE(again && again->learning);
  EXPECT_GT(again->change, written) << "written again";
  // The question just asked is answered, in a conversation the copy's tally
  // holds with its older question, and a new one elsewhere.
  exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
       "('s12', 'c12', 'OUTBOUND', 'AI', '在的', 'SENT', 'FALLBACK', '2026-03-10T16:00:01.000Z'),"
       "('t40', 'c40', 'INBOUND', '客', '问题3', 'RECEIVED', 'CUSTOMER', '2026-03-10T16:01:00.000Z'),"
       "('u40', 'c40', 'OUTBOUND', 'AI', '好', 'SENT', 'AI:model', '2026-03-10T16:01:01.000Z');");
  ASSERT_EQ(first_poll(), full_poll_text());
}

TEST_F(PollStartCopyTest, SeveralProcessesKeepOneCopy) {
  // What a writer killed before its rename left an hour ago goes with the
  // next write; one that another writer has just begun stays.
  fs::path abandoned = copy_path();
  abandoned += ".tmp-0123456789ab";
  fs::path under_way = copy_path();
  under_way += ".tmp-ba9876543210";
  testing::write_bytes(abandoned, "cut");
  testing::write_bytes(under_way, "cut");
  fs::last_write_time(abandoned, fs::file_time_type::clock::now() - std::chrono::hours(1));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::thread> polls;
    std::vector<testing::ProcessResult> results(3);
    for (auto& result : results) {
      polls.emplace_back([this, &result] {
        result = testing::run_process(
            {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "poll_platform_sessions", "{}"});
      });
    }
    exec(fmt::format("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
                     "VALUES ('p{0}', 'c{1}', 'INBOUND', '买家', '还在吗', 'RECEIVED', 'CUSTOMER', "
                     "'2026-03-10T17:0{0}:00.000Z');",
                     round, 1 + round));
    for (auto& poll : polls) poll.join();
    for (const auto& result : results) ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(first_poll(), full_poll_text());
  }
  EXPECT_TRUE(read_poll_start_copy(state().db_path()));
  for (const auto& entry : fs::directory_iterator(copy_path().parent_path())) {
    if (entry.path() == under_way) continue;
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(fs::exists(under_way));
}

TEST(PollStartCopyMove, TheCopyStaysGoodWhenTheHomeMoves) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  testing::TempDir root;
  auto open = [](const fs::path& home) {
    auto paths = platform::resolve_app_paths_for_home(home);
    EXPECT_TRUE(paths) << paths.error();
    auto opened = open_application(*paths);
    EXPECT_TRUE(opened) << opened.error();
    return std::move(*opened);
  };
  auto first_poll = [](command::AppState& state) {
    PollCache cache;
    auto outcome = cache.poll(state.db_path(), *current_poll_inputs(state), std::nullopt);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome && outcome->text ? *outcome->text : std::string{};
  };
  auto full = [](command::AppState& state) {
    auto connection = db::open_database(state.db_path());
    return *full_poll_answer(state, *connection);
  };
  {
    OpenedApplication before = open(root / "before");
    auto connection = db::open_database(before.state->db_path());
    ASSERT_TRUE(db::run_sql_batch(*connection, kFixture));
    ASSERT_EQ(first_poll(*before.state), full(*before.state));
  }
  fs::rename(root / "before", root / "after");
  OpenedApplication after = open(root / "after");
  EXPECT_TRUE(read_poll_start_copy(after.state->db_path())) << "the same file, moved";
  auto connection = db::open_database(after.state->db_path());
  ASSERT_TRUE(db::run_sql_batch(*connection, "UPDATE conversations SET unread_count = 7 WHERE id = 'c2';"));
  EXPECT_EQ(first_poll(*after.state), full(*after.state));
}

}  // namespace
}  // namespace lumora::app
