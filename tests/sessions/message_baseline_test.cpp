// Message-sequence baselines on a real database: which bubbles of a page are
// new since the last reading, what is stored as the next baseline, which
// events and status texts are written, when the reply step may run, and
// the keys a repeated text is taken under.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/hashing.h"
#include "common/time_text.h"
#include "conversations/message_baseline.h"
#include "conversations/message_baseline_overlap.h"
#include "conversations/message_baseline_store.h"
#include "platform/process_run.h"
#include "support/child_run.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::sessions {
namespace {

// The ids repeat as plain literals in Scene's SQL ('acc-1', 'store-1') and in the expected event
// lines ('acc-1', 'conv-1'), so a change here must be made there too. kConversation is the id a
// page reading carries; the stored conversation row has its own id, 'conv-row'.
constexpr std::string_view kAccount = "acc-1";
constexpr std::string_view kStore = "store-1";
constexpr std::string_view kConversation = "conv-1";
// The fixture sets its clock by parsing this text, and the status checks compare it verbatim with
// what was stored. It therefore has to stay in the exact form in which timestamps are written,
// milliseconds and Z included.
constexpr std::string_view kNow = "2026-03-01T08:00:00.000Z";

// A bubble as the page reader gives it: its identity hashes the platform's
// message id when one was accepted, else direction, text and occurrence.
conversations::DomMessage bubble(std::string_view direction, std::string_view text, std::optional<std::string> platform_id = {},
                  std::uint64_t occurrence = 1) {
  // Two calls with the same direction and text and the default occurrence give the same identity.
  // The cases with a repeated bubble, such as page {c, b, c}, rely on that.
  conversations::DomMessage made{.direction = std::string(direction), .text = std::string(text), .created_at = "",
                  .identity = "", .platform_message_id = platform_id, .occurrence = occurrence};
  // With a platform id the text stays out of the hash. buyer("a") and buyer_with_id("a", "101")
  // thus have different identities although they show the same words, and the "platform ids
  // appear" cases are built on this difference.
  made.identity = platform_id ? fnv1a64_fields_hex({direction, "platform-id", *platform_id})
                              : fnv1a64_fields_hex({direction, text, std::to_string(occurrence)});
  return made;
}
// The shorthands leave out the platform id and keep occurrence 1, so a bubble can be built again
// later, as buyer("a") in an expectation, and still match the stored identity.
conversations::DomMessage buyer(std::string_view text) { return bubble(kInboundDirection, text); }
conversations::DomMessage seller(std::string_view text) { return bubble(kOutboundDirection, text); }
conversations::DomMessage buyer_with_id(std::string_view text, std::string id) { return bubble(kInboundDirection, text, id); }

// Each third bubble is the seller's, the others are the buyer's. history(30) ends with the
// seller's h30 and history(27) with the seller's h27, which decides where a search for the
// seller's last reply stops.
std::vector<conversations::DomMessage> history(int count) {
  std::vector<conversations::DomMessage> made;
  for (int index = 1; index <= count; ++index) {
    made.push_back(index % 3 == 0 ? seller(fmt::format("h{}", index)) : buyer(fmt::format("h{}", index)));
  }
  return made;
}

// The reading meets both page conditions of the stage: it is real-time ready and names a
// conversation. Tests of the refusals switch one of them off afterwards.
conversations::PageReading reading_of(std::vector<conversations::DomMessage> messages) {
  conversations::PageReading reading;
  reading.realtime_ready = true;
  reading.conversation_id = std::string(kConversation);
  reading.customer_name = "顾客甲";
  reading.customer_ref = "顾客甲";
  reading.messages = std::move(messages);
  return reading;
}

// Baselines hold identities in page order, not texts, so expected pages go through this before
// they are compared with what was stored.
std::vector<std::string> identities(const std::vector<conversations::DomMessage>& messages) {
  std::vector<std::string> made;
  for (const conversations::DomMessage& message : messages) made.push_back(message.identity);
  return made;
}

// A database with one account of a running store and a conversation for
// stored messages.
class Scene {
 public:
  // The old texts and the 't0' times are markers: a status check that still finds them proves that
  // nothing was written. runtime_updated_at is not given here, which is why the untouched row is
  // expected to show NULL in that place.
  Scene() {
    db_.exec(R"sql(
      INSERT INTO stores (id, platform, name, running, health_message, runtime_state, primary_account_id,
                          created_at, updated_at)
      VALUES ('store-1', 'meituan', '一号店', 1, '旧健康', 'RUNNING_DRAFT', 'acc-1', 't0', 't0');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, status_message,
                                     created_at, updated_at)
      VALUES ('acc-1', 'store-1', 'meituan', '主账号', 'p-1', '旧状态', 't0', 't0');
      INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at)
      VALUES ('conv-row', 'store-1', '顾客甲', 't0', 't0');
    )sql");
  }

  // Writes the value as it is, past save_sequence_baseline, so that a test can put text there
  // which the saving function would not produce.
  void store_baseline_text(std::string_view value) {
    db_.exec("INSERT INTO meta (key, value) VALUES (?1, ?2)",
             std::vector<db::SqlValue>{conversations::dom_sequence_key(kAccount, kConversation), value});
  }
  // By default the saved baseline counts as having followed the page before it. The ASSERT inside
  // ends only this helper, not the test, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop there as well.
  void store_baseline(const std::vector<conversations::DomMessage>& messages, bool follows_previous = true) {
    auto saved = conversations::save_sequence_baseline(db_.connection(), conversations::dom_sequence_key(kAccount, kConversation),
                                        kConversation, identities(messages), follows_previous);
    ASSERT_TRUE(saved) << saved.error();
  }
  // The intake has taken this bubble before.
  void store_message(const conversations::DomMessage& message) {
    // The idempotency key is what marks the bubble as taken. It is built from the same account,
    // conversation and identity as in the check, so a row with any other key would leave the
    // bubble looking unstored.
    db_.exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
             "idempotency_key, created_at) VALUES (?1, 'conv-row', ?2, 'customer', ?3, 'RECEIVED', 'CUSTOMER', ?4, 't0')",
             std::vector<db::SqlValue>{"message-" + message.identity, message.direction, message.text,
                                       conversations::platform_message_key(kAccount, kConversation, message.identity)});
  }

  // Drops the flag and the rest of the record for tests that care only about the sequence. A
  // missing baseline stays nullopt and does not turn into an empty sequence.
  std::optional<std::vector<std::string>> stored_baseline() {
    const std::optional<conversations::StoredBaseline> stored = stored_baseline_with_flag();
    return stored ? std::optional(stored->sequence) : std::nullopt;
  }
  // No row and an empty sequence are different answers: the first means the conversation was not
  // seen before, the second that it was seen without bubbles. A failed read also returns nullopt,
  // but the EXPECT has then already failed the test.
  std::optional<conversations::StoredBaseline> stored_baseline_with_flag() {
    auto read = conversations::read_sequence_baseline(db_.connection(), conversations::dom_sequence_key(kAccount, kConversation));
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::nullopt;
  }
  // One line per event: action, then the detail as stored.
  std::string events() {
    // The clock stands still during a case, so times could not order the events; rowid gives the
    // order of insertion. Columns are joined by '|' and rows end in a newline, the form
    // event_lines builds.
    return testing::dump_joined_rows(db_.connection(),
                                     "SELECT action, entity_type, entity_id, detail_json FROM audit_events "
                                     "WHERE action LIKE 'platform.message_sequence%' ORDER BY rowid");
  }
  // The join has no condition because the scene holds exactly one account and one store, which
  // gives one row. A second account or store in the scene would multiply the rows and break the
  // comparisons.
  std::string status_texts() {
    return testing::dump_joined_rows(db_.connection(),
                                     "SELECT a.status_message, a.updated_at, s.health_message, "
                                     "s.runtime_updated_at, s.updated_at FROM platform_accounts a, stores s");
  }

  db::DbConnection& connection() { return db_.connection(); }
  testing::SchemaDatabase& db() { return db_; }

 private:
  // Each Scene owns its own database, so a loop that builds a Scene per case starts from the same
  // rows again and carries nothing over.
  testing::SchemaDatabase db_;
};

