// A long conversation in the real program's message pane: the snapshot
// carries only its newest messages, and the pane fills itself and then pages
// back through the rest each time the seller scrolls to the top. Every page
// lands in order without duplicates, the messages in view do not move, and
// the newest stay at the bottom. Pictures of the pane at the desktop and the
// narrow window size are kept beside the test's build files. Messages that
// another process deletes or changes while the pane holds them, older ones
// than the snapshot carries, leave it or show their change at the next poll,
// also when that poll answers whole (a store was added): the pane keeps
// what it had paged back to. A buyer's message stored with a time older
// than the snapshot's newest shows in its place while the pane is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/json/json.h"
#include "support/desktop_program.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::keep_picture;
using testing::evaluated;
using testing::page_shows;
using testing::text_is_shown;
using namespace std::chrono_literals;

constexpr int kMessages = 300;

// One store and one buyer's conversation of `count` messages, question and
// answer by turns, numbered from 1 (ids "m-" and the number in `digits`
// places); the i-th created at `start` moved by the SQLite modifier `step`.
std::string long_conversation(int count, int digits, std::string_view start, std::string_view step) {
  return fmt::format(R"sql(
  INSERT INTO stores(id, platform, name, account_label, reply_mode, created_at, updated_at)
    VALUES ('001', '京东咚咚', '京东家居旗舰店', '主账号', 'draft', '2026-12-16T07:00:00+08:00',
            '2026-12-16T07:00:00+08:00');
  INSERT INTO conversations(id, store_id, customer_name, customer_ref, product_title, mode, last_message,
                            last_activity, unread_count, created_at)
    VALUES ('c-long', '001', '林女士', 'jd-1', '北欧实木餐椅', 'HUMAN', '第{0}条消息',
            '2026-12-16T09:30:00+08:00', 0, '2026-12-16T07:00:00+08:00');
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
  INSERT INTO messages(id, conversation_id, direction, sender, text, status, source, created_at)
    SELECT printf('m-%0{1}d', i), 'c-long', CASE i % 2 WHEN 1 THEN 'INBOUND' ELSE 'OUTBOUND' END,
           CASE i % 2 WHEN 1 THEN '林女士' ELSE '人工客服' END, printf('第%d条消息', i),
           CASE i % 2 WHEN 1 THEN 'RECEIVED' ELSE 'SENT' END, CASE i % 2 WHEN 1 THEN 'CUSTOMER' ELSE 'MANUAL' END,
           strftime('%Y-%m-%dT%H:%M:%S+08:00', '{2}', {3})
    FROM n;
)sql",
                     count, digits, start, step);
}

// The conversation of 300 messages: each question and its answer share
// their second, so the order within a second is the order stored.
std::string the_long_conversation() {
  return long_conversation(kMessages, 3, "2026-12-16 07:00:00", "printf('+%d seconds', (i + 1) / 2 * 30)");
}

// What the pane shows: the texts of its messages, top to bottom.
constexpr std::string_view kShownTexts =
    "[...document.querySelectorAll('.sv-stream .sv-message__text')].map(e => e.innerText)";
constexpr std::string_view kShownCount = "document.querySelectorAll('.sv-stream .sv-message').length";

std::string shown_count_is_at_least(int count) { return fmt::format("{} >= {}", kShownCount, count); }

// The texts "第{from}条消息" … "第{to}条消息" as the page would list them.
std::string expected_texts(int from, int to) {
  json::Array texts;
  for (int i = from; i <= to; ++i) texts.emplace_back(fmt::format("第{}条消息", i));
  return json::to_text(json::Value(std::move(texts)));
}

// The window's size, as the layout sees it.
void resize(DesktopProgram& program, int width, int height) {
  auto done = program.connection().call("Emulation.setDeviceMetricsOverride",
                                        json::Value::object({{"width", width},
                                                             {"height", height},
                                                             {"deviceScaleFactor", 1},
                                                             {"mobile", false}}),
                                        program.session());
  ASSERT_TRUE(done) << done.error();
}

