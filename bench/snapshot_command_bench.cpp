// A command that answers with the application snapshot, on a seller's home a
// year in (4 stores, 4,000 conversations of 50 messages, 3,000 rules, 5,000
// knowledge entries, 600 products), where the whole snapshot is ≈ 7 MB:
//
// BM_CommandAnswerInProcess: mark_conversation_read with its answer as the
// program's command layer writes it, the poll cache warm, for a caller that
// holds the poll's last revision (`/1`: what changed since) and for one that
// names none (`/0`: the whole snapshot); beside it in the same loop the
// floor, a copy of a text the size of the whole snapshot (`copy_floor_ms`),
// and `answer_kb`.
//
// BM_CommandAnswerInProgram: the program's test build (headless) on the same
// home, measured in its main window. `seller_ms`: the seller opens
// conversations with unread messages in the "AI 客服" view, from the click on
// the row to the first frame after its unread mark has gone (the page's own
// mark_conversation_read, its answer merged and drawn), and to the first
// frame with the row shown as selected (`shown_ms`: the view's own work on
// the click, under the seller's wait); `bridge_ms`: the same
// command sent through the bridge with the revision of the poll's last answer
// (`delta_kb`) and without it (`whole_ms`, `whole_mb`), the answer parsed in
// the page; `poll_delta_ms`: the delta poll after such a command; the floor,
// `round_trip_ms`: a bridge call answered at once (a name that is no
// command). Medians of the samples. LUMORA_BENCH_PROGRAM=path measures
// another build of the program (the one before this change, say).
//
// BM_ScrollBackInProgram: the same program and home with one buyer's
// conversation of 6,000 messages besides, the newest: the seller opens it
// and scrolls to the top of the message pane again and again until its first
// message. `page_ms`: from the scroll to the first frame after the pane has
// put the page of older messages in, the median while the pane holds under 500
// messages (`page_first_ms`), 2,500 to 3,000 (`page_mid_ms`) and 5,500 to
// 6,000 (`page_last_ms`); beside it the floor, the same pages asked through
// the bridge alone with their answers parsed (`bridge_ms`), and
// `last_ratio` = page_last_ms over it. `order_ok` is 1 when, walked down
// from the top afterwards, the pane shows all 6,000 messages in order, each
// once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/application.h"
#include "app/program_answers.h"
#include "command/command_context.h"
#include "conversations/conversation_state_commands.h"
#include "db/connection.h"
#include "platform/paths.h"
#include "sessions/poll_platform_sessions.h"
#include "support/desktop_program.h"
#include "poll_revision.h"
#include "run_checks.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;
using lumora::bench::poll_revision_of;

using lumora::bench::check;

constexpr int kConversations = 4000;
constexpr int kMessagesEach = 50;

// The year-in home: the rows the snapshot lists, shaped as the intake and
// the record commands write them (every third conversation with unread
// messages, every eleventh message a draft, AI answers with their buyers'
// questions, approved knowledge with questions).
void fill_year_home(lumora::db::DbConnection& connection) {
  const std::string sql = fmt::format(R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3)
INSERT INTO stores (id, platform, name, running, created_at, updated_at)
SELECT printf('%03d', i + 1), '美团', '茶叶旗舰店' || i, 1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1)
INSERT INTO conversations (id, store_id, customer_name, customer_ref, product_title, mode, last_message, unread_count,
                           last_activity, created_at)
SELECT 'conversation-' || i, printf('%03d', i % 4 + 1), '买家' || i, 'buyer-' || i, '白茶饼 357克',
       CASE WHEN i % 7 = 0 THEN 'HUMAN' ELSE 'AUTO' END, '请问什么时候发货', CASE WHEN i % 3 = 0 THEN 2 ELSE 0 END,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (i * 7) || ' minutes'), '2026-01-01T00:00:00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} * {1} - 1)
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
SELECT 'message-' || i, 'conversation-' || (i % {0}),
       CASE WHEN i / {0} % 2 = 0 THEN 'INBOUND' ELSE 'OUTBOUND' END,
       CASE WHEN i / {0} % 2 = 0 THEN '买家' ELSE 'AI' END,
       CASE WHEN i / {0} % 2 = 0 THEN '这款茶叶保质期多久？' || (i % 13) ELSE '亲，保质期 18 个月，请放在阴凉干燥处保存～' END,
       CASE WHEN i / {0} % 2 = 0 THEN 'RECEIVED' WHEN i % 11 = 0 THEN 'DRAFT' ELSE 'SENT' END,
       CASE WHEN i / {0} % 2 = 0 THEN 'CUSTOMER' ELSE 'AI:openai_compatible' END, 0.8,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (({1} - i / {0}) * 60 + (i % {0}) * 7 * 60) || ' seconds') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)