// Every case runs at one fixed time.
class MessageBaseline : public ::testing::Test {
 protected:
  // The clock must be declared before the override that refers to it: members are built in this
  // order and destroyed in reverse, so the override is gone before the clock it points to.
  FixedClock clock_{*parse_rfc3339(kNow)};
  ScopedClockOverride clock_override_{clock_};
};

// Texts are easier to read in a failure than identities. No messages give an empty string, which
// the tables use for "nothing new".
std::string texts(const std::vector<conversations::DomMessage>& messages) {
  std::string joined;
  for (const conversations::DomMessage& message : messages) joined += (joined.empty() ? "" : ",") + message.text;
  return joined;
}

// Events as they must be stored, each given as "action detail".
std::string event_lines(std::span<const std::string_view> lines) {
  // Splits at the first space only, so spaces inside the JSON detail survive. "platform.x {...}"
  // becomes "platform.x|platform_account|acc-1|{...}" and a newline, matching one row of
  // Scene::events().
  std::string joined;
  for (std::string_view line : lines) {
    joined += fmt::format("{}|platform_account|acc-1|{}\n", line.substr(0, line.find(' ')),
                          line.substr(line.find(' ') + 1));
  }
  return joined;
}

// Details are compared as whole strings, so the order of the keys, here alphabetical, and the
// absence of spaces are part of what is checked. A new field in the event means changing these
// literals as well.
constexpr std::string_view kBaselined30 =
    R"(platform.message_sequence_baselined {"externalConversationId":"conv-1","historicalMessagesReplayed":false,"observedCount":30})";
constexpr std::string_view kRebaselined2 =
    R"(platform.message_sequence_rebaselined {"automaticReplySuppressed":true,"externalConversationId":"conv-1","observedCount":2,"previousOverlap":0,"reason":"NO_CONTIGUOUS_SEQUENCE_OVERLAP"})";
constexpr std::string_view kRebaselined5 =
    R"(platform.message_sequence_rebaselined {"automaticReplySuppressed":true,"externalConversationId":"conv-1","observedCount":5,"previousOverlap":0,"reason":"NO_CONTIGUOUS_SEQUENCE_OVERLAP"})";

