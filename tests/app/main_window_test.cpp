// The main window's bridge on the in-memory shell: which calls reach the
// command layer, how malformed calls and lost answers are handled, the file
// dialog's options, and that window work keeps answering while many calls
// wait on an outside service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "app/application.h"
#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "app/main_window.h"
#include "command/command_registration.h"
#include "common/json/json.h"
#include "context/app_configuration.h"
#include "context/application_context.h"
#include "context/embedded_files.h"
#include "db/connection.h"
#include "fakes/fake_openai_server.h"
#include "fakes/fake_window_shell.h"
#include "support/bad_photos.h"
#include "support/poll_delta_merge.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

using namespace std::chrono_literals;

struct Answer {
  bool ok = false;
  std::string body;  // the answer's JSON text (a failure's is a JSON string)
};

// The answers the window evaluated in the page, by call id, in order.
class PageAnswers {
 public:
  // Makes the shell hand every __resolve to this record; `fail_first`
  // evaluations of the ids listed fail as if the page did not answer.
  void attach(shell::FakeWindowShell& shell, std::map<std::int64_t, int> fail_first = {}) {
    fail_first_ = std::move(fail_first);
    shell.set_evaluator([this](std::string_view, std::string_view script) -> shell::EvaluateResult {
      static const std::regex kResolve(R"(__resolve\((-?\d+), (true|false), (.*)\)$)");
      std::cmatch match;
      if (!std::regex_search(script.data(), script.data() + script.size(), match, kResolve)) return json::Value();
      std::int64_t id = std::stoll(match[1]);
      std::lock_guard lock(mutex_);
      ++attempts_[id];
      if (fail_first_[id] > 0) {
        --fail_first_[id];
        return std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "Runtime.evaluate timed out"});
      }
      answers_[id].push_back(Answer{match[2] == "true", json::parse(match[3].str())->as_string()});
      changed_.notify_all();
      return json::Value();
    });
  }
  // Waits (a hang bound only) until call `id` has an answer.
  std::optional<Answer> wait_for(std::int64_t id, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return answers_.contains(id); })) return std::nullopt;
    return answers_[id].front();
  }
  std::map<std::int64_t, std::vector<Answer>> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  int attempts(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = attempts_.find(id);
    return found == attempts_.end() ? 0 : found->second;
  }

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::map<std::int64_t, std::vector<Answer>> answers_;
  std::map<std::int64_t, int> attempts_;
  std::map<std::int64_t, int> fail_first_;
};

Result<std::string> echo(command::CommandContext&, std::string text) { return text; }

const std::vector<command::CommandEntry>& echo_table() {
  static const std::vector<command::CommandEntry> table = {
      command::entry("toggle_store", command::CommandMode::kSync, command::CommandOptions{.needs_state = false}, &echo,
              command::arg<std::string>("storeId")),
  };
  return table;
}

const context::ApplicationContext& application_context() {
  static const auto context = *context::generated_context(context::FrontEndAssets::compiled());
  return context;
}

shell::BindingCall page_call(std::string payload, std::string origin = std::string(context::kApplicationOrigin),
                             bool main_frame = true) {
  shell::BindingCall call;
  call.name = std::string(kIpcBindingName);
  call.payload = std::move(payload);
  call.origin = std::move(origin);
  call.main_frame = main_frame;
  return call;
}

class MainWindowBridge : public ::testing::Test {
 protected:
  void open_window(std::span<const command::CommandEntry> table, command::AppState* state = nullptr, FilePicker picker = {}) {
    dispatcher_ = std::make_unique<CommandDispatcher>(table, platform::AppPaths{}, state);
    window_ = std::make_unique<MainWindow>(shell_, *dispatcher_, application_context(), platform::AppPaths{}, false,
                                           std::move(picker));
    ASSERT_TRUE(window_->open(true));
  }
  void send(std::string payload) { ASSERT_TRUE(shell_.call_binding(kMainWindowLabel, page_call(std::move(payload)))); }

