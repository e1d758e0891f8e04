// The ERP connection test in one process, as the program runs it: the
// commands through the dispatcher over one application state (the keys live
// only in its memory), a remote ERP played by the fake HTTP server on
// loopback, and time-outs shortened through the service overrides.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/command_table.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/service_config.h"
#include "db/connection.h"
#include "db/execute.h"
#include "fakes/fake_openai_server.h"
#include "fakes/refusing_port.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::operations {
namespace {

using testing::FakeAnswer;
using testing::FakeOpenAiServer;

constexpr std::string_view kKey = "sk-erp-9f3c-never-stored";

class ErpReachability : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read once per process, before the application opens; each test runs
    // in its own process.
    testing::write_bytes(overrides_ / "overrides.json",
                         R"({"erp.test_client.connect_ms":1000,"erp.test_client.total_ms":1500})");
    setenv(std::string(kServiceOverridesVariable).c_str(), (overrides_ / "overrides.json").c_str(), 1);
    auto paths = platform::resolve_app_paths_for_home(home_.path());
    ASSERT_TRUE(paths) << paths.error();
    auto opened = app::open_application(*paths);
    ASSERT_TRUE(opened) << opened.error();
    opened_ = std::move(*opened);
    dispatcher_.emplace(app::command_table(), opened_.state->paths(), opened_.state.get());
    auto connection = db::open_database(opened_.state->db_path());
    ASSERT_TRUE(connection) << connection.error();
    db_ = std::move(*connection);
  }

  void TearDown() override {
    dispatcher_.reset();
    // The file goes with the test; programs that later tests start must not
    // inherit its name.
    unsetenv(std::string(kServiceOverridesVariable).c_str());
  }

  // The command's answer parsed; a failed command fails the test.
  json::Value call(std::string_view command, std::string_view arguments) {
    auto parsed_arguments = json::parse(arguments);
    EXPECT_TRUE(parsed_arguments) << arguments;
    const command::CommandAnswer answer = dispatcher_->invoke_and_wait(command, *parsed_arguments);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    answers_ += answer.body;
    auto parsed = json::parse(answer.body);
    return parsed ? *parsed : json::Value();
  }

  // Creates or edits the connection "erp-remote" at `base_url`; `more` adds
  // members to the input (such as the key).
  json::Value upsert_remote(const std::string& base_url, std::string_view more = "") {
    return call("upsert_erp_connection", R"({"input":{"id":"erp-remote","name":"远程仓","provider":"Acme ERP",)"
                                         R"("base_url":")" + base_url + "\"" + std::string(more) + "}}");
  }

  // The remote connection as the answered application snapshot shows it.
  static json::Value shown(const json::Value& snapshot) {
    for (const json::Value& erp : snapshot.find("erp_connections")->as_array()) {
      if (erp.find("id")->string_if() == "erp-remote") return erp;
    }
    ADD_FAILURE() << "erp-remote missing";
    return json::Value();
  }

  std::string rows(std::string_view sql) { return testing::dump_joined_rows(db_, sql); }

  // Every byte the program wrote under its home (database, its journal,
  // logs, key files) and every answer, in one text.
  std::string everything_written() {
    std::string all = answers_;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
      if (entry.is_regular_file()) all += testing::read_bytes(entry.path());
    }
    return all;
  }

  testing::TempDir overrides_;
  testing::TempDir home_;
  app::OpenedApplication opened_;
  std::optional<app::CommandDispatcher> dispatcher_;
  db::DbConnection db_;
  std::string answers_;
};