// Each case stores a baseline (or none), marks some bubbles as taken, runs the stage once on one
// page and then checks everything it left behind: the outcome, the reply permission, the events,
// the next baseline and the status texts.
TEST_F(MessageBaseline, ReadingsAgainstTheirBaseline) {
  const conversations::DomMessage a = buyer("a"), b = buyer("b"), c = buyer("c"), d = buyer("d"), e = seller("e");
  const conversations::DomMessage x = buyer("x"), y = buyer("y"), reply = seller("reply"), o1 = buyer("o1"), o2 = seller("o2");
  const std::vector<conversations::DomMessage> thirty = history(30);
  // 27 bubbles and three more make 30, so the event kBaselined30 fits this page too. The seller's
  // "r" stands before q1 and q2, so exactly these two follow the last reply and are recovered by
  // the unread marker.
  std::vector<conversations::DomMessage> thirty_then_two = history(27);
  thirty_then_two.insert(thirty_then_two.end(), {seller("r"), buyer("q1"), buyer("q2")});
  const std::vector<conversations::DomMessage> buyers_only = {buyer("p1"), buyer("p2"), buyer("p3")};

  // A baseline of nullopt and an empty one lead to different results: the first is a first sight
  // that hands on nothing by itself, the second hands on the whole page. The events are views of
  // string literals, which live as long as the program.
  struct Case {
    const char* name;
    std::optional<std::vector<conversations::DomMessage>> baseline;  // none: first sight
    std::vector<conversations::DomMessage> page;
    std::vector<conversations::DomMessage> stored = {};  // already taken by the intake
    bool likely_unread = false;
    std::string new_messages;
    std::size_t overlap;
    bool reply_allowed;
    std::vector<std::string_view> events = {};
    std::optional<std::vector<conversations::DomMessage>> next_baseline = std::nullopt;  // none: the page
  };
  // Page {b, c, d, e} against {a, b, c}: the baseline's tail b, c is the page's head, so the
  // overlap is 2 and d, e are new. Page {x, b, y} has no such overlap, so its unstored buyer
  // messages outside the baseline count, x and y, with overlap 0. In {o1, o2, a, b, c} only o1 is
  // handed on, since o2 is the seller's. When that search finds nothing either, as with {x, y},
  // the page becomes the new baseline and the reply is held back.
  const Case cases[] = {
      {"first sight of 30 bubbles: baselined, nothing replayed, no reply", std::nullopt, thirty, {}, false, "", 0,
       false, {kBaselined30}},
      {"first sight marked unread: the buyer messages after the seller's reply", std::nullopt, thirty_then_two, {},
       true, "q1,q2", 0, true,
       {kBaselined30,
        R"(platform.message_sequence_initial_unread_recovered {"externalConversationId":"conv-1","reason":"PLATFORM_UNREAD_MARKER","recoveredCount":2})"}},
      {"unread marker without a seller bubble: the newest bubble alone", std::nullopt, buyers_only, {}, true, "p3", 0,
       true,
       {R"(platform.message_sequence_baselined {"externalConversationId":"conv-1","historicalMessagesReplayed":false,"observedCount":3})",
        R"(platform.message_sequence_initial_unread_recovered {"externalConversationId":"conv-1","reason":"PLATFORM_UNREAD_MARKER","recoveredCount":1})"}},
      {"unread marker, newest bubble already stored: still a first sight", std::nullopt, buyers_only,
       {buyers_only[2]}, true, "", 0, false,
       {R"(platform.message_sequence_baselined {"externalConversationId":"conv-1","historicalMessagesReplayed":false,"observedCount":3})"}},
      {"first sight of an empty page: an empty baseline", std::nullopt, {}, {}, false, "", 0, false,
       {R"(platform.message_sequence_baselined {"externalConversationId":"conv-1","historicalMessagesReplayed":false,"observedCount":0})"}},
      {"the page moved on by two", std::vector{a, b, c}, {b, c, d, e}, {}, false, "d,e", 2, true},
      {"only the newest bubble is left", std::vector{a, b, c}, {c}, {}, false, "", 1, true},
      {"the same page again", std::vector{a, b, c}, {a, b, c}, {}, true, "", 3, true},
      {"an unread marker matters only at first sight", std::vector{a, b, c}, {a, b, c, d}, {}, true, "d", 3, true},
      {"a page momentarily empty keeps its baseline", std::vector{a, b, c}, {}, {}, false, "", 0, true, {},
       std::vector{a, b, c}},
      {"an empty baseline hands on the whole page", std::vector<conversations::DomMessage>{}, {a, reply, b}, {}, false, "a,reply,b",
       0, true},
      {"nothing known on the page: re-baselined, no reply", std::vector{a, b, c}, {x, y}, {}, false, "", 0, false,
       {kRebaselined2}},
      {"a known bubble between new ones: the buyer messages outside the baseline", std::vector{a, b, c}, {x, b, y},
       {}, false, "x,y", 0, true},
      {"older history loaded above: unstored buyer messages in it", std::vector{a, b, c}, {o1, o2, a, b, c}, {},
       false, "o1", 0, true},
      {"older history loaded above, all stored or the seller's: re-baselined", std::vector{a, b, c},
       {o1, o2, a, b, c}, {o1, a, b, c}, false, "", 0, false, {kRebaselined5}},
      {"a bubble repeated above the baseline's beginning", std::vector{b, c, d}, {c, b, c}, {}, false, "c", 2, true},
      {"a buyer message after the seller's reply, its successor gone", std::vector{a, reply, d}, {reply, a}, {},
       false, "a", 0, true},
      {"the same, already taken: re-baselined", std::vector{a, reply, d}, {reply, a}, {a}, false, "", 0, false,
       {R"(platform.message_sequence_rebaselined {"automaticReplySuppressed":true,"externalConversationId":"conv-1","observedCount":2,"previousOverlap":0,"reason":"NO_CONTIGUOUS_SEQUENCE_OVERLAP"})"}},
      {"a buyer message the baseline saw before one taken in, the rest not drawn yet: re-baselined",
       std::vector{e, a, b, reply}, {e, a}, {b}, false, "", 0, false, {kRebaselined2}},
      {"platform ids appear: only the bubble the baseline does not know", std::vector{a, b},
       {buyer_with_id("a", "101"), buyer_with_id("b", "102"), buyer_with_id("n", "103")}, {}, false, "n", 0, true},
      {"platform ids appear, the new one already stored: re-baselined", std::vector{a, b},
       {buyer_with_id("a", "101"), buyer_with_id("n", "103")}, {buyer_with_id("n", "103")}, false, "", 0, false,
       {kRebaselined2}},
  };

  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The scene is built inside the loop so that baseline, events and status texts of one case
    // cannot reach the next.
    Scene scene;
    if (test.baseline) {
      ASSERT_NO_FATAL_FAILURE(scene.store_baseline(*test.baseline));
    }
    for (const conversations::DomMessage& message : test.stored) {
      ASSERT_NO_FATAL_FAILURE(scene.store_message(message));
    }
    // Without the marker the activation is a null value rather than an object with false, so these
    // cases also cover a page opened without any activation data.
    const json::Value activation =
        test.likely_unread ? json::Value::object({{"likelyUnread", true}}) : json::Value();

    const conversations::PageReading reading = reading_of(test.page);
    const conversations::SequenceStage stage = conversations::run_message_sequence_stage(scene.connection(), kAccount, kStore, true, reading,
                                                           activation);

    // The checks below dereference the outcome, so a missing one has to end the test here.
    ASSERT_TRUE(stage.outcome);
    EXPECT_EQ(texts(stage.outcome->new_messages), test.new_messages);
    EXPECT_EQ(stage.outcome->overlap, test.overlap);
    EXPECT_EQ(stage.outcome->observed_count, test.page.size());
    EXPECT_EQ(stage.reply_allowed, test.reply_allowed);
    // A first sight that recovers unread messages does not report baseline_created, although its
    // baselined event is written. With q1, q2 recovered the reply is allowed and the flag is
    // false; with nothing recovered it is the other way round.
    EXPECT_EQ(stage.outcome->baseline_created, !test.baseline && !test.reply_allowed);
    EXPECT_EQ(scene.events(), event_lines(test.events));
    // Even the first sight of an empty page must leave a row: the expected value is an empty
    // sequence, which is not equal to nullopt. Only the momentarily empty page names a different
    // next baseline, its old one.
    EXPECT_EQ(scene.stored_baseline(), identities(test.next_baseline.value_or(test.page)));
    // Derived from the last expected event, so the table needs no column of its own and the flag,
    // the event and the status texts are held to the same answer.
    const bool rebaselined = !test.events.empty() && test.events.back().starts_with(
                                                         "platform.message_sequence_rebaselined");
    EXPECT_EQ(stage.outcome->rebaselined, rebaselined);
    // A re-baseline writes the same text as the account's status and the store's health, and the
    // fixed time into three columns. After any other outcome the scene's original texts and times
    // must still be there.
    EXPECT_EQ(scene.status_texts(), rebaselined ? fmt::format("{0}|{1}|{0}|{1}|{1}\n", conversations::kSequenceRebaselinedStatus, kNow)
                                          : std::string("旧状态|t0|旧健康|NULL|t0\n"));
  }
}