  // One file-dialog call through the bridge per case: the picker answers
  // the case's choice, the options it was given are written by `describe`.
  struct DialogCase {
    const char* arguments;
    Result<std::vector<std::string>> chosen;
    const char* options;
    bool ok;
    const char* body;
  };
  using DescribeOptions = std::function<std::string(const platform::FileDialogOptions&)>;
  void check_dialog_cases(std::string_view command, std::span<const DialogCase> cases,
                          const DescribeOptions& describe) {
    std::mutex seen_mutex;  // guards seen
    std::vector<std::string> seen;
    std::size_t next = 0;
    open_window(echo_table(), nullptr, [&](const platform::FileDialogOptions& options) {
      std::string text = describe(options);
      std::lock_guard lock(seen_mutex);
      seen.push_back(text);
      return cases[next++].chosen;
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
      send(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", i + 1, command, cases[i].arguments));
      auto answer = page_.wait_for(static_cast<std::int64_t>(i + 1));
      ASSERT_TRUE(answer) << cases[i].arguments;
      EXPECT_EQ(seen.at(i), cases[i].options) << cases[i].arguments;
      EXPECT_EQ(answer->ok, cases[i].ok) << cases[i].arguments;
      EXPECT_EQ(answer->body, cases[i].body) << cases[i].arguments;
    }
    dispatcher_->wait_idle();
  }

  void TearDown() override {
    if (dispatcher_) dispatcher_->wait_idle();
  }

  shell::FakeWindowShell shell_;
  PageAnswers page_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowBridge, AdmitsOnlyTheAppsMainFrameAndAnswersEveryCallWithAReadableId) {
  page_.attach(shell_);
  open_window(echo_table());
  struct Case {
    shell::BindingCall call;
    std::optional<std::int64_t> id;  // none: dropped without an answer
    bool ok = false;
    std::string body{};
  };
  const Case cases[] = {
      {page_call(R"({"id":1,"cmd":"toggle_store","args":{"storeId":"s"}})"), 1, true, R"("s")"},
      {page_call(R"({"id":2,"cmd":"toggle_store","args":{"storeId":"s"}})", "http://asset.localhost"), {}},
      {page_call(R"({"id":3,"cmd":"toggle_store","args":{"storeId":"s"}})", "https://shop.example.com"), {}},
      {page_call(R"({"id":4,"cmd":"toggle_store","args":{"storeId":"s"}})", std::string(context::kApplicationOrigin),
                 false),
       {}},
      {page_call("not json"), {}},
      {page_call(R"({"cmd":"toggle_store"})"), {}},
      {page_call(R"({"id":"5","cmd":"toggle_store"})"), {}},
      {page_call(R"([6,"toggle_store"])"), {}},
      {page_call(R"({"id":7})"), 7, false, R"("无效的调用：缺少命令名")"},
      {page_call(R"({"id":8,"cmd":8})"), 8, false, R"("无效的调用：缺少命令名")"},
      {page_call(R"({"id":9,"cmd":"toggle_store","args":["s"]})"), 9, false,
       R"("无效的调用：参数必须是 JSON 对象")"},
      {page_call(R"({"id":10,"cmd":"Toggle_store"})"), 10, false, R"("Command Toggle_store not found")"},
      {page_call(R"({"id":11,"cmd":"toggle_store","args":null})"), 11, false,
       R"("invalid args `storeId` for command `toggle_store`: command toggle_store missing required key storeId")"},
      {page_call(R"({"id":12,"cmd":"plugin:window|set_title","args":{"title":"x"}})"), 12, false,
       R"("Command plugin:window|set_title not allowed by ACL")"},
  };
  for (const auto& c : cases) ASSERT_TRUE(shell_.call_binding(kMainWindowLabel, c.call));
  dispatcher_->wait_idle();
  auto answers = page_.answers();
  std::set<std::int64_t> expected_ids;
  for (const auto& c : cases) {
    if (!c.id) continue;
    expected_ids.insert(*c.id);
    ASSERT_EQ(answers[*c.id].size(), 1u) << c.call.payload;
    EXPECT_EQ(answers[*c.id][0].ok, c.ok) << c.call.payload;
    EXPECT_EQ(answers[*c.id][0].body, c.body) << c.call.payload;
  }
  std::set<std::int64_t> answered_ids;
  for (const auto& [id, list] : answers) answered_ids.insert(id);
  EXPECT_EQ(answered_ids, expected_ids);
}

TEST_F(MainWindowBridge, ALostAnswerIsSentOnceMoreAndLaterCallsAreAnswered) {
  // Call 1's first delivery fails; call 2's both deliveries fail.
  page_.attach(shell_, {{1, 1}, {2, 5}});
  open_window(echo_table());
  send(R"({"id":1,"cmd":"toggle_store","args":{"storeId":"a"}})");
  send(R"({"id":2,"cmd":"toggle_store","args":{"storeId":"b"}})");
  dispatcher_->wait_idle();
  send(R"({"id":3,"cmd":"toggle_store","args":{"storeId":"c"}})");
  dispatcher_->wait_idle();
  EXPECT_EQ(page_.attempts(1), 2);
  EXPECT_EQ(page_.wait_for(1)->body, R"("a")");
  EXPECT_EQ(page_.attempts(2), 2);  // given up after the second try; the page's own limit takes over
  EXPECT_FALSE(page_.answers().contains(2));
  EXPECT_EQ(page_.attempts(3), 1);
  EXPECT_EQ(page_.wait_for(3)->body, R"("c")");

  // Closing: no second try, and calls that still arrive are dropped.
  page_.attach(shell_, {{4, 1}});
  send(R"({"id":4,"cmd":"toggle_store","args":{"storeId":"d"}})");
  window_->stop_taking_calls();
  send(R"({"id":5,"cmd":"toggle_store","args":{"storeId":"e"}})");
  dispatcher_->wait_idle();
  EXPECT_LE(page_.attempts(4), 2);
  EXPECT_EQ(page_.attempts(5), 0);
}

TEST_F(MainWindowBridge, FileDialogOptionsAndAnswers) {
  page_.attach(shell_);
  // options: title|multiple|name:ext,ext;name:…
  const DialogCase cases[] = {
      {R"({"options":{"title":"选择商品图片","multiple":false,"filters":[{"name":"图片","extensions":["png","jpg"]}]}})",
       std::vector<std::string>{"/home/u/a.png"}, "选择商品图片|0|图片:png,jpg", true, R"("/home/u/a.png")"},
      {R"({"options":{"multiple":true,"filters":[{"name":"图片","extensions":["png"]},{"extensions":["webp",3]}]}})",
       std::vector<std::string>{"/a.png", "/b.png"}, "|1|图片:png;:webp", true, R"(["/a.png","/b.png"])"},
      {R"({"options":{"multiple":true}})", std::vector<std::string>{}, "|1|", true, "null"},
      {R"({})", std::vector<std::string>{}, "|0|", true, "null"},
      {R"({"options":{"title":7,"multiple":"yes","filters":{}}})", std::vector<std::string>{"/c"}, "|0|", true,
       R"("/c")"},
      {R"({})", fail("没有可用的图形界面"), "|0|", false, R"("没有可用的图形界面")"},
  };
  check_dialog_cases("plugin:dialog|open", cases, [](const platform::FileDialogOptions& options) {
    std::string text = options.title + "|" + (options.multiple ? "1" : "0") + "|";
    for (std::size_t i = 0; i < options.filters.size(); ++i) {
      text += (i > 0 ? ";" : "") + options.filters[i].name + ":";
      for (std::size_t j = 0; j < options.filters[i].extensions.size(); ++j) {
        text += (j > 0 ? "," : "") + options.filters[i].extensions[j];
      }
    }
    return text;
  });
}

// "plugin:dialog|save": the save dialog with its title, pre-filled name and
// filters ("multiple" has no meaning there); one path, or null.
TEST_F(MainWindowBridge, SaveDialogOptionsAndAnswers) {
  page_.attach(shell_);
  // options: title|multiple|defaultPath|name:ext,ext
  const DialogCase cases[] = {
      {R"({"options":{"title":"保存图片","defaultPath":"主图-01.png","filters":[{"name":"PNG","extensions":["png"]}]}})",
       std::vector<std::string>{"/home/u/主图-01.png"}, "保存图片|0|主图-01.png|PNG:png", true,
       R"("/home/u/主图-01.png")"},
      {R"({"options":{"multiple":true,"defaultPath":7}})", std::vector<std::string>{}, "|0||", true, "null"},
      {R"({})", fail("没有可用的桌面显示，无法打开文件选择窗口"), "|0||", false,
       R"("没有可用的桌面显示，无法打开文件选择窗口")"},
  };
  check_dialog_cases("plugin:dialog|save", cases, [](const platform::FileDialogOptions& options) {
    EXPECT_EQ(options.mode, platform::FileDialogMode::kSave);
    std::string text = options.title + "|" + (options.multiple ? "1" : "0") + "|" + options.default_path + "|";
    for (const auto& filter : options.filters) {
      text += filter.name + ":";
      for (std::size_t j = 0; j < filter.extensions.size(); ++j) text += (j > 0 ? "," : "") + filter.extensions[j];
    }
    return text;
  });
}

std::mutex opened_mutex;  // guards opened_addresses
std::vector<std::string> opened_addresses;

Result<std::string> record_opened(command::CommandContext&, std::string address) {
  std::lock_guard lock(opened_mutex);
  opened_addresses.push_back(address);
  return address;
}

// The window's hooks keep it on the application: only its own origin may
// load in the main frame, and a window the page opens hands a web address
// off the program's hosts to the system browser's command, nothing else.
TEST_F(MainWindowBridge, TheWindowStaysOnTheApplication) {
  static const std::vector<command::CommandEntry> table = {
      command::entry("open_web_address", command::CommandMode::kSync, command::CommandOptions{.needs_state = false},
                     &record_opened, command::arg<std::string>("address")),
  };
  open_window(table);
  auto spec = shell_.spec(kMainWindowLabel);
  ASSERT_TRUE(spec);
  ASSERT_TRUE(spec->navigation_handler);
  EXPECT_TRUE(spec->return_from_refused_pages);
  for (const char* allowed : {"http://app.localhost/", "http://app.localhost/index.html?x=1#studio"}) {
    EXPECT_TRUE(spec->navigation_handler(allowed)) << allowed;
  }
  for (const char* refused :
       {"http://asset.localhost/%2Fhome%2Fu%2Fa.png", "http://127.0.0.1:8080/", "https://example.com/",
        "http://app.localhost.example.com/", "http://app.localhost:8080/", "data:text/html,x", "about:blank",
        "blob:http://app.localhost/0b8f", "file:///etc/passwd"}) {
    EXPECT_FALSE(spec->navigation_handler(refused)) << refused;
  }
  ASSERT_TRUE(spec->popup_handler);
  for (const char* url : {"https://platform.deepseek.com/api_keys", "http://app.localhost/#x",
                          "http://asset.localhost/%2Fa.png", "about:blank", "javascript:alert(1)", ""}) {
    spec->popup_handler(url);
  }
  dispatcher_->wait_idle();
  std::lock_guard lock(opened_mutex);
  EXPECT_EQ(opened_addresses, std::vector<std::string>{"https://platform.deepseek.com/api_keys"});
}

TEST_F(MainWindowBridge, AnOpenDialogDoesNotHoldUpWindowOperations) {
  page_.attach(shell_);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  open_window(echo_table(), nullptr, [&](const platform::FileDialogOptions&) -> Result<std::vector<std::string>> {
    released.wait();
    return std::vector<std::string>{};
  });
  send(R"({"id":1,"cmd":"plugin:dialog|open","args":{}})");
  send(R"({"id":2,"cmd":"plugin:window|is_visible","args":{}})");
  auto visible = page_.wait_for(2);
  ASSERT_TRUE(visible);
  EXPECT_EQ(visible->body, "true");
  EXPECT_FALSE(page_.answers().contains(1));
  release.set_value();
  EXPECT_EQ(page_.wait_for(1)->body, "null");
}

// Sixteen model tests waiting on a slow service at once, with the real
// command table: a window operation and the front end's poll still answer.
TEST_F(MainWindowBridge, WindowWorkAndThePollAnswerWhileModelTestsWait) {
  auto service = std::make_unique<testing::FakeOpenAiServer>();
  auto& server = *service;
  server.on("POST", "/chat/completions", testing::FakeAnswer::chat("可用").delayed(15s));
  testing::TempDir home;
  auto paths = platform::resolve_app_paths_for_home(home.path());
  ASSERT_TRUE(paths) << paths.error();
  auto opened = open_application(*paths);
  ASSERT_TRUE(opened) << opened.error();
  // On every way out: the service cuts its delayed answers short, and the
  // calls finish before the state they use goes.
  struct Drain {
    std::unique_ptr<testing::FakeOpenAiServer>& service;
    std::unique_ptr<CommandDispatcher>& dispatcher;
    ~Drain() {
      service.reset();
      if (dispatcher) dispatcher->wait_idle();
    }
  } drain{service, dispatcher_};
  page_.attach(shell_);
  open_window(command_table(), opened->state.get());

  auto setup = [&](std::string_view name, const std::string& arguments) {
    auto answer = dispatcher_->invoke_and_wait(name, *json::parse(arguments));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.body;
    return *json::parse(answer.body);
  };
  json::Value view = setup("save_ai_provider_profile",
                           R"({"input":{"id":null,"displayName":"测试中转","protocol":"openai_compatible","baseUrl":")" +
                               server.base_url() +
                               R"(","description":"","providerKind":"relay","enabled":true}})");
  std::string provider_id;
  for (const auto& provider : view.find("providers")->as_array()) {
    if (provider.find("displayName")->as_string() == "测试中转") provider_id = provider.find("id")->as_string();
  }
  view = setup("save_ai_model_profile",
               R"({"input":{"providerId":")" + provider_id +
                   R"(","modelId":"qwen-plus","displayName":"通义","description":"","modelType":"text",)"
                   R"("capabilities":["text"],"callScopes":["customer_reply"],"enabled":true}})");
  const std::string model_id = view.find("models")->as_array()[0].find("id")->as_string();
  setup("save_ai_model_key",
        R"({"input":{"modelProfileId":")" + model_id + R"(","apiKey":"sk-test-0000","clear":false}})");

  constexpr int kWaiting = 16;
  for (int id = 1; id <= kWaiting; ++id) {
    send(fmt::format(R"({{"id":{},"cmd":"test_ai_model_connection","args":{{"modelProfileId":"{}"}}}})", id,
                     model_id));
  }
  // Hang bounds only: all sixteen reach the service together...
  for (int i = 0; i < 200 && server.requests().size() < kWaiting; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(server.requests().size(), static_cast<std::size_t>(kWaiting));
  // ...and meanwhile the window and the poll are served.
  send(R"({"id":100,"cmd":"plugin:window|is_visible"})");
  send(R"({"id":101,"cmd":"poll_platform_sessions","args":{}})");
  auto visible = page_.wait_for(100);
  ASSERT_TRUE(visible);
  EXPECT_EQ(visible->body, "true");
  auto poll = page_.wait_for(101);
  ASSERT_TRUE(poll);
  EXPECT_TRUE(poll->ok) << poll->body;
  EXPECT_TRUE(poll->body.starts_with(R"({"app":{)")) << poll->body.substr(0, 80);
  for (int id = 1; id <= kWaiting; ++id) EXPECT_FALSE(page_.answers().contains(id)) << id;
}