INSERT INTO rules (id, name, match_type, pattern, response, priority, hit_count, created_at, updated_at)
SELECT 'rule-' || i, '规则' || i, 'contains', '关键词' || i, '您好，关于关键词' || i ||
       '的问题，我们会在 48 小时内为您处理，请耐心等待。', i % 10, i, '2026-01-01T00:00:00.000Z',
       '2026-01-01T00:00:00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999)
INSERT INTO knowledge (id, store_id, title, category, question, answer, keywords_json, approved, created_at, updated_at)
SELECT 'kb-' || i, printf('%03d', i % 4 + 1), '常见问题' || i, '售后', '问题' || i || '怎么处理',
       '您好，关于问题' || i || '，请按说明书操作，有疑问随时联系我们。', '["问题' || i || '","处理"]', i % 2,
       '2026-01-01T00:00:00.000Z', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599)
INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at)
SELECT 'product-' || i, printf('%03d', i % 4 + 1), 'pp-' || i, '白茶饼 ' || i || ' 号', '2026-01-01T00:00:00.000Z',
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes') FROM n;
COMMIT;)",
                                      kConversations, kMessagesEach);
  check(lumora::db::run_sql_batch(connection, sql).has_value(), "fill");
}

// One buyer's conversation of 6,000 messages over a year, the newest of the
// home; three messages share each minute, so the page cursor meets ties.
constexpr const char* kLongConversationSql = R"(
BEGIN;
INSERT INTO conversations (id, store_id, customer_name, customer_ref, product_title, mode, last_message, unread_count,
                           last_activity, created_at)
VALUES ('c-long', '001', '老顾客王先生', 'buyer-long', '白茶饼 357克', 'AUTO', '第6000条', 0,
        strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), '2026-01-01T00:00:00.000Z');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
SELECT printf('long-%05d', i), 'c-long', CASE i % 2 WHEN 1 THEN 'INBOUND' ELSE 'OUTBOUND' END,
       CASE i % 2 WHEN 1 THEN '老顾客王先生' ELSE '人工客服' END, '第' || i || '条',
       CASE i % 2 WHEN 1 THEN 'RECEIVED' ELSE 'SENT' END, CASE i % 2 WHEN 1 THEN 'CUSTOMER' ELSE 'MANUAL' END,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((6000 - i) / 3 * 87) || ' minutes') FROM n;
COMMIT;)";

// A year-in home in a fresh folder, opened as the program opens it.
struct YearHome {
  std::filesystem::path folder = make_temp_folder();
  lumora::platform::AppPaths paths;
  lumora::app::OpenedApplication opened;

  YearHome() {
    auto resolved = lumora::platform::resolve_app_paths_for_home(folder);
    check(resolved.has_value(), "paths");
    paths = *resolved;
    auto application = lumora::app::open_application(paths);
    check(application.has_value(), "open_application");
    opened = std::move(*application);
    auto connection = lumora::db::open_database(opened.state->db_path());
    check(connection.has_value(), "open_database");
    fill_year_home(*connection);
  }
  ~YearHome() {
    opened = lumora::app::OpenedApplication{};
    std::filesystem::remove_all(folder);
  }
  YearHome(const YearHome&) = delete;
  YearHome& operator=(const YearHome&) = delete;
};

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