// Bubbles after a contiguous overlap are new by their place only while the
// baseline itself followed the page before it: after a first sight or a jump
// (older history shown, a re-baseline) one contiguous step must come first.
TEST_F(MessageBaseline, NewByPositionOnlyAlongContiguousSteps) {
  const conversations::DomMessage greet = seller("您好"), ask = buyer("在吗"), reply = seller("在的"), older = buyer("旧问题");
  const conversations::DomMessage thanks = buyer("谢谢");
  // The steps are one story and depend on their order: each is compared with the baseline the step
  // before it left behind. Inserting or moving a step changes what the later ones see.
  struct Step {
    const char* name;
    std::vector<conversations::DomMessage> page;
    std::string new_messages;
    bool new_by_position;
    bool stored_flag;  // the baseline's flag afterwards
    std::vector<conversations::DomMessage> stored = {};  // taken by the intake before the step
  };
  // In step four the baseline is {ask, reply} and the page {reply, ask}. The ask is already in the
  // baseline, yet it is new because it stands after the overlap "reply"; that conclusion is
  // allowed as the flag was true. After the jump to {older, greet} the flag is false, so the next
  // contiguous step still hands on its messages but with new_by_position false. The flag comes
  // back when that step holds an unstored buyer message; with only "thanks", already taken, it
  // stays false.
  const Step steps[] = {
      {"first sight", {greet}, "", false, false},
      {"a buyer writes after the first sight", {greet, ask}, "在吗", false, true},
      {"the seller answers, the greeting scrolls off", {ask, reply}, "在的", true, true},
      {"the buyer writes the same again", {reply, ask}, "在吗", true, true},
      {"the same page again", {reply, ask}, "", true, true},
      {"a page momentarily empty keeps the baseline", {}, "", false, true},
      {"older history shown: re-baselined", {older, greet}, "", false, false},
      {"back to the newest stretch after the jump", {greet, ask, reply}, "在吗,在的", false, true},
      {"and one step on", {reply, thanks}, "谢谢", true, true},
      // A reloaded list drawn in parts: its older part, then the rest.
      {"the list drawn only in part: re-baselined", {older, greet}, "", false, false, {thanks}},
      {"the same part again", {older, greet}, "", false, false},
      {"the rest drawn, its buyer message taken before", {older, greet, reply, thanks}, "在的,谢谢", false, false},
      {"a buyer message not taken before: the newest stretch again", {greet, reply, thanks, ask}, "在吗", false,
       true},
  };
  // One scene for the whole sequence, unlike the tests with independent cases, because the stored
  // baseline has to carry over from step to step.
  Scene scene;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (const conversations::DomMessage& message : step.stored) {
      ASSERT_NO_FATAL_FAILURE(scene.store_message(message));
    }
    // Calls the check itself rather than the stage, since the steps need neither an activation nor
    // the reply decision, and a failure here can show its error text.
    auto checked = conversations::check_message_sequence(scene.connection(), kAccount, kStore, reading_of(step.page));
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(texts(checked->new_messages), step.new_messages);
    EXPECT_EQ(checked->new_by_position, step.new_by_position);
    // The flag read back is the one the next step will be judged by, while new_by_position above
    // was judged by the flag from before this step.
    const std::optional<conversations::StoredBaseline> stored = scene.stored_baseline_with_flag();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->follows_previous, step.stored_flag);
  }
}

