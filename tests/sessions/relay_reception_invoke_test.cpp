// A seller's first model set up the way the AI service page does it, through
// the real command layer (lumora-invoke) against the loopback fake model
// service: a relay with only its text model, its key, the relay's connection
// test, the text model's own test; then the poll loop's reception test on the
// same home, as the program would run it on its next tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai_model_center/connection_tests_invoke.h"
#include "app/application.h"
#include "common/json/json.h"
#include "conversations/running_store.h"
#include "fakes/fake_openai_server.h"
#include "platform/paths.h"
#include "sessions/reception_jobs.h"
#include "support/db_probe.h"

namespace lumora::sessions {
namespace {

using testing::FakeAnswer;

constexpr std::string_view kRelayKey = "sk-relay-test-8c21";
constexpr std::string_view kTextModel = "relay-text-model";

class RelayReceptionInvoke : public ::testing::Test {
 protected:
  RelayReceptionInvoke() : home_(json::Value::object({{"ai.text_client.total_ms", 5000}})) {
    server_.on("POST", "/chat/completions", FakeAnswer::chat("在的", 6, 2, kTextModel));
  }

  // The page's provider form as it is sent with its scope choice untouched.
  json::Value add_relay() {
    const json::Value input = json::Value::object({
        {"id", "custom-relay-1"},
        {"displayName", "本机中转"},
        {"protocol", "openai_compatible"},
        {"baseUrl", server_.base_url()},
        {"description", ""},
        {"providerKind", "relay"},
        {"enabled", true},
        {"autoScopes", json::Value(json::Array{json::Value("text")})},
        {"defaultModelId", kTextModel},
    });
    return home_.invoke("save_ai_provider_profile", json::to_text(json::Value::object({{"input", input}})));
  }

  // The relay with its key saved; the profile id of its one text model.
  std::string add_keyed_relay() {
    const json::Value view = add_relay();
    const json::Value* models = view.find("models");
    EXPECT_TRUE(models != nullptr && models->size() == 1u) << json::to_text(view);
    if (models == nullptr || models->size() != 1u) return {};
    home_.invoke("save_ai_provider_key",
                 fmt::format(R"({{"input":{{"providerProfileId":"custom-relay-1","apiKey":"{}","clear":false}}}})",
                             kRelayKey));
    return std::string(*models->as_array()[0].find("id")->string_if());
  }

  // The model ids of the request bodies the fake received, in order.
  std::vector<std::string> requested_models() const {
    std::vector<std::string> models;
    for (const auto& request : server_.requests()) {
      const auto body = request.json();
      const json::Value* model = body ? body->find("model") : nullptr;
      models.emplace_back(model != nullptr && model->string_if() ? std::string(*model->string_if()) : "?");
    }
    return models;
  }

  // Opens the invoked home as the program does and adds a running real store.
  app::OpenedApplication open_program_with_running_store() {
    auto paths = platform::resolve_app_paths_for_home(home_.path());
    EXPECT_TRUE(paths) << paths.error();
    auto opened = app::open_application(*paths);
    EXPECT_TRUE(opened) << opened.error();
    auto connection = db::open_database(opened->state->db_path());
    EXPECT_TRUE(connection) << connection.error();
    testing::exec_statement(*connection,
                            "INSERT INTO stores (id, platform, name, running, integration_kind, runtime_state, "
                            "health_message, created_at, updated_at) VALUES ('real-on', '美团', 'A', 1, 'REAL', "
                            "'RUNNING_READ_ONLY', 'ok', 't0', 't0')");
    return std::move(*opened);
  }

  // The reception test of the poll loop on a connection of its own.
  static bool ready(const command::AppState& state) {
    auto connection = db::open_database(state.db_path());
    EXPECT_TRUE(connection) << connection.error();
    auto answer = automatic_reception_ready(*connection, state);
    EXPECT_TRUE(answer) << answer.error();
    return answer && *answer;
  }