// Scrolls the stream to its top and gives the offset, from the stream's top
// edge, at which the message then at the top is drawn, with its text.
constexpr std::string_view kScrollToTop =
    "(() => { const s = document.querySelector('.sv-stream'); s.scrollTop = 0; "
    "const m = s.querySelector('.sv-message'); "
    "return [m.querySelector('.sv-message__text').innerText, "
    "Math.round(m.getBoundingClientRect().top - s.getBoundingClientRect().top) || 0]; })()";

std::string drawn_offset_of(const std::string& text) {
  return "(() => { const s = document.querySelector('.sv-stream'); const m = [...s.querySelectorAll('.sv-message')]"
         ".find(e => e.querySelector('.sv-message__text').innerText === " +
         json::to_text(json::Value(text)) +
         "); return m ? Math.round(m.getBoundingClientRect().top - s.getBoundingClientRect().top) || 0 : null; })()";
}

// The stream is scrolled to its end (within a pixel).
constexpr std::string_view kAtBottom =
    "(() => { const s = document.querySelector('.sv-stream'); "
    "return s.scrollHeight - s.clientHeight - s.scrollTop <= 1; })()";

// Attaches to the program and opens "AI 客服" in a window of 1280 × 820.
void open_the_conversations(DesktopProgram& program) {
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_NO_FATAL_FAILURE(resize(program, 1280, 820));
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(program.evaluate(
      "[...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes('AI 客服')).click(), true"));
}

TEST(MessagePaneHistory, ScrollingUpPagesBackThroughAThreeHundredMessageConversation) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  testing::run_home_sql(home.path(), the_long_conversation());

  DesktopProgram program(home.path());
  ASSERT_NO_FATAL_FAILURE(open_the_conversations(program));

  // The snapshot's few newest do not fill the pane: it asks for the page
  // before them at once, and shows the newest at the bottom.
  ASSERT_TRUE(page_shows(program, text_is_shown("第300条消息")));
  ASSERT_TRUE(page_shows(program, shown_count_is_at_least(50), 20s));
  std::string first_texts = evaluated(program, std::string(kShownTexts));
  const int first_count = static_cast<int>(json::parse(first_texts)->as_array().size());
  ASSERT_LT(first_count, kMessages);
  EXPECT_EQ(first_texts, expected_texts(kMessages - first_count + 1, kMessages));
  EXPECT_TRUE(page_shows(program, std::string(kAtBottom)));

  // Each scroll to the top brings the page before the oldest shown; the
  // message that was at the top stays where it was drawn.
  int shown = first_count;
  for (int page = 0; page < 10 && shown < kMessages; ++page) {
    auto top = program.evaluate(std::string(kScrollToTop));
    ASSERT_TRUE(top) << top.error();
    const std::string anchor = top->as_array()[0].as_string();
    const auto offset = *top->as_array()[1].int_if();
    ASSERT_TRUE(page_shows(program, shown_count_is_at_least(shown + 1), 20s)) << "page " << page;
    const int now = static_cast<int>(*program.evaluate(std::string(kShownCount))->int_if());
    EXPECT_EQ(evaluated(program, std::string(kShownTexts)), expected_texts(kMessages - now + 1, kMessages)) << "page " << page;
    EXPECT_EQ(evaluated(program, drawn_offset_of(anchor)), std::to_string(offset)) << anchor;
    shown = now;
    if (page == 1) {
      ASSERT_NO_FATAL_FAILURE(keep_picture(program, "message-pane-desktop.png"));
    }
  }
  ASSERT_EQ(shown, kMessages);
  EXPECT_EQ(evaluated(program, std::string(kShownTexts)), expected_texts(1, kMessages));

  // At the very beginning the top asks for nothing more: no line about
  // loading or a failure comes up.
  ASSERT_TRUE(program.evaluate(
      "(() => { window.__olderLine = false; new MutationObserver(() => { if "
      "(document.querySelector('.sv-stream__older-note')) window.__olderLine = true; })"
      ".observe(document.querySelector('.sv-stream'), {childList: true, subtree: true}); return true; })()"));
  ASSERT_TRUE(program.evaluate(std::string(kScrollToTop)));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(evaluated(program, "window.__olderLine"), "false");
  EXPECT_EQ(evaluated(program, std::string(kShownCount)), std::to_string(kMessages));

  // The newest is still the last, at the bottom once scrolled there.
  ASSERT_TRUE(program.evaluate(
      "(() => { const s = document.querySelector('.sv-stream'); s.scrollTop = s.scrollHeight; return true; })()"));
  EXPECT_TRUE(page_shows(program, std::string(kAtBottom)));
  EXPECT_EQ(evaluated(program, std::string(kShownTexts) + ".at(-1)"), "\"第300条消息\"");

  // The narrow layout, scrolled back to where the conversation began.
  ASSERT_NO_FATAL_FAILURE(resize(program, 900, 700));
  ASSERT_TRUE(page_shows(program, "matchMedia('(max-width: 980px)').matches"));
  ASSERT_TRUE(program.evaluate(
      "(() => { document.querySelector('.sv-messages').scrollIntoView(); "
      "document.querySelector('.sv-stream').scrollTop = 0; return true; })()"));
  std::this_thread::sleep_for(300ms);
  ASSERT_NO_FATAL_FAILURE(keep_picture(program, "message-pane-narrow.png"));
  EXPECT_EQ(evaluated(program, std::string(kShownTexts)), expected_texts(1, kMessages));
}