// The baseline counts a buyer's bubble as seen before the intake takes it.
// A run of the program stopped on the way (killed during the model call)
// leaves its record of the bubbles handed over: the next run takes an
// unstored one again, with what else is new, in page order. Within a run,
// or for a run nobody can check, a bubble whose intake failed is not taken
// again; nor is one stored since, or one the intake has been through. A page
// first drawn without bubbles forgets nothing.
TEST_F(MessageBaseline, BuyerBubblesOfARunStoppedBeforeItsIntakeAreNewAgain) {
  const conversations::DomMessage greet = seller("您好"), ask = buyer("饭前吃还是饭后吃"), more = buyer("在吗");
  // The cases vary three things: which run the record names, whether the bubble was stored, and
  // whether the record was cleared. Only a record left by an ended run, with the bubble unstored,
  // makes the bubble new again.
  struct Case {
    const char* name;
    std::string run;  // the run that handed the bubble over
    bool stored = false;
    bool intake_done = false;
    std::vector<conversations::DomMessage> page;
    std::string new_messages;
    bool drawn_empty_first = false;  // the next run first reads the page before its bubbles are drawn
  };
  const std::string ended = testing::ended_process_run();
  const Case cases[] = {
      {"a run that ended", ended, false, false, {greet, ask}, "饭前吃还是饭后吃"},
      {"a run that ended, the buyer wrote again", ended, false, false, {greet, ask, more}, "饭前吃还是饭后吃,在吗"},
      {"a run that ended, the page first drawn empty", ended, false, false, {greet, ask}, "饭前吃还是饭后吃", true},
      {"a run that ended, the bubble stored", ended, true, false, {greet, ask}, ""},
      {"a run that ended, its intake done", ended, false, true, {greet, ask}, ""},
      {"this run: its failure stays reported", platform::current_process_run(), false, false, {greet, ask}, ""},
      {"a run nobody can check", "run-0123456789abcdef", false, false, {greet, ask}, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Scene scene;
    const std::string key = conversations::pending_intake_key(kAccount, kConversation);
    // The first reading only sets the baseline {greet}; the second hands over the buyer's ask,
    // records it as pending and stores {greet, ask}. From then on the comparison of sequences
    // alone would no longer find ask new, so whatever the last check returns for it comes from the
    // pending record.
    for (const auto& page : {std::vector{greet}, std::vector{greet, ask}}) {
      ASSERT_TRUE(conversations::check_message_sequence(scene.connection(), kAccount, kStore, reading_of(page)));
    }
    // Makes sure that the record exists before it is altered, and that it names the buyer's bubble
    // alone and this process as its run. Otherwise the cases that expect nothing new could pass
    // simply because no record was written.
    ASSERT_EQ(testing::column0(scene.connection(), "SELECT value FROM meta WHERE key = '" + key + "'"),
              std::vector<std::string>{R"({"identities":[")" + ask.identity + R"("],"run":")" +
                                       platform::current_process_run() + R"("})"});
    // Replaces only the run inside the record and keeps the identities, so one process can play
    // the successor of another without really being stopped.
    scene.db().exec("UPDATE meta SET value = json_set(value, '$.run', ?2) WHERE key = ?1",
                    std::vector<db::SqlValue>{key, test.run});
    // The bubble is stored while the record stays in place: the check has to notice the stored
    // message and not trust the record alone.
    if (test.stored) scene.store_message(ask);
    if (test.intake_done) {
      ASSERT_TRUE(conversations::clear_pending_intake(scene.connection(), kAccount, kConversation));
    }
    // An empty page must neither hand over the pending bubble nor drop its record; the full page
    // read right after it still has to find it.
    if (test.drawn_empty_first) {
      auto empty = conversations::check_message_sequence(scene.connection(), kAccount, kStore, reading_of({}));
      ASSERT_TRUE(empty) << empty.error();
      EXPECT_TRUE(empty->new_messages.empty());
    }

    auto checked = conversations::check_message_sequence(scene.connection(), kAccount, kStore, reading_of(test.page));
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(texts(checked->new_messages), test.new_messages);
    // What this check handed over is this run's now; nothing handed, no row.
    EXPECT_EQ(testing::column0(scene.connection(), "SELECT COUNT(*) FROM meta WHERE key = '" + key + "'"),
              std::vector<std::string>{test.new_messages.empty() ? "0" : "1"});
  }
}

TEST_F(MessageBaseline, DamagedStoredValuesCountAsEmptyBaselines) {
  const std::vector<conversations::DomMessage> page = {buyer("a"), seller("reply"), buyer("b")};
  // Four ways to be unusable: an object without a sequence, text that is no JSON, a sequence that
  // is not an array, and an array in place of the object.
  for (std::string_view stored : {"{}", "plain text", R"({"sequence":"a"})", R"(["a"])"}) {
    SCOPED_TRACE(stored);
    Scene scene;
    scene.store_baseline_text(stored);
    const conversations::SequenceStage stage =
        conversations::run_message_sequence_stage(scene.connection(), kAccount, kStore, true, reading_of(page), json::Value());
    ASSERT_TRUE(stage.outcome);
    // The row exists, so this is not a first sight: the whole page is handed on, the seller's
    // reply included, just as for a baseline that is really empty.
    EXPECT_EQ(texts(stage.outcome->new_messages), "a,reply,b");
    EXPECT_TRUE(stage.reply_allowed);
    EXPECT_EQ(scene.stored_baseline(), identities(page));
    // No event at all: a baselined event would mean that the damaged value had been taken for a
    // missing one, and the messages would have been held back.
    EXPECT_EQ(scene.events(), "");
  }
}