TEST_F(ErpReachability, EachAnswerIsRecordedOnTheRowAndAnsweredWithTheSnapshot) {
  FakeOpenAiServer erp;
  testing::RefusingPort closed;
  erp.on("GET", "/ok", FakeAnswer::text(200, "hello"));
  // A body that promises far more than it sends: reading it would fail, but
  // only the status counts.
  erp.on("GET", "/cut", FakeAnswer::text(200, "short").declaring(1 << 20));
  erp.on("GET", "/empty", FakeAnswer::text(204, ""));
  erp.on("GET", "/missing", FakeAnswer::text(404, "no such page"));
  erp.on("GET", "/odd", FakeAnswer::text(599, ""));
  erp.on("GET", "/silent", FakeAnswer::text(200, "late").delayed(std::chrono::seconds(10)));

  struct Case {
    std::string base_url;
    bool ok;
    std::string message;  // for a failed exchange, its beginning
  };
  const std::array<Case, 7> cases{{
      {erp.url("/ok"), true, "ERP 连接成功"},
      {erp.url("/cut"), true, "ERP 连接成功"},
      {"  " + erp.url("/empty") + "\\t", true, "ERP 连接成功"},
      {erp.url("/missing"), false, "ERP 返回 HTTP 404 Not Found"},
      {erp.url("/odd"), false, "ERP 返回 HTTP 599 <unknown status code>"},
      {erp.url("/silent"), false, "ERP 连接失败: 服务器答复超时：请求已送达，但服务器在限定时间内没有答完；服务可能正忙，请稍后重试"},
      {closed.base_url("/"), false, "ERP 连接失败: 无法连接到服务器"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url);
    upsert_remote(c.base_url);
    const json::Value answer = call("test_erp_connection", R"({"connectionId":"erp-remote"})");
    const json::Value erp_row = shown(answer);
    EXPECT_EQ(erp_row.find("status")->string_if(), c.ok ? "CONNECTED" : "ERROR");
    const std::string last_error = erp_row.find("last_error")->is_null() ? "" : erp_row.find("last_error")->as_string();
    if (c.ok) {
      EXPECT_EQ(last_error, "");
    } else {
      EXPECT_TRUE(last_error.starts_with(c.message)) << last_error;
    }
    EXPECT_EQ(rows("SELECT status, last_test_at = updated_at, COALESCE(last_error, '') FROM erp_connections "
                   "WHERE id = 'erp-remote'"),
              std::string(c.ok ? "CONNECTED" : "ERROR") + "|1|" + last_error + "\n");
    EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'erp.tested' ORDER BY rowid DESC LIMIT 1"),
              json::to_text(json::Value::object({{"message", c.ok ? c.message : last_error}, {"ok", c.ok}})) + "\n");
  }
  // The base address was sent trimmed, as one GET.
  EXPECT_EQ(erp.requests()[2].method, "GET");
  EXPECT_EQ(erp.requests()[2].path, "/empty");
}

TEST_F(ErpReachability, TheBearerHeaderGoesOnlyWhileAKeyIsHeldAndNeverIntoStorage) {
  FakeOpenAiServer erp;
  erp.on("GET", "/", FakeAnswer::text(200, "ok"));
  const std::string key_member = R"(,"api_key":")" + std::string(kKey) + "\"";

  struct Step {
    std::string more;  // members added to the upsert
    bool has_key;
  };
  const std::array<Step, 4> steps{{
      {"", false},
      {key_member, true},
      {"", true},                      // an input without a key leaves the key held
      {R"(,"api_key":" \t")", false},  // a blank key forgets it
  }};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown(upsert_remote(erp.url("/"), steps[i].more)).find("has_api_key")->bool_if(), steps[i].has_key);
    const json::Value answer = call("test_erp_connection", R"({"connectionId":"erp-remote"})");
    EXPECT_EQ(shown(answer).find("has_api_key")->bool_if(), steps[i].has_key);
    const auto header = erp.last_request().header("Authorization");
    if (steps[i].has_key) {
      EXPECT_EQ(header, "Bearer " + std::string(kKey));
    } else {
      EXPECT_FALSE(header.has_value()) << *header;
    }
  }
  // The key given to the local fixture's setup is held the same way.
  call("configure_erp", R"({"input":{"provider":"LOCAL","connection_name":"本地","warehouse_name":"主仓",)"
                        R"("endpoint_label":"","sync_interval_minutes":30)" + key_member + "}}");
  EXPECT_EQ(*command::erp_secret(*opened_.state, "erp-local-main"), std::string(kKey));

  dispatcher_.reset();
  EXPECT_EQ(everything_written().find(kKey), std::string::npos);
  EXPECT_NE(rows("SELECT COUNT(*) FROM audit_events WHERE action IN ('erp.upserted', 'erp.configured')"), "0\n");
}

// A key copied from a mail or a web page often brings its line end or a
// blank along. It is saved, so it is sent as the key it is: a header with a
// line break could never leave, and the test would fail on every try.
TEST_F(ErpReachability, AKeyPastedWithItsLineEndIsSentWithoutIt) {
  FakeOpenAiServer erp;
  for (std::string_view padded : {"\\n", "\\r\\n", "  \\t", "\\u3000"}) {
    SCOPED_TRACE(padded);
    erp.reset();
    erp.on("GET", "/", FakeAnswer::text(200, "ok"));
    upsert_remote(erp.url("/"), R"(,"api_key":" )" + std::string(kKey) + std::string(padded) + "\"");
    const json::Value answer = call("test_erp_connection", R"({"connectionId":"erp-remote"})");
    EXPECT_EQ(shown(answer).find("status")->string_if(), "CONNECTED") << json::to_text(shown(answer));
    ASSERT_EQ(erp.request_count(), 1u);
    EXPECT_EQ(erp.last_request().header("Authorization"), "Bearer " + std::string(kKey));
  }
}

