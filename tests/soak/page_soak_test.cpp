// The long page run: the real program (test build, headless) serves three
// running stores through their session windows, a Meituan pharmacy
// workbench, a Pinduoduo chat and a Xianyu IM page played by the fixture
// page servers, while one scripted buyer per store writes bursts of one to
// three messages at random gaps (2–9 s) for LUMORA_SOAK_MINUTES minutes
// (default 30; fractions allowed). Each message asks about one of ten goods
// in turn, which an auto-sending rule answers. Every 12th burst of a store
// the send button swallows the click; once that reply is held for a person
// the button works again and the seller hands the conversation back to
// automatic replies (set_conversation_mode). At the end, once the pages
// have quietened:
//  - every buyer message was taken in exactly once (with the one a page
//    marks unread at first sight, which is answered before the run);
//  - every buyer message ended answered (a reply after it is SENT) or held
//    for a person (the conversation is HUMAN, or a reply after it ended
//    SEND_UNCONFIRMED);
//  - no reply went out twice: for every store and reply text, the clicks of
//    the page's send button equal that store's replies of the text that
//    ended SENT or SEND_UNCONFIRMED (superseded and queued replies were
//    never clicked);
//  - no page was loaded again during the run;
//  - the browsers' memory stayed bounded: the resident memory of the
//    program's descendants at the end is at most 3 × the figure after the
//    first cycles + 300 MB.
// The figures go to the test's output and its recorded properties.
//
// A whole `ctest` run (make test) passes over it; `ctest --preset default
// -L soak` runs it (see soak_run_requested).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "db/connection.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_page_server.h"
#include "soak/soak_support.h"
#include "support/db_probe.h"
#include "support/desktop_program.h"
#include "support/eventually.h"
#include "support/file_probe.h"
#include "support/home_database.h"
#include "support/run_process.h"
#include "support/seller_key_settings.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::FixturePage;
using testing::FixturePageServer;
using namespace std::chrono_literals;

// The buyers' questions about ten goods and the replies of their rules,
// different enough that no reply repeats one of the last few (a repeated
// reply is held back for a person); a buyer asks about the goods in turn.
struct Topic {
  std::string_view question;
  std::string_view reply;
};
constexpr Topic kTopics[] = {
    {"是什么材质的？", "这款是纯棉面料，手感柔软透气。"},
    {"有几种颜色？", "目前有米白、浅灰和藏青三种颜色可选。"},
    {"用什么快递？", "默认发中通快递，偏远地区会改用邮政。"},
    {"可以开发票吗？", "可以开电子发票，下单时在备注里写上抬头就行。"},
    {"怎么清洗？", "建议冷水手洗，不要暴晒，阴干即可。"},
    {"尺寸多大？", "展开尺寸是一米五乘两米，适合双人床。"},
    {"适合送人吗？", "很适合送礼，外面是礼盒包装。"},
    {"有赠品吗？", "每单都附赠一个收纳袋。"},
    {"重量多少？", "整件大约一点二公斤，寄送很轻便。"},
    {"产地在哪里？", "产地是浙江绍兴，厂家直供。"},
};
constexpr int kGoods = static_cast<int>(std::size(kTopics));
// Every this many bursts of a store, one send is swallowed.
constexpr int kSwallowEvery = 12;

// Three running stores in automatic reply, their accounts verified and able
// to send; one auto-sending rule per good.
constexpr std::string_view kStores = R"sql(
  PRAGMA foreign_keys = OFF;
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                      created_at, updated_at) VALUES
    ('s-mt', '美团', '药店', 'REAL', 'a-mt', 1, 'auto', 't', 't'),
    ('s-pdd', '拼多多', '毛毯店', 'REAL', 'a-pdd', 1, 'auto', 't', 't'),
    ('s-xy', '闲鱼', '二手店', 'REAL', 'a-xy', 1, 'auto', 't', 't');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, login_status,
                                 verification_state, adapter_state, auto_reconnect, created_at, updated_at) VALUES
    ('a-mt', 's-mt', '美团', '药师号', 'p-mt', '1001', 'LOGGED_IN', 'VERIFIED', 'SEND_READY', 1, 't', 't'),
    ('a-pdd', 's-pdd', '拼多多', '客服号', 'p-pdd', '', 'LOGGED_IN', 'VERIFIED', 'SEND_READY', 1, 't', 't'),
    ('a-xy', 's-xy', '闲鱼', '卖家号', 'p-xy', '', 'LOGGED_IN', 'VERIFIED', 'SEND_READY', 1, 't', 't');
  PRAGMA foreign_keys = ON;
  UPDATE settings SET default_mode = 'auto';
)sql";