TEST_F(MessageBaseline, StoredBaselineFormAndReading) {
  Scene scene;
  const std::string key = conversations::dom_sequence_key(kAccount, kConversation);
  // Saved twice under one key: the second call has to replace the first record as a whole, so that
  // nothing of "x", "y" or the false flag remains.
  ASSERT_TRUE(
      conversations::save_sequence_baseline(scene.connection(), key, kConversation, std::vector<std::string>{"x", "y"}, false));
  // Moves the clock between the two saves, so that updatedAt shows which of them wrote the row.
  clock_.advance(std::chrono::seconds(5));
  ASSERT_TRUE(conversations::save_sequence_baseline(scene.connection(), key, kConversation, std::vector<std::string>{"z"}, true));
  EXPECT_EQ(testing::dump_joined_rows(scene.connection(), "SELECT key, value FROM meta WHERE key LIKE 'platform_dom%'"),
            key + R"(|{"beforeJump":[],"externalConversationId":"conv-1","followsPrevious":true,"sequence":["z"],"updatedAt":"2026-03-01T08:00:05.000Z","version":1})" "\n");

  struct Case {
    std::string_view stored;
    // The braces below fill the fields in the order sequence, follows_previous, then the
    // identities from before a jump; what is left out stays empty or false.
    conversations::StoredBaseline read;
  };
  // Parsing never fails here; it falls back field by field. From ["a", 1, null, "b", ["c"]] the
  // strings a and b remain and version 7 changes nothing. The flag needs a real boolean, so "true"
  // as text reads as false, while a true flag is kept even when the sequence is missing.
  const Case cases[] = {
      {"not json", {}},
      {"{}", {}},
      {R"({"sequence":{"0":"a"}})", {}},
      {R"(["a","b"])", {}},
      {R"({"sequence":["a",1,null,"b",["c"]],"version":7})", {{"a", "b"}, false}},
      // Written before the flag existed: the page is not trusted to follow.
      {R"({"externalConversationId":"conv-1","sequence":["a"],"updatedAt":"t","version":1})", {{"a"}, false}},
      {R"({"followsPrevious":true,"sequence":["a"]})", {{"a"}, true}},
      {R"({"followsPrevious":"true","sequence":["a"]})", {{"a"}, false}},
      {R"({"followsPrevious":true})", {{}, true}},
      {R"({"beforeJump":["p",2,"q"],"sequence":["a"]})", {{"a"}, false, {"p", "q"}}},
      {R"({"beforeJump":"p","sequence":["a"]})", {{"a"}, false}},
  };
  for (const Case& test : cases) EXPECT_EQ(conversations::parse_stored_baseline(test.stored), test.read) << test.stored;
}

TEST(MessageBaselineKeys, KeysSeparateAccountsConversationsAndFields) {
  const std::string key = conversations::dom_sequence_key("acc-1", "conv-1");
  EXPECT_TRUE(key.starts_with("platform_dom_sequence_v1:"));
  // The prefix is followed by exactly 16 characters, so the key has the same length whatever the
  // account and conversation ids look like.
  EXPECT_EQ(key.size(), std::string_view("platform_dom_sequence_v1:").size() + 16);
  EXPECT_NE(key, conversations::dom_sequence_key("acc-2", "conv-1"));
  // Joined without a boundary, both pairs would be "abc". The keys may differ only because the
  // fields are kept apart before hashing.
  EXPECT_NE(conversations::dom_sequence_key("ab", "c"), conversations::dom_sequence_key("a", "bc"));

  const std::string message = conversations::platform_message_key("acc-1", "conv-1", "0123456789abcdef");
  EXPECT_TRUE(message.starts_with("platform-message:"));
  EXPECT_EQ(message.size(), std::string_view("platform-message:").size() + 16);
  EXPECT_NE(message, conversations::platform_message_key("acc-1", "conv-2", "0123456789abcdef"));
  // The message key and the baseline key of one conversation never meet.
  EXPECT_NE(message.substr(message.size() - 16), key.substr(key.size() - 16));
}

// The n-th message of one identity in a conversation is its n-th take; the
// next take is the first key no stored message carries.
TEST_F(MessageBaseline, TakeKeysFollowTheConversationsStoredCopies) {
  Scene scene;
  const std::string identity = buyer("在吗").identity;
  const std::string first = conversations::platform_message_key(kAccount, kConversation, identity);
  // Keys stored before takes were counted still name their messages.
  EXPECT_EQ(conversations::platform_message_take_key(kAccount, kConversation, identity, 1), first);
  // The first take is the plain key and the suffix starts with the second. The number is appended
  // in full, so the twelfth take ends in ":12".
  EXPECT_EQ(conversations::platform_message_take_key(kAccount, kConversation, identity, 2), first + ":2");
  EXPECT_EQ(conversations::platform_message_take_key(kAccount, kConversation, identity, 12), first + ":12");

  // A lambda that returns a string cannot use ASSERT, so a failed lookup is reported by EXPECT and
  // answered with an empty key, which then fails the caller's comparison too.
  const auto next = [&](std::string_view conversation) {
    auto take = conversations::next_platform_message_take_key(scene.connection(), kAccount, conversation, identity);
    EXPECT_TRUE(take) << take.error();
    if (!take) return std::string();
    // The number travels with the key it names.
    EXPECT_EQ(conversations::platform_message_take_key(kAccount, conversation, identity, take->take), take->key);
    return take->key;
  };
  // The key serves as the row's id as well, which keeps the rows distinct. Direction and text are
  // the same for each copy, so only the idempotency key tells the takes apart.
  const auto store = [&](const std::string& key) {
    scene.db().exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                    "idempotency_key, created_at) VALUES (?1, 'conv-row', 'INBOUND', 'customer', '在吗', "
                    "'RECEIVED', 'CUSTOMER', ?1, 't0')",
                    std::vector<db::SqlValue>{key});
  };
  EXPECT_EQ(next(kConversation), first);
  store(first);
  EXPECT_EQ(next(kConversation), first + ":2");
  // A take whose intake stored nothing is the same take when asked again.
  EXPECT_EQ(next(kConversation), first + ":2");
  store(first + ":2");
  EXPECT_EQ(next(kConversation), first + ":3");
  // A take passed over to a twin window is used up as a stored one is.
  ASSERT_TRUE(conversations::record_take_passed_over(scene.connection(), first + ":3", "acc-twin"));
  // The second, identical call must succeed as well and must not use up a further take: the next
  // key is ":4", not ":5".
  ASSERT_TRUE(conversations::record_take_passed_over(scene.connection(), first + ":3", "acc-twin"));
  EXPECT_EQ(next(kConversation), first + ":4");
  // Another conversation counts its own copies.
  EXPECT_EQ(next("conv-2"), conversations::platform_message_key(kAccount, "conv-2", identity));
  // A lookup that fails answers the database's text.
  scene.db().exec("DROP TABLE messages");
  EXPECT_FALSE(conversations::next_platform_message_take_key(scene.connection(), kAccount, kConversation, identity));
}