// A test's result belongs to what it reached. An edit that changes where
// the test goes (the kind of connection, a remote address, the key held)
// sends the connection back to untested, in the row and in the operations
// view, where it had kept "连接正常" for an address never tried. Other edits
// keep the result, as does any edit of the local fixture.
TEST_F(ErpReachability, AnEditOfWhatTheTestReachesLeavesTheConnectionUntested) {
  FakeOpenAiServer erp;
  testing::RefusingPort closed;
  erp.on("GET", "/", FakeAnswer::text(200, "ok"));
  erp.on("GET", "/v2", FakeAnswer::text(200, "ok"));
  const std::string remote = R"("provider":"Acme ERP","base_url":")" + erp.url("/") + "\"";
  const std::string with_key = remote + R"(,"api_key":"k-1")";
  const std::string local = R"("provider":"LOCAL","base_url":"")";

  struct Case {
    std::string name;
    std::string tested;  // members of the connection as it was tested
    std::string edit;    // members of the edit after the test
    std::string status;  // the row's status after the edit
  };
  const Case cases[] = {
      {"a new name and tenant", with_key, remote + R"(,"tenant":"t-2","name":"新名称")", "CONNECTED"},
      {"the same address padded, the same key again", with_key,
       R"("provider":"Acme ERP","base_url":"  )" + erp.url("/") + R"( ","api_key":"k-1")", "CONNECTED"},
      {"another address", with_key, R"("provider":"Acme ERP","base_url":")" + erp.url("/v2") + "\"", "DISCONNECTED"},
      {"another key", with_key, remote + R"(,"api_key":"k-2")", "DISCONNECTED"},
      {"the key forgotten", with_key, remote + R"(,"api_key":" ")", "DISCONNECTED"},
      {"a key where none was", remote, remote + R"(,"api_key":"k-1")", "DISCONNECTED"},
      {"now the local fixture", with_key, local, "DISCONNECTED"},
      {"a failed address moved", R"("provider":"Acme ERP","base_url":")" + closed.base_url("/") + "\"", remote,
       "DISCONNECTED"},
      {"the local fixture given a key", local, local + R"(,"api_key":"k-9")", "CONNECTED"},
      {"the local fixture made remote", local, remote, "DISCONNECTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    call("upsert_erp_connection", R"({"input":{"id":"erp-remote","name":"远程仓",)" + c.tested + "}}");
    const json::Value tested = shown(call("test_erp_connection", R"({"connectionId":"erp-remote"})"));
    ASSERT_FALSE(tested.find("last_test_at")->is_null());
    const std::string tested_at = tested.find("last_test_at")->as_string();

    const json::Value edited =
        shown(call("upsert_erp_connection", R"({"input":{"id":"erp-remote","name":"远程仓",)" + c.edit + "}}"));
    EXPECT_EQ(edited.find("status")->string_if(), c.status);
    EXPECT_EQ(edited.find("last_test_at")->string_if(), tested_at);
    const json::Value view = *call("bootstrap_operations", "{}").find("erp");
    if (c.status == "CONNECTED") {
      EXPECT_EQ(view.find("status")->string_if(), "connected");
      EXPECT_EQ(view.find("message")->string_if(), "连接正常");
    } else {
      EXPECT_TRUE(edited.find("last_error")->is_null());
      EXPECT_EQ(view.find("status")->string_if(), "disconnected");
      EXPECT_EQ(view.find("message")->string_if(), "尚未连接；可使用本地 fixture 模式");
    }
  }
}