void BM_CommandAnswerInProcess(benchmark::State& state) {
  YearHome home;
  lumora::app::DesktopAnswers answers;
  lumora::command::CommandContext context(home.paths, home.opened.state.get(), nullptr, &answers);
  auto first = lumora::sessions::poll_platform_sessions(context, std::string());
  check(first.has_value(), "first poll");
  std::string revision = poll_revision_of(first->text);
  const bool held = state.range(0) == 1;
  std::size_t bytes = 0;
  std::size_t whole_bytes = 0;
  std::chrono::nanoseconds floor_time{0};
  int next = 0;
  for (auto _ : state) {
    context.set_held_app_revision(held ? std::optional<std::string>(revision) : std::nullopt);
    auto answer =
        lumora::conversations::mark_conversation_read(context, fmt::format("conversation-{}", (next++ * 3) % 4000));
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    auto text = held ? answers.snapshot_since(answer->kind, context.state(), answer->connection, revision)
                     : answers.snapshot_text(answer->kind, context.state(), answer->connection);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      break;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text);
    state.PauseTiming();
    if (held && !text->starts_with("{\"app_since\"")) state.SkipWithError("not answered by what changed");
    // The page polls between commands: its revision follows.
    auto polled = lumora::sessions::poll_platform_sessions(context, revision);
    check(polled.has_value(), "poll");
    revision = poll_revision_of(polled->text);
    const std::string whole = *answers.snapshot_text(answer->kind, context.state(), answer->connection);
    whole_bytes = whole.size();
    const auto copied = std::chrono::steady_clock::now();
    std::string copy = whole;
    benchmark::DoNotOptimize(copy);
    floor_time += std::chrono::steady_clock::now() - copied;
    state.ResumeTiming();
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1e3;
  state.counters["whole_mb"] = static_cast<double>(whole_bytes) / 1e6;
  state.counters["copy_floor_ms"] =
      std::chrono::duration<double, std::milli>(floor_time).count() / static_cast<double>(state.iterations());
}

// What both page measures begin with: the bridge, a wait for the frame
// after the next one, and a wait until a test holds or `ms` have gone.
constexpr std::string_view kPageMeasureHelpers = R"js(
  const ipc = window.__LUMORA_IPC__;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const until = async (test, ms) => {
    const end = performance.now() + ms;
    while (!test()) {
      if (performance.now() > end) throw new Error("timed out");
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
  };
)js";

// The page's part: opens "AI 客服", then per sample clicks a listed
// conversation that shows unread messages and waits for the frame after its
// mark has gone; then the bridge calls. Answers the medians as an object.
const std::string kInPageMeasure = "(async () => {" + std::string(kPageMeasureHelpers) + R"js(
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const findNav = () => [...document.querySelectorAll("nav.shell-nav button")].find((b) => b.textContent.includes("AI 客服"));
  await until(findNav, 60000);
  findNav().click();
  await until(() => document.querySelectorAll(".sv-list__items li[data-row-key]").length > 0, 60000);
  await frame();
  const seller = [], shown = [];
  for (let i = 0; i < 8; i++) {
    const row = [...document.querySelectorAll(".sv-list__items li[data-row-key]")].find(
      (li) => /^\d+$/.test(li.querySelector(".sv-marker")?.textContent ?? "") && !li.querySelector("[aria-current]"));
    if (!row) break;
    const key = row.getAttribute("data-row-key");
    const marked = () => {
      const now = document.querySelector(`.sv-list__items li[data-row-key="${key}"] .sv-marker`);
      return !now || !/^\d+$/.test(now.textContent);
    };
    const t0 = performance.now();
    row.querySelector("button").click();
    await until(() => document.querySelector(`.sv-list__items li[data-row-key="${key}"] [aria-current]`), 60000);
    await frame();
    shown.push(performance.now() - t0);
    await until(marked, 60000);
    await frame();
    seller.push(performance.now() - t0);
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  const bridge = [], whole = [], pollDelta = [], roundTrip = [];
  let deltaBytes = 0, wholeBytes = 0;
  let revision = (await ipc.invoke("poll_platform_sessions", { knownRevision: "" })).revision;
  for (let i = 0; i < 6; i++) {
    const id = "conversation-" + (3 * (i + 100));
    let t0 = performance.now();
    const answer = await ipc.invoke("mark_conversation_read", { conversationId: id }, revision);
    bridge.push(performance.now() - t0);
    deltaBytes = JSON.stringify(answer).length;
    t0 = performance.now();
    const poll = await ipc.invoke("poll_platform_sessions", { knownRevision: revision });
    pollDelta.push(performance.now() - t0);
    revision = poll.revision;
    t0 = performance.now();
    const full = await ipc.invoke("mark_conversation_read", { conversationId: id });
    whole.push(performance.now() - t0);
    wholeBytes = JSON.stringify(full).length;
    t0 = performance.now();
    await ipc.invoke("no_such_command", {}).catch(() => undefined);
    roundTrip.push(performance.now() - t0);
    revision = (await ipc.invoke("poll_platform_sessions", { knownRevision: revision })).revision;
  }
  return { seller_ms: median(seller), shown_ms: median(shown), seller_n: seller.length, seller_max_ms: Math.max(...seller),
           bridge_ms: median(bridge), delta_kb: deltaBytes / 1e3, whole_ms: median(whole), whole_mb: wholeBytes / 1e6,
           poll_delta_ms: median(pollDelta), round_trip_ms: median(roundTrip) };
})())js";