TEST(MessageSequenceOverlap, TailOfTheBaselineAgainstTheHeadOfThePage) {
  using Ids = std::vector<std::string>;
  // contiguous is the longest run that ends the baseline and begins the page; prefix is the
  // longest run that begins the baseline and ends the page. The first fits a page that moved on to
  // newer bubbles, the second one that shows older bubbles above.
  struct Case {
    Ids baseline;
    Ids current;
    std::size_t contiguous;
    std::size_t prefix;
  };
  // For {b, c, d} and {c, b, c} no tail of the baseline (d; c, d; b, c, d) begins the page, so
  // contiguous is 0, while its beginning b, c closes the page, so prefix is 2. For {a, b, a, b} a
  // tail of two would match as well, but the answer must be 4.
  const Case cases[] = {
      {{"a", "b", "c"}, {"b", "c", "d", "e"}, 2, 0},
      {{"a", "b", "c"}, {"c"}, 1, 0},
      {{"a", "b", "c"}, {"a", "b", "c"}, 3, 3},
      {{"a", "b", "c"}, {"x", "y"}, 0, 0},
      {{"a", "b", "c"}, {"o1", "o2", "a", "b", "c"}, 0, 3},
      {{"a", "b", "c"}, {"x", "b", "y"}, 0, 0},
      {{"a", "b", "a", "b"}, {"a", "b", "a", "b", "x"}, 4, 0},  // the longest run wins
      {{"a", "b", "a"}, {"a", "b", "a"}, 3, 3},
      {{"b", "c", "d"}, {"c", "b", "c"}, 0, 2},
      {{}, {"a"}, 0, 0},
      {{"a"}, {}, 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(fmt::format("[{}] / [{}]", fmt::join(test.baseline, ","), fmt::join(test.current, ",")));
    EXPECT_EQ(conversations::contiguous_overlap(test.baseline, test.current), test.contiguous);
    EXPECT_EQ(conversations::baseline_prefix_overlap(test.baseline, test.current), test.prefix);
  }
}

// A failed read, write or lookup: no outcome, no reply, the failure recorded,
// and the stored baseline as it was, so the next cycle sees the same
// messages again.
TEST_F(MessageBaseline, FailuresLeaveTheBaselineAndSuppressReplies) {
  const conversations::DomMessage a = buyer("a"), b = buyer("b"), c = buyer("c"), x = buyer("x"), y = buyer("y");
  // with_baseline is false where the meta table is dropped, since nothing could be read back from
  // it afterwards. The write case needs a stored row: its trigger fires on UPDATE and would not
  // stop a first insert.
  struct Case {
    const char* name;
    std::string_view sabotage;
    bool with_baseline;
    std::string error;
  };
  const Case cases[] = {
      {"the baseline cannot be read", "DROP TABLE meta", false, "no such table: meta"},
      {"the baseline cannot be written",
       "CREATE TRIGGER meta_frozen BEFORE UPDATE ON meta BEGIN SELECT RAISE(ABORT, 'meta is frozen'); END",
       true, "meta is frozen"},
      {"a stored-message lookup fails", "DROP TABLE messages", true, "no such table: messages"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Scene scene;
    if (test.with_baseline) {
      ASSERT_NO_FATAL_FAILURE(scene.store_baseline({a, b, c}));
    }
    // Comes after the baseline has been saved, so that the setup works on an intact database and
    // only the check meets the damage.
    scene.db().exec(test.sabotage);

    // The page has no contiguous overlap with {a, b, c}, which forces the check to ask whether x
    // and y are stored. With a page such as {b, c, d} the dropped messages table might go
    // unnoticed.
    const conversations::PageReading reading = reading_of({x, b, y});
    auto checked = conversations::check_message_sequence(scene.connection(), kAccount, kStore, reading);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find(test.error), std::string::npos) << checked.error();
    // The failure event must be stored although the check's own work came to nothing. The error
    // goes through the JSON writer so that quotes and escapes match; the doubled braces are fmt's
    // way to write a single one.
    EXPECT_EQ(scene.events(),
              fmt::format("platform.message_sequence_failed|platform_account|acc-1|"
                          R"({{"automaticReplySuppressed":true,"error":{},"externalConversationId":"conv-1"}})"
                          "\n",
                          json::to_text(json::Value(checked.error()))));
    if (test.with_baseline) {
      EXPECT_EQ(scene.stored_baseline(), identities({a, b, c}));
    }

    // Runs over the same damage a second time, now through the stage, to show that an error in the
    // check becomes a missing outcome and a refused reply.
    const conversations::SequenceStage stage =
        conversations::run_message_sequence_stage(scene.connection(), kAccount, kStore, true, reading, json::Value());
    EXPECT_FALSE(stage.outcome);
    EXPECT_FALSE(stage.reply_allowed);
  }
}

// The events and status texts record the check; they never undo it.
TEST_F(MessageBaseline, RefusedEventAndStatusWritesLeaveTheCheckStanding) {
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(scene.store_baseline({buyer("a"), buyer("b"), buyer("c")}));
  // The triggers refuse event rows and store updates but leave the accounts table writable. That
  // way the test can tell whether one refused write also stops the others.
  scene.db().exec(R"sql(
    CREATE TRIGGER no_events BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'no events'); END;
    CREATE TRIGGER no_health BEFORE UPDATE ON stores BEGIN SELECT RAISE(ABORT, 'no health'); END;
  )sql");

  auto checked = conversations::check_message_sequence(scene.connection(), kAccount, kStore, reading_of({buyer("x"), buyer("y")}));
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_TRUE(checked->rebaselined);
  EXPECT_EQ(scene.stored_baseline(), identities({buyer("x"), buyer("y")}));
  // The account's status and time are new while the store keeps its old health text and times:
  // each of the two updates stands or falls by itself.
  EXPECT_EQ(scene.status_texts(), fmt::format("{}|{}|旧健康|NULL|t0\n", conversations::kSequenceRebaselinedStatus, kNow));
  EXPECT_EQ(scene.events(), "");
}