// A page that names the revision of the snapshots it holds gets, from a
// command that answers with one of them, only what changed of that one since
// (never the other); merged into what it holds, that is the snapshot a whole
// answer gives, byte for byte. A revision that cannot be followed, or none,
// gets the whole snapshot.
TEST_F(MainWindowBridge, ASnapshotAnswerToAPageHoldingARevisionSaysWhatChangedSince) {
  testing::TempDir home;
  auto paths = platform::resolve_app_paths_for_home(home.path());
  ASSERT_TRUE(paths) << paths.error();
  auto opened = open_application(*paths);
  ASSERT_TRUE(opened) << opened.error();
  {
    auto connection = db::open_database(opened->state->db_path());
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(db::run_sql_batch(*connection, R"sql(
INSERT INTO stores (id, platform, name, running, created_at, updated_at)
VALUES ('s1', 'meituan', '一号店', 1, '2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z');
INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, last_message, unread_count,
                           last_activity, created_at)
VALUES ('c1', 's1', '张三', 'ref-1', 'AUTO', '几点发货', 2, '2026-03-10T15:00:00.000Z', '2026-03-10T15:00:00.000Z'),
       ('c2', 's1', '李四', 'ref-2', 'AUTO', '退款', 1, '2026-03-10T15:10:00.000Z', '2026-03-10T15:10:00.000Z');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
VALUES ('m1', 'c1', 'INBOUND', '张三', '几点发货', 'RECEIVED', 'CUSTOMER', NULL, '2026-03-10T15:00:00.000Z'),
       ('m2', 'c2', 'INBOUND', '李四', '退款', 'RECEIVED', 'CUSTOMER', NULL, '2026-03-10T15:10:00.000Z');
INSERT INTO rules (id, name, match_type, pattern, response, created_at, updated_at)
VALUES ('r1', '发货', 'contains', '发货', '48 小时内发货', 't0', 't0');
INSERT INTO listing_drafts (id, store_id, source_product_name, image_plan_json, status, created_at, updated_at)
SELECT 'd' || value, 's1', '保温杯',
       '[{"kind":"detail","index":1,"status":"GENERATED","outputRef":"now-' || value || '.png",' ||
       '"previousVersions":[{"outputRef":"asset://listing-assets/generated/before-' || value || '.png"}]}]',
       'READY_FOR_REVIEW', 't0', '2026-03-0' || value || 'T00:00:00.000Z'
FROM json_each('[1,2,3,4]');
)sql"));
  }
  // The earlier picture the restore below brings back.
  std::filesystem::create_directories(paths->listing_assets_dir() / "generated");
  std::ofstream(paths->listing_assets_dir() / "generated" / "before-3.png") << lumora::testing::whole_photo("png");
  page_.attach(shell_);
  open_window(command_table(), opened->state.get());
  std::int64_t next_id = 1;
  auto call = [&](std::string_view command, std::string_view arguments, std::optional<std::string> held) {
    const std::int64_t id = next_id++;
    std::string payload = fmt::format(R"({{"id":{},"cmd":"{}","args":{})", id, command, arguments);
    if (held) payload += R"(,"held":)" + json::to_text(json::Value(*held));
    send(payload + "}");
    auto answer = page_.wait_for(id);
    EXPECT_TRUE(answer && answer->ok) << command << ": " << (answer ? answer->body : "no answer");
    return answer ? answer->body : std::string();
  };
  // What the page holds: the snapshots and revision of its last poll.
  json::Value held;
  std::string revision;
  auto poll = [&] {
    auto applied = lumora::testing::apply_poll_answer(
        call("poll_platform_sessions", fmt::format(R"({{"knownRevision":{}}})", json::to_text(json::Value(revision))),
             std::nullopt),
        held, revision);
    ASSERT_TRUE(applied) << applied.error();
  };
  // The application snapshot's text in a whole poll answer, as sent.
  auto whole_app = [&] {
    const std::string answer = call("poll_platform_sessions", "{}", std::nullopt);
    constexpr std::string_view kStart = R"({"app":)";
    EXPECT_TRUE(answer.starts_with(kStart)) << answer.substr(0, 80);
    return answer.substr(kStart.size(), answer.find(R"(,"operations":)") - kStart.size());
  };
  // And the operations snapshot's.
  auto whole_operations = [&] {
    auto answer = json::parse(call("poll_platform_sessions", "{}", std::nullopt));
    EXPECT_TRUE(answer && answer->find("operations"));
    return answer ? json::to_text(*answer->find("operations")) : std::string();
  };
  poll();

  struct Step {
    std::string_view command;
    std::string_view arguments;
    std::string_view drafts = {};  // an operations answer: the drafts it sends, by item
  };
  const Step steps[] = {
      {"mark_conversation_read", R"({"conversationId":"c1"})"},
      {"mark_conversation_read", R"({"conversationId":"c1"})"},  // already read
      {"set_conversation_mode", R"({"conversationId":"c2","mode":"HUMAN"})"},
      {"upsert_rule", R"({"input":{"id":"r2","name":"泡法","match_kind":"contains","pattern":"怎么泡",)"
                      R"("response":"90 度水温","priority":5,"enabled":true,"auto_send":true}})"},
      {"delete_rule", R"({"ruleId":"r1"})"},
      // Changes the operations snapshot too, which this answer leaves out.
      {"upsert_product", R"({"input":{"store_id":"s1","platform_product_id":"x2","title":"新品"}})"},
      // The listing commands answer with the operations snapshot: the drafts
      // they changed, each after the one it follows now, and nothing else.
      {"review_listing_draft", R"({"input":{"id":"d2","decision":"request_changes","note":"主图偏暗"}})",
       R"([[null,"d2"]])"},
      {"restore_listing_image_version", R"({"input":{"draft_id":"d3","kind":"detail","index":1}})",
       R"([[null,"d3"]])"},
      {"review_listing_draft", R"({"input":{"id":"d1","decision":"approve"}})", R"([[null,"d1"]])"},
      {"delete_listing_draft", R"({"draftId":"d4"})", "[]"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + std::string(step.arguments));
    const std::string answer = call(step.command, step.arguments, revision);
    auto parsed = json::parse(answer);
    const bool operations = !step.drafts.empty();
    const std::string since = operations ? "operations_since" : "app_since";
    ASSERT_TRUE(parsed && parsed->find(since)) << answer.substr(0, 200);
    EXPECT_EQ(parsed->find(since)->as_string(), revision);
    const json::Value& delta = *parsed->find("delta");
    auto merged = lumora::testing::merge_poll_delta(held, delta);
    ASSERT_TRUE(merged) << merged.error();
    if (operations) {
      EXPECT_EQ(json::to_text(*delta.find("app")), "{}");
      EXPECT_EQ(delta.find("conversations")->as_array().size(), 0u);
      EXPECT_EQ(json::to_text(*merged->find("operations")), whole_operations());
      json::Array sent;
      const json::Value* lists = delta.find("operation_lists");
      ASSERT_NE(lists, nullptr) << answer.substr(0, 300);
      for (const auto& entry : lists->find("listing_drafts")->find("items")->as_array()) {
        sent.push_back(json::Value::array({*entry.find("after"), *entry.find("item")->find("id")}));
      }
      EXPECT_EQ(json::to_text(json::Value(std::move(sent))), step.drafts);
    } else {
      EXPECT_EQ(delta.find("operations"), nullptr);
      EXPECT_EQ(json::to_text(*merged->find("app")), json::to_text(*json::parse(whole_app())));
    }
    poll();
  }

  // Nothing to follow: a text that is no revision, or a revision from
  // before a store was added (its conversations came without a change of
  // theirs); and no revision at all.
  const std::string before_store = revision;
  {
    auto connection = db::open_database(opened->state->db_path());
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(db::run_sql_batch(*connection, "INSERT INTO stores (id, platform, name, created_at, updated_at) "
                                               "VALUES ('s2', 'jd', '二号店', 't1', 't1')"));
  }
  for (const std::optional<std::string>& named :
       {std::optional<std::string>("x"), std::optional<std::string>(before_store), std::optional<std::string>()}) {
    SCOPED_TRACE(named.value_or("(none)"));
    const std::string answer = call("mark_conversation_read", R"({"conversationId":"c2"})", named);
    EXPECT_EQ(answer, whole_app());
    const std::string reviewed = call("review_listing_draft", R"({"input":{"id":"d2","decision":"approve"}})", named);
    EXPECT_EQ(json::to_text(*json::parse(reviewed)), whole_operations());
  }
}