  static std::string store_state(const command::AppState& state, std::string_view store_id = "real-on") {
    auto connection = db::open_database(state.db_path());
    EXPECT_TRUE(connection) << connection.error();
    const auto rows = testing::column0(*connection,
                                       fmt::format("SELECT running || ':' || runtime_state || ':' || health_message "
                                                   "FROM stores WHERE id = '{}'",
                                                   store_id));
    return rows.empty() ? "" : rows.front();
  }

  testing::FakeOpenAiServer server_;
  testing::InvokeHome home_;
};

TEST_F(RelayReceptionInvoke, ATestedRelayWithItsTestedTextModelLetsReceptionRun) {
  const json::Value view = add_relay();
  ASSERT_EQ(view.find("models")->size(), 1u) << json::to_text(view);
  const json::Value& model = view.find("models")->as_array()[0];
  EXPECT_EQ(model.find("modelId")->string_if(), kTextModel);
  const std::string model_profile_id(*model.find("id")->string_if());

  home_.invoke("save_ai_provider_key",
               fmt::format(R"({{"input":{{"providerProfileId":"custom-relay-1","apiKey":"{}","clear":false}}}})",
                           kRelayKey));
  const json::Value relay_test = home_.invoke(
      "test_ai_provider_connection", fmt::format(R"({{"providerProfileId":"custom-relay-1","modelId":"{}"}})", kTextModel));
  EXPECT_EQ(relay_test.find("ok")->bool_if(), true) << json::to_text(relay_test);
  EXPECT_EQ(server_.last_request().header("Authorization"), "Bearer " + std::string(kRelayKey));

  // The relay answers, but its text model was never tested itself: replies
  // would still not go through it, so reception stays blocked and says so.
  {
    app::OpenedApplication program = open_program_with_running_store();
    EXPECT_FALSE(ready(*program.state));
    int cycles = 0;
    run_background_cycle_task(*program.state, [&](db::DbConnection&) { ++cycles; });
    EXPECT_EQ(cycles, 0);
    EXPECT_EQ(store_state(*program.state), "0:BLOCKED:" + std::string(kModelKeyRequiredMessage));
  }

  const json::Value model_test =
      home_.invoke("test_ai_model_connection", fmt::format(R"({{"modelProfileId":"{}"}})", model_profile_id));
  EXPECT_EQ(model_test.find("ok")->bool_if(), true) << json::to_text(model_test);
  EXPECT_EQ(requested_models(), (std::vector<std::string>{std::string(kTextModel), std::string(kTextModel)}));

  // The settings still name the rules and hold no key of their own; the
  // status the top bar reads says the tested model answers buyers.
  const json::Value status = home_.invoke("get_customer_ai_model_status", "{}");
  EXPECT_EQ(status.find("provider")->string_if(), "rules");
  EXPECT_EQ(status.find("enabled")->bool_if(), true) << json::to_text(status);
  EXPECT_EQ(status.find("model")->string_if(), kTextModel);
  EXPECT_EQ(status.find("lastCallStatus")->string_if(), "success");

  auto paths = platform::resolve_app_paths_for_home(home_.path());
  ASSERT_TRUE(paths) << paths.error();
  auto program = app::open_application(*paths);
  ASSERT_TRUE(program) << program.error();
  EXPECT_TRUE(ready(*program->state));
  int cycles = 0;
  run_background_cycle_task(*program->state, [&](db::DbConnection&) { ++cycles; });
  EXPECT_EQ(cycles, 1);
}

TEST_F(RelayReceptionInvoke, ARelayWhoseLastCallFailedDoesNotServeReception) {
  const std::string model_profile_id = add_keyed_relay();
  ASSERT_FALSE(model_profile_id.empty());
  home_.invoke("test_ai_model_connection", fmt::format(R"({{"modelProfileId":"{}"}})", model_profile_id));

  // The relay's own test fails after its model passed: its newest call
  // record is a failure, so no reply would be routed through it.
  server_.enqueue("POST", "/chat/completions", FakeAnswer::error(401, "invalid api key"));
  const json::Value relay_test = home_.invoke(
      "test_ai_provider_connection", fmt::format(R"({{"providerProfileId":"custom-relay-1","modelId":"{}"}})", kTextModel));
  EXPECT_EQ(relay_test.find("ok")->bool_if(), false);

  app::OpenedApplication program = open_program_with_running_store();
  EXPECT_FALSE(ready(*program.state));
  run_background_cycle_task(*program.state, [](db::DbConnection&) { ADD_FAILURE() << "the cycle ran"; });
  EXPECT_EQ(store_state(*program.state), "0:BLOCKED:" + std::string(kModelKeyRequiredMessage));
}

TEST_F(RelayReceptionInvoke, ABuyerReplyTheRelayFailsOnceLeavesEveryStoreServedAndTheNextMessageTriesItAgain) {
  const std::string model_profile_id = add_keyed_relay();
  ASSERT_FALSE(model_profile_id.empty());
  ASSERT_EQ(home_.invoke("test_ai_model_connection", fmt::format(R"({{"modelProfileId":"{}"}})", model_profile_id))
                .find("ok")
                ->bool_if(),
            true);
  app::OpenedApplication program = open_program_with_running_store();
  {
    auto connection = db::open_database(program.state->db_path());
    ASSERT_TRUE(connection) << connection.error();
    testing::exec(*connection, conversations::kRunningStore);
  }
  const auto relay_view = [&] {
    const json::Value center = home_.invoke("get_ai_model_center", "{}");
    for (const json::Value& provider : center.find("providers")->as_array()) {
      if (provider.find("id")->string_if() == "custom-relay-1") return provider;
    }
    ADD_FAILURE() << "no relay in the model centre";
    return json::Value::object({});
  };
  const auto serving = [](const command::AppState& state) { return store_state(state, "s1"); };
  const auto answer_buyer = [&](std::string_view text) {
    const json::Value snapshot = home_.invoke(
        "simulate_incoming",
        fmt::format(R"({{"input":{{"store_id":"s1","customer_name":"小王","text":"{}"}}}})", text));
    const json::Value* messages = snapshot.find("messages");
    if (messages == nullptr || !messages->is_array() || messages->as_array().empty()) {
      ADD_FAILURE() << json::to_text(snapshot);
      return std::string();
    }
    return std::string(messages->as_array().back().find("text")->string_if().value_or(""));
  };

  ASSERT_EQ(answer_buyer("在吗"), "在的");
  const std::string served = serving(*program.state);
  ASSERT_TRUE(served.starts_with("1:")) << served;

  // The relay cannot answer one buyer (its upstream is down, or it is slow):
  // that is no missing key, and none of the stores is stopped for it.
  const std::vector<std::pair<std::string, FakeAnswer>> failures{
      {"upstream down", FakeAnswer::error(502, "upstream down")},
      {"no answer in time", FakeAnswer::chat("在的").delayed(std::chrono::milliseconds(7000))},
  };
  for (const auto& [name, failure] : failures) {
    SCOPED_TRACE(name);
    const std::size_t asked = server_.requests().size();
    server_.enqueue("POST", "/chat/completions", failure);
    EXPECT_NE(answer_buyer("这个茶叶怎么泡"), "在的");
    EXPECT_EQ(server_.requests().size(), asked + 1);
    EXPECT_EQ(relay_view().find("lastCallStatus")->string_if(), "failed") << json::to_text(relay_view());
    // The top bar shows the customer AI from this status: the relay still
    // answers buyers, so it is not shown as off until some later call passes.
    const json::Value status = home_.invoke("get_customer_ai_model_status", "{}");
    EXPECT_EQ(status.find("enabled")->bool_if(), true) << json::to_text(status);
    EXPECT_EQ(status.find("lastCallStatus")->string_if(), "success") << json::to_text(status);

    EXPECT_TRUE(ready(*program.state));
    int cycles = 0;
    run_background_cycle_task(*program.state, [&](db::DbConnection&) { ++cycles; });
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(serving(*program.state), served);

    // The next buyer is answered through the relay again.
    EXPECT_EQ(answer_buyer("在吗"), "在的");
    EXPECT_EQ(server_.requests().size(), asked + 2);
  }
}

}  // namespace
}  // namespace lumora::sessions