// The desktop program measured: this build's, or the build LUMORA_BENCH_PROGRAM
// names, so that two builds can be alternated in one session.
std::string measured_program() {
  const char* other = std::getenv("LUMORA_BENCH_PROGRAM");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(LUMORA_E2E_PROGRAM_PATH);
}

void BM_CommandAnswerInProgram(benchmark::State& state) {
  std::vector<double> seller, shown, bridge, whole, poll_delta, round_trip, seller_max;
  double delta_kb = 0, whole_mb = 0, seller_n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    YearHome home;
    home.opened = lumora::app::OpenedApplication{};
    {
      lumora::testing::DesktopProgram program(home.folder, {}, {}, {}, measured_program());
      if (auto attached = program.attach(); !attached) {
        state.SkipWithError(attached.error().c_str());
        break;
      }
      auto measured = program.evaluate(kInPageMeasure);
      if (!measured || !measured->is_object()) {
        state.SkipWithError(measured ? "no figures" : measured.error().c_str());
        break;
      }
      auto number = [&](const char* key) { return measured->find(key)->number_if().value_or(0); };
      seller.push_back(number("seller_ms"));
      shown.push_back(number("shown_ms"));
      seller_max.push_back(number("seller_max_ms"));
      seller_n = number("seller_n");
      bridge.push_back(number("bridge_ms"));
      whole.push_back(number("whole_ms"));
      poll_delta.push_back(number("poll_delta_ms"));
      round_trip.push_back(number("round_trip_ms"));
      delta_kb = number("delta_kb");
      whole_mb = number("whole_mb");
    }
    state.ResumeTiming();
  }
  state.counters["seller_ms"] = median(seller);
  state.counters["seller_max_ms"] = median(seller_max);
  state.counters["shown_ms"] = median(shown);
  state.counters["seller_n"] = seller_n;
  state.counters["bridge_ms"] = median(bridge);
  state.counters["delta_kb"] = delta_kb;
  state.counters["whole_ms"] = median(whole);
  state.counters["whole_mb"] = whole_mb;
  state.counters["poll_delta_ms"] = median(poll_delta);
  state.counters["round_trip_ms"] = median(round_trip);
}