// The shell keeps the window's hooks until it goes itself, after the window:
// page requests and calls that arrive while and after the window is
// destroyed, and answers still on the lanes, must not reach it (the
// sanitizer build catches any that does).
TEST_F(MainWindowBridge, CallsInFlightWhileTheWindowGoesNeverReachIt) {
  page_.attach(shell_);
  open_window(echo_table());
  const auto spec = shell_.spec(kMainWindowLabel);
  ASSERT_TRUE(spec);
  ASSERT_EQ(spec->bindings.size(), 1u);
  ASSERT_FALSE(spec->request_routes.empty());
  const shell::BindingHandler call_window = spec->bindings.front().handler;
  const shell::RequestHandler request_page = spec->request_routes.front().handler;
  shell::InterceptedRequest entry_page;
  entry_page.url = "http://app.localhost/";

  std::atomic<bool> window_gone{false};
  std::atomic<bool> done{false};
  std::atomic<int> served_after_close{0};
  std::atomic<std::int64_t> next_id{1};
  std::vector<std::thread> pages;
  for (int page = 0; page < 4; ++page) {
    pages.emplace_back([&, page] {
      while (!done) {
        if (page % 2 == 0) {
          const auto id = next_id++;
          call_window(page_call(fmt::format(R"({{"id":{},"cmd":"toggle_store","args":{{"storeId":"s"}}}})", id)));
          call_window(page_call(fmt::format(R"({{"id":{},"cmd":"plugin:window|is_visible"}})", -id)));
        } else {
          const bool gone_before = window_gone;
          auto decision = request_page(entry_page);
          if (gone_before && std::holds_alternative<shell::Fulfil>(decision)) ++served_after_close;
        }
      }
    });
  }
  while (next_id < 200) std::this_thread::yield();
  window_.reset();
  window_gone = true;
  const auto closed_at = next_id.load();
  while (next_id < closed_at + 200) std::this_thread::yield();
  done = true;
  for (auto& page : pages) page.join();
  dispatcher_->wait_idle();

  EXPECT_EQ(served_after_close, 0);
  // Calls made after the close are never answered.
  for (const auto& [id, answers] : page_.answers()) EXPECT_LT(std::abs(id), closed_at) << id;
}

}  // namespace
}  // namespace lumora::app