// Scrolls the stream to its top and answers the message then at the top of
// the view with the offset it is drawn at, read in the scroll's own event
// after the pane's (which renders the messages the view reaches at once).
constexpr std::string_view kScrollToTopRead =
    "new Promise((resolve) => { const s = document.querySelector('.sv-stream'); "
    "s.addEventListener('scroll', () => { const top = s.getBoundingClientRect().top; "
    "const m = [...s.querySelectorAll('.sv-message')].find(e => e.getBoundingClientRect().bottom > top); "
    "resolve([m.querySelector('.sv-message__text').innerText, Math.round(m.getBoundingClientRect().top - top)]); "
    "}, {once: true}); s.scrollTop = 0; })";

// Every text of the stream from its top down, each once, in steps smaller
// than what the pane renders beyond the view.
constexpr std::string_view kWalkedTexts =
    "(async () => { const s = document.querySelector('.sv-stream'); const seen = [], known = new Set(); "
    "const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))); "
    "s.scrollTop = 0; await frame(); for (;;) { "
    "for (const e of s.querySelectorAll('.sv-message__text')) if (!known.has(e.innerText)) "
    "{ known.add(e.innerText); seen.push(e.innerText); } "
    "if (s.scrollTop + s.clientHeight >= s.scrollHeight - 1) break; s.scrollTop += 600; await frame(); } "
    "return JSON.stringify(seen); })()";