// The page's part of the scroll back: opens "AI 客服" and the long
// conversation, scrolls the pane to its top until it holds every message,
// then asks the same pages through the bridge alone.
// Longer than one evaluation may wait: it leaves its figures in
// window.__scrollBack, or {error}.
const std::string kScrollBackMeasure =
    "(window.__scrollBack = null, (async () => {" + std::string(kPageMeasureHelpers) + R"js(
  const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : 0);
  const findNav = () => [...document.querySelectorAll("nav.shell-nav button")].find((b) => b.textContent.includes("AI 客服"));
  await until(findNav, 60000);
  findNav().click();
  const row = () => document.querySelector('.sv-list__items li[data-row-key="c-long"] button');
  await until(row, 60000);
  row().click();
  const stream = () => document.querySelector(".sv-stream");
  const texts = () => [...document.querySelectorAll(".sv-stream .sv-message__text")].map((e) => e.innerText);
  // The pane fills itself with a first page; the seller's pages follow.
  await until(() => texts().length > 50, 60000);
  await frame();
  const first = [], mid = [], last = [];
  const reached = () => texts().includes("第1条");
  for (let page = 0; !reached(); page++) {
    const before = 52 + 50 * page;
    const t0 = performance.now();
    stream().scrollTop = 0;
    // The page is in once the pane has moved the view to keep the messages in it.
    await until(() => stream().scrollTop > 48 || reached(), 60000);
    await frame();
    const ms = performance.now() - t0;
    if (before < 500) first.push(ms);
    else if (before >= 2500 && before < 3000) mid.push(ms);
    else if (before >= 5500) last.push(ms);
  }
  // Every message once, in order, read from the top down (steps under the
  // margin the pane renders beyond the view).
  const seen = [], known = new Set();
  stream().scrollTop = 0;
  await frame();
  for (;;) {
    for (const text of texts()) if (!known.has(text)) known.add(text), seen.push(text);
    const s = stream();
    if (s.scrollTop + s.clientHeight >= s.scrollHeight - 1) break;
    s.scrollTop += 1000;
    await frame();
  }
  const orderOk = seen.length === 6000 && seen.every((text, i) => text === "第" + (i + 1) + "条");
  const bridge = [];
  for (const n of [5951, 4001, 3001, 2001, 1001, 501, 51]) {
    const t0 = performance.now();
    await ipc.invoke("load_older_messages", { conversationId: "c-long", beforeMessageId: "long-" + String(n).padStart(5, "0") });
    bridge.push(performance.now() - t0);
  }
  const floor = median(bridge);
  return { page_first_ms: median(first), page_mid_ms: median(mid), page_last_ms: median(last), bridge_ms: floor,
           last_ratio: floor > 0 ? median(last) / floor : 0, order_ok: orderOk ? 1 : 0 };
})().then((figures) => { window.__scrollBack = figures; }, (error) => { window.__scrollBack = { error: String(error) }; }), true))js";

void BM_ScrollBackInProgram(benchmark::State& state) {
  std::vector<double> first, mid, last, bridge, ratio, order;
  for (auto _ : state) {
    state.PauseTiming();
    YearHome home;
    {
      auto connection = lumora::db::open_database(home.opened.state->db_path());
      check(connection.has_value(), "open_database");
      check(lumora::db::run_sql_batch(*connection, kLongConversationSql).has_value(), "long conversation");
    }
    home.opened = lumora::app::OpenedApplication{};
    {
      lumora::testing::DesktopProgram program(home.folder, {}, {}, {}, measured_program());
      if (auto attached = program.attach(); !attached) {
        state.SkipWithError(attached.error().c_str());
        break;
      }
      if (auto started = program.evaluate(kScrollBackMeasure); !started) {
        state.SkipWithError(started.error().c_str());
        break;
      }
      lumora::Result<lumora::json::Value> measured = lumora::json::Value();
      for (int waited = 0; waited < 1200 && measured && !measured->is_object(); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        measured = program.evaluate("window.__scrollBack");
      }
      if (!measured || !measured->is_object() || measured->find("error") != nullptr) {
        const std::string why = !measured ? measured.error()
                                : measured->is_object() ? lumora::json::to_text(*measured)
                                                        : std::string("no figures");
        state.SkipWithError(why.c_str());
        break;
      }
      auto number = [&](const char* key) { return measured->find(key)->number_if().value_or(0); };
      first.push_back(number("page_first_ms"));
      mid.push_back(number("page_mid_ms"));
      last.push_back(number("page_last_ms"));
      bridge.push_back(number("bridge_ms"));
      ratio.push_back(number("last_ratio"));
      order.push_back(number("order_ok"));
    }
    state.ResumeTiming();
  }
  state.counters["page_first_ms"] = median(first);
  state.counters["page_mid_ms"] = median(mid);
  state.counters["page_last_ms"] = median(last);
  state.counters["bridge_ms"] = median(bridge);
  state.counters["last_ratio"] = median(ratio);
  state.counters["order_ok"] = order.empty() ? 0 : *std::min_element(order.begin(), order.end());
}

BENCHMARK(BM_CommandAnswerInProcess)->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandAnswerInProgram)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollBackInProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