// Inside the caller's transaction the check undoes only its own part.
TEST_F(MessageBaseline, FailureInsideTheCallersTransactionKeepsItsEarlierWrites) {
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(scene.store_baseline({buyer("a"), buyer("b"), buyer("c")}));
  scene.db().exec("DROP TABLE messages");
  // The immediate mode takes SQLite's write lock at the start. SQLite has no nested BEGIN, so a
  // check called from here has to work within the transaction that is already open.
  auto transaction = db::Transaction::begin(scene.connection(), db::Transaction::Mode::kImmediate);
  ASSERT_TRUE(transaction);
  // This write belongs to the caller and comes before the failing check; it is what must still be
  // there after the commit.
  scene.db().exec("UPDATE stores SET name = '改名店'");

  // Page {x, b} shares no contiguous run with {a, b, c}, so the check turns to the dropped
  // messages table and fails.
  EXPECT_FALSE(conversations::check_message_sequence(scene.connection(), kAccount, kStore, reading_of({buyer("x"), buyer("b")})));
  // The commit has to succeed after the failed check: had the check rolled back the whole
  // transaction, there would be nothing left to commit and the new store name would be lost.
  ASSERT_TRUE(transaction->commit());

  EXPECT_EQ(testing::column0(scene.connection(), "SELECT name FROM stores"), std::vector<std::string>{"改名店"});
  EXPECT_EQ(scene.stored_baseline(), identities({buyer("a"), buyer("b"), buyer("c")}));
  EXPECT_NE(scene.events().find("platform.message_sequence_failed"), std::string::npos);

  // And a successful check there writes the baseline with the caller's commit.
  auto second = db::Transaction::begin(scene.connection(), db::Transaction::Mode::kImmediate);
  ASSERT_TRUE(second);
  // Succeeds although the messages table is still gone. The baseline's last bubble c begins this
  // page, so d is new by the overlap alone and the result does not depend on stored messages.
  auto checked = conversations::check_message_sequence(scene.connection(), kAccount, kStore, reading_of({buyer("c"), buyer("d")}));
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_TRUE(second->commit());
  EXPECT_EQ(texts(checked->new_messages), "d");
  EXPECT_EQ(scene.stored_baseline(), identities({buyer("c"), buyer("d")}));
}

TEST_F(MessageBaseline, NoCheckForStoppedStoresUnreadyPagesOrUnnamedConversations) {
  struct Case {
    const char* name;
    bool store_running;
    bool realtime_ready;
    std::string conversation_id;
  };
  // Each case breaks exactly one condition and keeps the other two, so none of the three can hide
  // behind another.
  const Case cases[] = {
      {"store stopped", false, true, "conv-1"},
      {"page not real-time ready", true, false, "conv-1"},
      {"no conversation id", true, true, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Scene scene;
    // An ordinary buyer bubble on a conversation without a baseline: if the stage did run its
    // check, a baseline row and an event would appear.
    conversations::PageReading reading = reading_of({buyer("a")});
    reading.realtime_ready = test.realtime_ready;
    reading.conversation_id = test.conversation_id;
    const conversations::SequenceStage stage = conversations::run_message_sequence_stage(scene.connection(), kAccount, kStore,
                                                           test.store_running, reading, json::Value());
    EXPECT_FALSE(stage.outcome);
    EXPECT_FALSE(stage.reply_allowed);
    // Counts baselines of any conversation by their key prefix, since the case without an id could
    // otherwise leave a row under a key the test does not know.
    EXPECT_EQ(testing::column0(scene.connection(), "SELECT count(*) FROM meta WHERE key LIKE 'platform_dom%'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(scene.events(), "");
  }
}

// The value has to be a boolean: the text "true" and the number 1 do not count, and neither does a
// missing field or a null activation. Anything looser would let an odd value turn a first sight
// into messages that may be answered.
TEST(MessageBaselineActivation, OnlyABooleanTrueMarkerCountsAsUnread) {
  EXPECT_TRUE(conversations::activation_reports_unread(json::Value::object({{"likelyUnread", true}})));
  EXPECT_FALSE(conversations::activation_reports_unread(json::Value::object({{"likelyUnread", false}})));
  EXPECT_FALSE(conversations::activation_reports_unread(json::Value::object({{"likelyUnread", "true"}})));
  EXPECT_FALSE(conversations::activation_reports_unread(json::Value::object({{"likelyUnread", 1}})));
  EXPECT_FALSE(conversations::activation_reports_unread(json::Value::object({})));
  EXPECT_FALSE(conversations::activation_reports_unread(json::Value()));
}

}  // namespace
}  // namespace lumora::sessions