TEST(MessagePaneHistory, AThousandMessagesPageBackWithOnlyThoseNearTheViewInThePage) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  // The same buyer with 1,000 messages, three to a minute (the page cursor
  // meets ties): long enough that the pane renders only those near the view.
  testing::run_home_sql(home.path(), long_conversation(1000, 4, "2026-12-15 07:00:00", "printf('+%d minutes', i / 3)"));
  DesktopProgram program(home.path());
  ASSERT_NO_FATAL_FAILURE(open_the_conversations(program));
  ASSERT_TRUE(page_shows(program, shown_count_is_at_least(50), 20s));

  // Each scroll to the top brings the page before; the message the seller
  // was reading stays where it was drawn, and the page holds only the
  // messages near the view once the pane holds hundreds.
  int pages = 0;
  for (; pages < 30 && !*program.evaluate(std::string(text_is_shown("第1条消息")))->bool_if(); ++pages) {
    auto top = program.evaluate(std::string(kScrollToTopRead));
    ASSERT_TRUE(top) << top.error();
    const std::string anchor = top->as_array()[0].as_string();
    const auto offset = *top->as_array()[1].int_if();
    ASSERT_TRUE(page_shows(program, "document.querySelector('.sv-stream').scrollTop > 48 || " +
                                        std::string(text_is_shown("第1条消息")), 20s))
        << "page " << pages;
    auto drawn = program.evaluate(drawn_offset_of(anchor));
    ASSERT_TRUE(drawn && drawn->int_if()) << anchor << " is no longer drawn after page " << pages;
    EXPECT_LE(std::abs(*drawn->int_if() - offset), 2) << anchor << " moved on page " << pages;
    EXPECT_LE(*program.evaluate(std::string(kShownCount))->int_if(), 450) << "page " << pages;
  }
  ASSERT_LT(pages, 30) << "the first message never came";
  EXPECT_LT(*program.evaluate(std::string(kShownCount))->int_if(), 200);

  // Walked down from the top: every message once, in order, the newest last.
  auto walked = program.evaluate(std::string(kWalkedTexts));
  ASSERT_TRUE(walked) << walked.error();
  json::Array texts;
  for (int i = 1; i <= 1000; ++i) texts.emplace_back(fmt::format("第{}条消息", i));
  EXPECT_EQ(walked->as_string(), json::to_text(json::Value(std::move(texts))));
  EXPECT_TRUE(page_shows(program, std::string(kAtBottom)));
}

// The texts "第{from}条消息" … "第{to}条消息" without those numbered in `gone`.
std::string expected_texts_without(int from, int to, std::initializer_list<int> gone) {
  json::Array texts;
  for (int i = from; i <= to; ++i) {
    if (std::find(gone.begin(), gone.end(), i) == gone.end()) texts.emplace_back(fmt::format("第{}条消息", i));
  }
  return json::to_text(json::Value(std::move(texts)));
}

// The pane shows exactly the texts of the JSON array `texts`.
std::string shown_texts_are(const std::string& texts) {
  return "JSON.stringify(" + std::string(kShownTexts) + ") === " + json::to_text(json::Value(texts));
}

// A home holding the long conversation.
void seed_the_long_conversation(const std::filesystem::path& home) {
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  testing::run_home_sql(home, the_long_conversation());
}

// The long conversation opened and paged back once; `shown` is how many of
// its newest messages the pane then shows, each as stored.
void page_back_once(DesktopProgram& program, int& shown) {
  ASSERT_NO_FATAL_FAILURE(open_the_conversations(program));
  ASSERT_TRUE(page_shows(program, shown_count_is_at_least(50), 20s));
  const int first_count = static_cast<int>(*program.evaluate(std::string(kShownCount))->int_if());
  ASSERT_TRUE(program.evaluate(std::string(kScrollToTop)));
  ASSERT_TRUE(page_shows(program, shown_count_is_at_least(first_count + 1), 20s));
  shown = static_cast<int>(*program.evaluate(std::string(kShownCount))->int_if());
  ASSERT_EQ(evaluated(program, std::string(kShownTexts)), expected_texts(kMessages - shown + 1, kMessages));
}