// The fake ERP answers 200, but only after the connection was changed while
// the test waited for it: a change of what the test reaches leaves the
// connection as the change left it, and the test answers so.
TEST_F(ErpReachability, AChangeWhileTheTestWaitsKeepsItsResultOffTheChangedConnection) {
  FakeOpenAiServer erp;
  testing::RefusingPort closed;
  const std::string address = erp.url("/");
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string status;  // the row's status afterwards; CONNECTED: the test's result stands
  };
  auto elsewhere = [&](std::string_view sql, const std::string& value) {
    // Another process's edit, on its own connection.
    auto other = db::open_database(opened_.state->db_path());
    ASSERT_TRUE(other);
    ASSERT_TRUE(db::execute_sql(*other, sql, {value}));
  };
  const Case cases[] = {
      {"another address by another process",
       [&] {
         elsewhere("UPDATE erp_connections SET base_url = ?1, status = 'DISCONNECTED' WHERE id = 'erp-remote'",
                   closed.base_url("/"));
       },
       "DISCONNECTED"},
      {"made the local fixture by another process",
       [&] { elsewhere("UPDATE erp_connections SET provider = ?1, base_url = '' WHERE id = 'erp-remote'", "LOCAL"); },
       "DISCONNECTED"},
      {"another key in this process",
       [&] { ASSERT_TRUE(command::set_erp_secret(*opened_.state, "erp-remote", std::string_view("k-2"))); },
       "DISCONNECTED"},
      {"only a new name by another process",
       [&] { elsewhere("UPDATE erp_connections SET name = ?1 WHERE id = 'erp-remote'", "新名称"); }, "CONNECTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    erp.reset();
    upsert_remote(address, R"(,"api_key":"k-1")");
    erp.on_request([&](const testing::CapturedRequest&) -> std::optional<FakeAnswer> {
      c.change();
      return FakeAnswer::text(200, "ok");
    });
    const std::string audits_before = rows("SELECT COUNT(*) FROM audit_events WHERE action = 'erp.tested'");
    const command::CommandAnswer answer =
        dispatcher_->invoke_and_wait("test_erp_connection", *json::parse(R"({"connectionId":"erp-remote"})"));
    EXPECT_EQ(erp.request_count(), 1u);
    EXPECT_EQ(rows("SELECT status FROM erp_connections WHERE id = 'erp-remote'"), c.status + "\n");
    if (c.status == "CONNECTED") {
      EXPECT_TRUE(answer.ok) << answer.body;
    } else {
      EXPECT_EQ(answer.ok ? "an answered snapshot" : answer.body,
                json::to_text(json::Value("ERP 连接在测试期间已被修改，请重新测试")));
      EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'erp.tested'"), audits_before);
    }
  }
}

TEST_F(ErpReachability, ARedirectToAnotherHostOrPortIsTheAnswerAndTakesNothingThere) {
  FakeOpenAiServer first;
  FakeOpenAiServer second;
  second.on("GET", "/landing", FakeAnswer::text(200, "ok"));
  const std::string other_host = "http://localhost:" + std::to_string(second.port()) + "/landing";
  const std::string other_port = second.url("/landing");
  for (const std::string& target : {other_host, other_port}) {
    SCOPED_TRACE(target);
    first.reset();
    second.reset();
    first.on("GET", "/", FakeAnswer::redirect(302, target));
    second.on("GET", "/landing", FakeAnswer::text(200, "ok"));
    upsert_remote(first.url("/"), R"(,"api_key":")" + std::string(kKey) + "\"");

    const json::Value answer = call("test_erp_connection", R"({"connectionId":"erp-remote"})");
    EXPECT_EQ(shown(answer).find("status")->string_if(), "ERROR");
    EXPECT_EQ(shown(answer).find("last_error")->string_if(), "ERP 返回 HTTP 302 Found");
    EXPECT_EQ(first.last_request().header("Authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(second.request_count(), 0u);
  }
}

TEST_F(ErpReachability, CommandErrorsWriteNothing) {
  upsert_remote("");
  const std::string before = rows("SELECT * FROM erp_connections") + rows("SELECT COUNT(*) FROM audit_events");
  struct Case {
    std::string_view arguments;
    std::string_view error;
  };
  const std::array<Case, 2> cases{{
      {R"({"connectionId":"erp-remote"})", "ERP 地址不能为空"},
      {R"({"connectionId":"erp-none"})", "ERP 连接 erp-none 不存在"},
  }};
  for (const Case& c : cases) {
    const command::CommandAnswer answer =
        dispatcher_->invoke_and_wait("test_erp_connection", *json::parse(c.arguments));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, json::to_text(json::Value(std::string(c.error))));
  }
  EXPECT_EQ(rows("SELECT * FROM erp_connections") + rows("SELECT COUNT(*) FROM audit_events"), before);
}

}  // namespace
}  // namespace lumora::operations