std::string good(int index) { return fmt::format("货号{:02}", index); }

struct SoakStore {
  std::string store_id;
  std::string account_id;
  std::string page_file;
  std::string page_path;
  std::string control_path;
  std::string buyer_message;  // body of addBuyerMessage(text, time)
  bool on_second_server = false;

  // Filled while the run goes on.
  std::vector<std::string> steps{};
  std::vector<std::string> messages{};
  int bursts = 0;
  int initial = -1;  // buyer messages of the page taken in at first sight
  std::size_t loads = 0;  // page loads before the run (the restore may load twice)
  // While a swallowed send is awaited: the account's unconfirmed replies
  // before it.
  std::optional<int> swallowing{};
  int handed_back = 0;
  std::chrono::steady_clock::time_point next_burst{};
};

std::vector<SoakStore> soak_stores() {
  return {
      {.store_id = "s-mt",
       .account_id = "a-mt",
       .page_file = "meituan_pharmacy_im.html",
       .page_path = "/im",
       .control_path = "/soak-control-mt",
       .buyer_message = "window.fixtureChat.addBubble(false, text, time);"},
      {.store_id = "s-pdd",
       .account_id = "a-pdd",
       .page_file = "pinduoduo_chat.html",
       .page_path = "/chat-merchant",
       .control_path = "/soak-control-pdd",
       .buyer_message = R"js(
    window.soakIds = (window.soakIds || 20000) + 1;
    const item = document.createElement('li');
    item.className = 'onemsg';
    item.id = 'middlePanel_list_' + window.soakIds;
    item.innerHTML = '<div class="buyer-item"><div class="msg-content-box"></div><span></span></div>';
    item.querySelector('.msg-content-box').textContent = text;
    item.querySelector('span').textContent = time;
    document.querySelector('.msg-list').appendChild(item);)js"},
      {.store_id = "s-xy",
       .account_id = "a-xy",
       .page_file = "xianyu_im.html",
       .page_path = "/im",
       .control_path = "/soak-control-xy",
       .buyer_message = R"js(
    window.soakIds = (window.soakIds || 20000) + 1;
    const row = document.createElement('div');
    row.className = 'message-row';
    row.dataset.msgId = 'xy-' + window.soakIds;
    row.innerHTML = '<span class="stamp"></span> <span class="textContent"></span>';
    row.querySelector('.stamp').textContent = time;
    row.querySelector('.textContent').textContent = text;
    document.querySelector('#message-list-scrollable').appendChild(row);)js",
       .on_second_server = true},
  };
}

std::chrono::milliseconds soak_duration() {
  const char* minutes = std::getenv("LUMORA_SOAK_MINUTES");
  const double value = minutes != nullptr ? std::atof(minutes) : 30.0;
  return std::chrono::milliseconds(static_cast<std::int64_t>((value > 0 ? value : 30.0) * 60'000));
}

std::string clock_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// The soak's checks read the database and the pages; every half second is often enough.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds within) {
  return testing::eventually(check, within, 500ms);
}

// The query value of `name` in a request target ("" when absent).
std::string query_value(std::string_view target, std::string_view name) {
  const std::string key = std::string(name) + "=";
  for (std::size_t at = target.find('?'); at != std::string_view::npos; at = target.find('&', at + 1)) {
    if (target.substr(at + 1).starts_with(key)) {
      const auto start = at + 1 + key.size();
      const auto end = target.find('&', start);
      return std::string(target.substr(start, end == std::string_view::npos ? end : end - start));
    }
  }
  return {};
}

std::string percent_decoded(std::string_view text) {
  std::string made;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      made += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      made += text[i];
    }
  }
  return made;
}

// What a page reported through its control address.
struct PageReport {
  std::vector<std::string> loads;      // distinct load ids, in order seen
  int done = -1;                       // steps run by the last load
  int failed = 0;                      // steps that threw
  std::map<int, std::string> clicks;   // send index → text, of the last load
};

// The lines of a text, without their ends.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> made;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    made.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return made;
}

// What the whole run did, summed over the stores.
struct SoakTotals {
  int bursts = 0;
  int messages = 0;
  int clicks = 0;
  int duplicates = 0;
  int handed_back = 0;
};

class PageSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::soak_run_requested()) GTEST_SKIP() << "the long run goes only with `ctest -L soak`";
    stores_ = soak_stores();
    for (SoakStore& store : stores_) {
      const auto source = std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" / store.page_file;
      std::string body = testing::read_bytes(source);
      ASSERT_FALSE(body.empty()) << source;
      const auto end = body.rfind("</body>");
      ASSERT_NE(end, std::string::npos);
      body.insert(end, testing::page_control_script(store.control_path, store.buyer_message));
      server(store).set_page(store.page_path, FixturePage{.body = std::move(body)});
      publish(store);
    }

    auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    // The seller's own model service with its key, so that the program runs
    // the background cycle; the gateway stays off, so the rules answer alone.
    auto keyed = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings",
         testing::seller_key_settings("sk-test-page-soak")});
    ASSERT_EQ(keyed.exit_code, 0) << keyed.err;
    {
      db::DbConnection connection = testing::open_file(testing::home_database_path(home_.path()));
      ASSERT_NO_FATAL_FAILURE(testing::exec(connection, kStores));
      for (int i = 0; i < kGoods; ++i) {
        ASSERT_NO_FATAL_FAILURE(testing::exec_statement(
            connection,
            "INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send, "
            "applies_to_all_stores, store_ids_json, created_at, updated_at) "
            "VALUES (?1, ?2, 'CONTAINS', ?2, ?3, 10, 1, 1, 1, '[]', 't', 't')",
            {fmt::format("r-{}", i), good(i), std::string(kTopics[i].reply)}));
      }
    }
    program_ = std::make_unique<DesktopProgram>(
        home_.path(), std::vector<std::string>{}, std::string{},
        std::vector<std::string>{"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" +
                                 testing::switches_for_two_servers(pages_, xianyu_pages_,
                                                                   domain::kXianyuImHost)});
  }

  FixturePageServer& server(const SoakStore& store) { return store.on_second_server ? xianyu_pages_ : pages_; }

  void publish(SoakStore& store) {
    json::Array list;
    for (const auto& step : store.steps) list.emplace_back(step);
    server(store).set_page(store.control_path, FixturePage{.content_type = "application/json",
                                                           .body = json::to_text(json::Value(list))});
  }

  PageReport report(const SoakStore& store) {
    PageReport made;
    for (const auto& request : server(store).requests()) {
      if (!request.target.starts_with(store.control_path + "?")) continue;
      const std::string load = query_value(request.target, "load");
      if (made.loads.empty() || made.loads.back() != load) {
        made.loads.push_back(load);
        made.clicks.clear();
      }
      made.done = std::stoi(query_value(request.target, "done"));
      made.failed = std::stoi(query_value(request.target, "failed"));
      const int from = std::stoi(query_value(request.target, "from"));
      auto sent = json::from_text<json::Value>(percent_decoded(query_value(request.target, "sent")));
      if (!sent || !sent->is_array()) continue;
      int index = from;
      for (const json::Value& text : sent->as_array()) {
        made.clicks[index++] = std::string(text.string_if().value_or("?"));
      }
    }
    return made;
  }

  std::string rows(const std::string& sql) { return testing::home_rows(home_.path(), sql); }

  // Adds a burst of one to three buyer messages to the store's page.
  void burst(SoakStore& store, std::mt19937& random) {
    const int count = std::uniform_int_distribution<int>(1, 3)(random);
    std::string step;
    // Now and then the send button swallows a click (the reply is held for
    // a person); see hand_back.
    if (!store.swallowing && store.bursts % kSwallowEvery == kSwallowEvery - 1) {
      store.swallowing = unconfirmed_replies(store);
      step = "window.fixtureChat.sendVariant = 'swallow';";
    }
    for (int i = 0; i < count; ++i) {
      const int index = static_cast<int>(store.messages.size() % kGoods);
      const std::string text =
          fmt::format("{}{}（第{}条）", good(index), kTopics[index].question, store.messages.size() + 1);
      step += fmt::format("window.fixtureChat.addBuyerMessage('{}', '{}');", text, clock_text());
      store.messages.push_back(text);
    }
    store.steps.push_back(step);
    store.bursts += 1;
    publish(store);
  }

  int unconfirmed_replies(const SoakStore& store) {
    return std::stoi(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_unconfirmed' "
                          "AND json_extract(detail_json, '$.accountId') = '" + store.account_id + "'"));
  }

  // Once the swallowed reply was held for a person, the send button works
  // again and the seller hands the conversation back to automatic replies.
  void hand_back(SoakStore& store) {
    if (!store.swallowing || unconfirmed_replies(store) == *store.swallowing) return;
    store.steps.push_back("window.fixtureChat.sendVariant = 'echo';");
    publish(store);
    const std::string conversation =
        rows("SELECT id FROM conversations WHERE store_id = '" + store.store_id + "' AND mode = 'HUMAN'");
    ASSERT_EQ(conversation.find('\n'), conversation.size() - 1) << conversation;
    auto handed = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "set_conversation_mode",
         R"({"conversationId":")" + conversation.substr(0, conversation.size() - 1) + R"(","mode":"AUTO"})"});
    ASSERT_EQ(handed.exit_code, 0) << handed.err;
    store.swallowing.reset();
    store.handed_back += 1;
  }

  // Each buyer message's end: "SENT" (a reply after it was confirmed),
  // "HELD" (the conversation is with a person, or a reply after it ended
  // unconfirmed), else "OPEN" (a reply still queued or being sent counts
  // as open); one line per buyer message, in order.
  std::string buyer_message_ends(const SoakStore& store) {
    return rows(
        "SELECT m.text, CASE "
        "WHEN EXISTS (SELECT 1 FROM messages r WHERE r.conversation_id = m.conversation_id "
        "  AND r.direction = 'OUTBOUND' AND r.rowid > m.rowid AND r.status = 'SENT') THEN 'SENT' "
        "WHEN c.mode = 'HUMAN' OR EXISTS (SELECT 1 FROM messages r WHERE r.conversation_id = m.conversation_id "
        "  AND r.direction = 'OUTBOUND' AND r.rowid > m.rowid AND r.status = 'SEND_UNCONFIRMED' "
        "  AND EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_unconfirmed' "
        "              AND a.entity_id = r.id)) THEN 'HELD' "
        "ELSE 'OPEN' END "
        "FROM messages m JOIN conversations c ON c.id = m.conversation_id "
        "WHERE m.direction = 'INBOUND' AND c.store_id = '" + store.store_id + "' ORDER BY m.rowid");
  }

  // Waits until every page loaded and its conversation was seen once; a
  // buyer message a page marked unread at first sight (Pinduoduo's waiting
  // mark) is answered, and the run starts once those have ended.
  void wait_for_first_sight() {
    for (SoakStore& store : stores_) {
      ASSERT_TRUE(eventually([&] { return report(store).done == 0; }, 120s)) << store.page_file << " never loaded";
    }
    ASSERT_TRUE(eventually(
        [&] {
          return rows("SELECT COUNT(DISTINCT entity_id) FROM audit_events "
                      "WHERE action = 'platform.message_sequence_baselined'") == "3\n";
        },
        120s))
        << rows("SELECT action, entity_id, detail_json FROM audit_events ORDER BY rowid");
    ASSERT_TRUE(eventually([&] { return every_message_ended(); }, 60s));
    for (SoakStore& store : stores_) {
      for (const std::string& line : lines(buyer_message_ends(store))) {
        store.messages.push_back(line.substr(0, line.rfind('|')));
      }
      store.initial = static_cast<int>(store.messages.size());
      store.loads = report(store).loads.size();
    }
  }

  // The buyers write for `duration`; the seller hands conversations back.
  void run_buyers(std::chrono::milliseconds duration, std::mt19937& random) {
    std::uniform_int_distribution<int> gap_ms(2000, 9000);
    const auto begun = std::chrono::steady_clock::now();
    for (SoakStore& store : stores_) store.next_burst = begun + std::chrono::milliseconds(gap_ms(random));
    auto next_hand_back = begun;
    while (std::chrono::steady_clock::now() < begun + duration) {
      if (std::chrono::steady_clock::now() >= next_hand_back) {
        for (SoakStore& store : stores_) ASSERT_NO_FATAL_FAILURE(hand_back(store));
        next_hand_back = std::chrono::steady_clock::now() + 1s;
      }
      for (SoakStore& store : stores_) {
        if (std::chrono::steady_clock::now() < store.next_burst) continue;
        burst(store, random);
        store.next_burst = std::chrono::steady_clock::now() + std::chrono::milliseconds(gap_ms(random));
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  // Every buyer message written so far is stored and has reached its end.
  bool every_message_ended() {
    for (const SoakStore& store : stores_) {
      const std::string ends = buyer_message_ends(store);
      if (ends.find("|OPEN") != std::string::npos) return false;
      if (store.initial >= 0 && lines(ends).size() != store.messages.size()) return false;
    }
    return true;
  }

  // One store's checks after the run; adds its figures to `totals`.
  void check_store(const SoakStore& store, bool settled, SoakTotals& totals) {
    SCOPED_TRACE(store.page_file);
    const PageReport page = report(store);
    EXPECT_EQ(page.loads.size(), store.loads) << "the page was loaded again during the run";
    EXPECT_EQ(page.failed, 0);

    // Every buyer message taken in once, in order, and ended; the held ones
    // are shown with their conversation, as they should be few.
    std::vector<std::string> taken;
    std::string open;
    std::string held;
    for (const std::string& line : lines(buyer_message_ends(store))) {
      taken.push_back(line.substr(0, line.rfind('|')));
      if (line.ends_with("|OPEN")) open += line + "\n";
      if (line.ends_with("|HELD")) held += line + "\n";
    }
    EXPECT_EQ(taken, store.messages);
    EXPECT_TRUE(settled && open.empty())
        << open
        << rows("SELECT m.direction, m.text, m.status FROM messages m JOIN conversations c "
                "ON c.id = m.conversation_id WHERE c.store_id = '" + store.store_id + "' ORDER BY m.rowid");
    if (!held.empty()) {
      std::cout << store.page_file << " held for a person:\n"
                << held
                << rows("SELECT mode, status, decision_source FROM conversations WHERE store_id = '" +
                        store.store_id + "'");
    }

    // A reply clicked twice, or a click of a reply that ended superseded or
    // queued, shows as more clicks of its text than replies that may have
    // gone out.
    std::map<std::string, int> page_clicks;
    for (const auto& [index, text] : page.clicks) page_clicks[text] += 1;
    std::map<std::string, int> attempted;
    for (const std::string& text :
         lines(rows("SELECT m.text FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                    "WHERE c.store_id = '" + store.store_id +
                    "' AND m.direction = 'OUTBOUND' AND m.status IN ('SENT', 'SEND_UNCONFIRMED')"))) {
      attempted[text] += 1;
    }
    EXPECT_EQ(page_clicks, attempted);
    for (const auto& [text, count] : page_clicks) totals.duplicates += std::max(0, count - attempted[text]);
    totals.clicks += static_cast<int>(page.clicks.size());
    totals.bursts += store.bursts;
    totals.messages += static_cast<int>(store.messages.size()) - store.initial;
    totals.handed_back += store.handed_back;
  }

  FixturePageServer pages_;
  FixturePageServer xianyu_pages_;
  testing::TempDir home_;
  std::vector<SoakStore> stores_;
  std::unique_ptr<DesktopProgram> program_;
};

TEST_F(PageSoak, BurstsOfBuyersAreEachAnsweredOnceWithBoundedBrowserMemory) {
  ASSERT_NO_FATAL_FAILURE(wait_for_first_sight());
  const testing::TreeMemory start_memory = testing::descendants_memory(program_->pid());

  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(run_buyers(soak_duration(), random));
  const auto ran = std::chrono::steady_clock::now() - begun;

  // The pages ran every burst, then every buyer message reached its end.
  for (SoakStore& store : stores_) {
    ASSERT_TRUE(eventually([&] { return report(store).done == static_cast<int>(store.steps.size()); }, 30s))
        << store.page_file;
  }
  const bool settled = eventually([&] { return every_message_ended(); }, 120s);
  const testing::TreeMemory end_memory = testing::descendants_memory(program_->pid());

  SoakTotals totals;
  for (const SoakStore& store : stores_) check_store(store, settled, totals);
  EXPECT_EQ(totals.duplicates, 0);
  const std::int64_t bound_kb = 3 * start_memory.rss_kb + 300 * 1024;
  EXPECT_LE(end_memory.rss_kb, bound_kb) << "browser memory grew from " << start_memory.rss_kb << " kB";

  std::string replies;
  for (const std::string& line : lines(rows("SELECT status || ' ' || COUNT(*) FROM messages "
                                            "WHERE direction = 'OUTBOUND' GROUP BY status ORDER BY status"))) {
    replies += (replies.empty() ? "" : ", ") + line;
  }
  std::cout << fmt::format(
                   "soak: {:.1f} min, seed {}, {} bursts, {} buyer messages, {} sends clicked, {} duplicates, "
                   "{} conversations handed back after a swallowed send; replies {}; browser RSS {} MB in {} "
                   "processes at start, {} MB in {} at the end (bound {} MB)",
                   std::chrono::duration<double>(ran).count() / 60.0, seed, totals.bursts, totals.messages,
                   totals.clicks, totals.duplicates, totals.handed_back, replies,
                   start_memory.rss_kb / 1024, start_memory.processes, end_memory.rss_kb / 1024,
                   end_memory.processes, bound_kb / 1024)
            << std::endl;
  RecordProperty("bursts", totals.bursts);
  RecordProperty("duplicates", totals.duplicates);
  RecordProperty("browser_rss_start_kb", std::to_string(start_memory.rss_kb));
  RecordProperty("browser_rss_end_kb", std::to_string(end_memory.rss_kb));
}

}  // namespace
}  // namespace lumora