TEST(MessagePaneHistory, MessagesDeletedBelowTheNewestLeaveThePaneWhileItIsOpen) {
  testing::TempDir home;
  ASSERT_NO_FATAL_FAILURE(seed_the_long_conversation(home.path()));
  DesktopProgram program(home.path());
  int shown = 0;
  ASSERT_NO_FATAL_FAILURE(page_back_once(program, shown));
  const int oldest = kMessages - shown + 1;

  // Another process deletes the oldest message shown, one of an earlier
  // page and one below the snapshot's newest, as a purge or a reply row
  // taken back would; the pane is left as it was drawn until the poll.
  const int page_message = oldest + 3;
  const int newer_message = kMessages - 5;
  testing::run_home_sql(home.path(), fmt::format("DELETE FROM messages WHERE id IN ('m-{:03}', 'm-{:03}', 'm-{:03}');",
                                                 oldest, page_message, newer_message));
  EXPECT_TRUE(page_shows(
      program, shown_texts_are(expected_texts_without(oldest, kMessages, {oldest, page_message, newer_message})), 20s));

  // A new message after: still everything stored, nothing deleted back.
  testing::run_home_sql(home.path(),
                        "INSERT INTO messages(id, conversation_id, direction, sender, text, status, source, created_at) "
                        "VALUES ('m-301', 'c-long', 'INBOUND', '林女士', '第301条消息', 'RECEIVED', 'CUSTOMER', "
                        "'2026-12-16T09:31:00+08:00');");
  EXPECT_TRUE(page_shows(
      program, shown_texts_are(expected_texts_without(oldest, kMessages + 1, {oldest, page_message, newer_message})),
      20s));

  // Scrolling up still pages on before the oldest left.
  ASSERT_TRUE(program.evaluate(std::string(kScrollToTop)));
  ASSERT_TRUE(page_shows(program, shown_count_is_at_least(shown - 3 + 1 + 1), 20s));
  const int now = static_cast<int>(*program.evaluate(std::string(kShownCount))->int_if());
  EXPECT_EQ(evaluated(program, std::string(kShownTexts)),
            expected_texts_without(kMessages + 1 - (now + 3) + 1, kMessages + 1, {oldest, page_message, newer_message}));
}

TEST(MessagePaneHistory, MoreMessagesBetweenTwoPollsThanTheSnapshotCarriesAllShowAtTheNewest) {
  testing::TempDir home;
  ASSERT_NO_FATAL_FAILURE(seed_the_long_conversation(home.path()));
  DesktopProgram program(home.path());
  int shown = 0;
  ASSERT_NO_FATAL_FAILURE(page_back_once(program, shown));
  const int oldest = kMessages - shown + 1;
  ASSERT_TRUE(program.evaluate(
      "(() => { const s = document.querySelector('.sv-stream'); s.scrollTop = s.scrollHeight; return true; })()"));

  // The buyer writes "在吗" twice and gets an answer before the next poll:
  // three new messages, one more than the snapshot carries of a conversation.
  testing::run_home_sql(
      home.path(),
      "INSERT INTO messages(id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
      "('m-301', 'c-long', 'INBOUND', '林女士', '在吗', 'RECEIVED', 'CUSTOMER', '2026-12-16T09:31:00+08:00'), "
      "('m-302', 'c-long', 'INBOUND', '林女士', '在吗', 'RECEIVED', 'CUSTOMER', '2026-12-16T09:31:05+08:00'), "
      "('m-303', 'c-long', 'OUTBOUND', '人工客服', '在的，您请说', 'SENT', 'MANUAL', '2026-12-16T09:31:20+08:00');");
  json::Array texts = json::parse(expected_texts(oldest, kMessages))->as_array();
  for (const char* text : {"在吗", "在吗", "在的，您请说"}) texts.emplace_back(text);
  EXPECT_TRUE(page_shows(program, shown_texts_are(json::to_text(json::Value(std::move(texts)))), 20s));
  EXPECT_TRUE(page_shows(program, std::string(kAtBottom)));
}

TEST(MessagePaneHistory, ABuyersMessageStoredWithAnOlderTimeThanTheNewestShowsInItsPlace) {
  testing::TempDir home;
  ASSERT_NO_FATAL_FAILURE(seed_the_long_conversation(home.path()));
  DesktopProgram program(home.path());
  int shown = 0;
  ASSERT_NO_FATAL_FAILURE(page_back_once(program, shown));
  const int oldest = kMessages - shown + 1;

  // The buyer's message lands with a time between the answer of 298 and
  // the snapshot's newest two (299 and 300 share 08:15:00), as a commit
  // that waited for the write lock behind them stores it: the snapshot
  // never carries it, the poll names it as arrived.
  testing::run_home_sql(
      home.path(),
      "INSERT INTO messages(id, conversation_id, direction, sender, text, status, source, idempotency_key, "
      "created_at) VALUES ('m-late', 'c-long', 'INBOUND', '林女士', '迟到的一条', 'RECEIVED', 'CUSTOMER', "
      "'late-1', '2026-12-16T08:14:45+08:00');");
  json::Array texts = json::parse(expected_texts(oldest, kMessages - 2))->as_array();
  texts.emplace_back("迟到的一条");
  for (int i = kMessages - 1; i <= kMessages; ++i) texts.emplace_back(fmt::format("第{}条消息", i));
  EXPECT_TRUE(page_shows(program, shown_texts_are(json::to_text(json::Value(std::move(texts)))), 20s));
}

// The receipt label under the message whose text is `text`, as JSON text ("null" when not shown).
std::string receipt_of(const std::string& text) {
  return "(() => { const m = [...document.querySelectorAll('.sv-stream .sv-message')].find(e => "
         "e.querySelector('.sv-message__text').innerText === " +
         json::to_text(json::Value(text)) + "); return m ? (m.querySelector('.sv-receipt')?.innerText ?? '') : null; })()";
}

TEST(MessagePaneHistory, OlderMessagesChangedInPlaceShowTheirChangeAlsoAfterAWholeAnswer) {
  testing::TempDir home;
  ASSERT_NO_FATAL_FAILURE(seed_the_long_conversation(home.path()));
  DesktopProgram program(home.path());
  int shown = 0;
  ASSERT_NO_FATAL_FAILURE(page_back_once(program, shown));
  const int oldest = kMessages - shown + 1;

  // Two of the seller's replies on earlier pages (even numbers): one's
  // receipt turns out unconfirmed, as a late platform read writes it.
  const int unconfirmed = (oldest + 10) / 2 * 2;
  const int later_unconfirmed = (oldest + 40) / 2 * 2;
  const std::string unconfirmed_text = fmt::format("第{}条消息", unconfirmed);
  const std::string later_text = fmt::format("第{}条消息", later_unconfirmed);
  ASSERT_EQ(evaluated(program, receipt_of(unconfirmed_text)), R"("本地已记录")");
  testing::run_home_sql(home.path(),
                        fmt::format("UPDATE messages SET status = 'SEND_UNCONFIRMED' WHERE id = 'm-{:03}';", unconfirmed));
  EXPECT_TRUE(page_shows(program, receipt_of(unconfirmed_text) + " === '平台回执未确认'", 20s));
  EXPECT_EQ(evaluated(program, std::string(kShownCount)), std::to_string(shown));

  // A store is added, which only a whole answer follows, together with a
  // confirmed receipt, another reply left unconfirmed and a message deleted
  // from an earlier page: the pane reads again what it held.
  const int deleted = oldest + 25;
  testing::run_home_sql(
      home.path(),
      fmt::format("INSERT INTO stores(id, platform, name, account_label, reply_mode, created_at, updated_at) "
                  "VALUES ('002', '京东咚咚', '京东家居二店', '主账号', 'draft', '2026-12-16T07:00:00+08:00', "
                  "'2026-12-16T07:00:00+08:00');"
                  "UPDATE messages SET status = 'SENT' WHERE id = 'm-{:03}';"
                  "UPDATE messages SET status = 'SEND_UNCONFIRMED' WHERE id = 'm-{:03}';"
                  "DELETE FROM messages WHERE id = 'm-{:03}';",
                  unconfirmed, later_unconfirmed, deleted));
  EXPECT_TRUE(page_shows(program, shown_texts_are(expected_texts_without(oldest, kMessages, {deleted})), 20s));
  EXPECT_TRUE(page_shows(program, receipt_of(later_text) + " === '平台回执未确认'", 20s));
  EXPECT_EQ(evaluated(program, receipt_of(unconfirmed_text)), R"("本地已记录")");
  ASSERT_NO_FATAL_FAILURE(keep_picture(program, "message-pane-after-whole-answer.png"));

  // Scrolling up still pages on before the oldest held.
  ASSERT_TRUE(program.evaluate(std::string(kScrollToTop)));
  ASSERT_TRUE(page_shows(program, shown_count_is_at_least(shown), 20s));
  EXPECT_TRUE(page_shows(program, text_is_shown(fmt::format("第{}条消息", oldest - 1)), 20s));
}

}  // namespace
}  // namespace lumora
