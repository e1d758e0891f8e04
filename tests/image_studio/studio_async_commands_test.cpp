// The image studio's long-running commands: where they run, what they read
// from the shared state and in which order, the audit event each job writes,
// and how a failing or throwing job is answered. The commands go through
// lumora-invoke on a real home with the text and media fakes; the state's
// own faults (a broken key lock, a database that cannot open) are shown on
// the command bodies in this process.
#include "image_studio/studio_async_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai_model_center/model_keys.h"
#include "ai_model_center/profile_records.h"
#include "app/application.h"
#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "cloud_client/shared_image_service.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "common/service_config.h"
#include "image_studio/studio_task_table.h"
#include "platform/user_secret.h"
#include "studio_home.h"
#include "support/file_probe.h"
#include "support/shared_service_pins.h"

namespace lumora::image_studio {
namespace {

using testing::CommandAnswer;
using testing::FakeAnswer;

constexpr std::string_view kTaskId = "image-studio-000000000000000000000000000000a1";
constexpr std::array<std::string_view, 4> kLongCommands = {"analyze_image_studio_task", "plan_image_studio_task",
                                                           "replan_image_studio_task", "research_image_studio_angles"};

std::string task_arg(std::string_view id = kTaskId) {
  return json::to_text(json::Value::object({{"taskId", json::Value(id)}}));
}

TEST(StudioAsyncCommands, TheLongStepsRunAsJobsOffTheShortLane) {
  for (std::string_view name : kLongCommands) {
    const command::CommandEntry* spec = nullptr;
    for (const command::CommandEntry& candidate : app::command_table()) {
      if (candidate.name == name) spec = &candidate;
    }
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->mode, command::CommandMode::kAsyncPool) << name;
    EXPECT_EQ(command::lane_of(*spec), command::Lane::kOutside) << name;
    EXPECT_EQ(spec->argument_keys, std::vector<std::string_view>{"taskId"}) << name;
  }
}

class StudioAsyncCommandsTest : public testing::StudioHome {
 protected:
  std::string audit_details(std::string_view action, std::string_view id = kTaskId) {
    return rows("SELECT detail_json FROM audit_events WHERE action = ?1 AND entity_id = ?2 ORDER BY id",
                {action, id});
  }

  // The application over this home in this process, as the program opens it.
  command::AppState& opened_state() {
    if (!opened_.state) {
      auto opened = app::open_application(paths_);
      EXPECT_TRUE(opened) << opened.error();
      if (opened) opened_ = std::move(*opened);
    }
    return *opened_.state;
  }

  // Lends this home a shared image service at `host` (images.example.com)
  // with its key; the screen of the job's command answers the name with
  // `address`.
  void lend_shared_service(std::string_view address = lumora::testing::kPinnedPublicAddress,
                           std::string_view host = "images.example.com") {
    const std::filesystem::path overrides = home_.path() / "services.json";
    lumora::testing::write_bytes(overrides, json::to_text(lumora::testing::with_shared_service_pins(
                                                json::Value::object(), std::string(host) + "=" + std::string(address))));
    invoke_environment_ = {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()};
    cloud_client::SharedImageService shared;
    shared.base_url = "https://" + std::string(host) + "/v1";
    shared.image_model = "shared-image";
    shared.vision_model = "shared-vision";
    ASSERT_TRUE(cloud_client::save_shared_image_service_cache(opened_state(), shared, "shared-key"));
  }

  app::OpenedApplication opened_;
};

TEST_F(StudioAsyncCommandsTest, ArgumentsThatCannotBeReadStartNoJob) {
  seed_task(imported_task(kTaskId));
  for (std::string_view name : kLongCommands) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"taskId":5})", fmt::format("invalid args `taskId` for command `{}`: invalid type: integer `5`, expected a "
                                        "string",
                                        name)},
        {R"({"task_id":"x"})",
         fmt::format("invalid args `taskId` for command `{}`: command {} missing required key taskId", name, name)},
    };
    for (const auto& [arguments, error] : cases) EXPECT_EQ(call(name, arguments).error, error) << arguments;
  }
  EXPECT_EQ(text_.request_count() + media_.request_count(), 0u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action LIKE 'image_studio.%'"), "0\n");
}

constexpr std::string_view kRecognition =
    R"({"product_name":"象牌保温杯","category":"保温杯","brand":"象牌","model":"X3","materials":"316不锈钢",)"
    R"("product_function":"保温","components":["杯盖","杯身"]})";

TEST_F(StudioAsyncCommandsTest, AnalysisTriesTheTextModelFirstAndSaysSoOnlyWhenItServed) {
  const std::string photo = write_photo().string();
  struct Case {
    std::string name;
    std::string text_key;
    std::string media_key;
    FakeAnswer text_answer;
    std::string detail;
    std::size_t text_requests;
    std::size_t media_requests;
    std::string_view provider = "openai_compatible";
  };
  const std::vector<Case> cases = {
      {"the text model serves", std::string(testing::kTextKey), std::string(testing::kMediaKey),
       FakeAnswer::chat(kRecognition), R"({"status":"FACTS_REVIEW","via":"customer_text_model"})", 1, 0},
      // A text model that takes no pictures: the seller's vision model
      // reads the photo, and the event does not name the text model.
      {"a text model that cannot read the photo leaves it to the vision model", std::string(testing::kTextKey),
       std::string(testing::kMediaKey), FakeAnswer::error(400, "image input is not supported"),
       R"({"status":"FACTS_REVIEW"})", 1, 1},
      {"without a text-model key the vision model serves", "", std::string(testing::kMediaKey),
       FakeAnswer::chat(kRecognition), R"({"status":"FACTS_REVIEW"})", 0, 1},
      {"without keys the task is blocked", "", "", FakeAnswer::chat(kRecognition), R"({"status":"BLOCKED"})", 0, 0},
      // Rules and knowledge only: the text-model address is not one the
      // seller uses, so neither the photo nor the key goes there.
      {"the rules provider keeps the text-model key to itself", std::string(testing::kTextKey),
       std::string(testing::kMediaKey), FakeAnswer::chat(kRecognition), R"({"status":"FACTS_REVIEW"})", 0, 1,
       "rules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text_.reset();
    media_.reset();
    text_.on("POST", "/chat/completions", c.text_answer);
    media_.on("POST", "/chat/completions", FakeAnswer::chat(kRecognition));
    set_keys(c.text_key, c.media_key);
    exec(fmt::format("UPDATE settings SET ai_provider = '{}' WHERE id = 1", c.provider));
    ImageStudioTask task = imported_task(kTaskId);
    task.source_image_path = photo;
    task.source_images.front().path = photo;
    seed_task(task);

    const CommandAnswer analyzed = call("analyze_image_studio_task", task_arg());
    ASSERT_TRUE(analyzed.ok) << analyzed.error;
    EXPECT_TRUE(audit_details("image_studio.analyzed").ends_with(c.detail + "\n")) << audit_details("image_studio.analyzed");
    EXPECT_EQ(text_.request_count(), c.text_requests);
    EXPECT_EQ(media_.request_count(), c.media_requests);
    EXPECT_EQ(analyzed.value, *json::parse(image_studio_task_text(*read_task(kTaskId))));
  }
}

TEST_F(StudioAsyncCommandsTest, ResearchNeedsTheSellersOwnMediaKeyAndReportsWhatItLeft) {
  // A shared image service with its key does not stand in for the seller's.
  lend_shared_service();
  ImageStudioTask task = imported_task(kTaskId);
  task.product_name = "";
  task.facts.reset();
  task.missing_angles = {"back", "side"};
  task.error = "第 4 张改用侧面角度的真实照片";
  seed_task(task);
  set_keys(testing::kTextKey, "");
  EXPECT_EQ(call("research_image_studio_angles", task_arg()).error, kResearchNeedsMediaKey);
  EXPECT_EQ(audit_details("image_studio.angles_researched"), "");

  // Nothing to search for: the step notes it and saves; the event says what
  // the task holds.
  set_keys(testing::kTextKey, testing::kMediaKey);
  const CommandAnswer researched = call("research_image_studio_angles", task_arg());
  ASSERT_TRUE(researched.ok) << researched.error;
  EXPECT_EQ(audit_details("image_studio.angles_researched"),
            R"({"error":"第 4 张改用侧面角度的真实照片","missingAngles":["back","side"],"sourceImages":1})"
            "\n");
  EXPECT_EQ(text_.request_count() + media_.request_count(), 0u);
}

TEST_F(StudioAsyncCommandsTest, PlanningCountsTheSharedImageServiceOnlyTogetherWithItsKey) {
  text_.on("POST", "/chat/completions", FakeAnswer::chat(R"({"items":[)"
                                                         R"({"kind":"main","index":1,"scene":"白色岩板台面，顶部柔光箱，商品下方柔和阴影","composition":"居中"},)"
                                                         R"({"kind":"sku","index":2,"scene":"浅灰背景，正上方柔光，商品居中摆正","composition":"居中"}]})"));
  set_keys(testing::kTextKey, "");
  lend_shared_service();
  ImageStudioTask task = imported_task(kTaskId);
  task.status = ImageStudioStatus::kPlanning;

  // With its key the shared service makes images: the planning model is asked.
  seed_task(task);
  CommandAnswer planned = call("plan_image_studio_task", task_arg());
  ASSERT_TRUE(planned.ok) << planned.error;
  EXPECT_EQ(planned.value.find("planNote")->as_string(),
            "由策划模型 fake-text 生成 2 张具体分镜（每张写明台面、道具、光线方向与色温）");
  EXPECT_EQ(text_.request_count(), 1u);

  // Without it the record alone counts for nothing: local composition, no model.
  std::filesystem::remove(paths_.shared_media_key_path);
  seed_task(task);
  planned = call("replan_image_studio_task", task_arg());
  ASSERT_TRUE(planned.ok) << planned.error;
  EXPECT_TRUE(planned.value.find("planNote")->as_string().starts_with("省钱模式")) << json::to_text(planned.value);
  EXPECT_EQ(text_.request_count(), 1u);
  EXPECT_EQ(media_.request_count(), 0u);
}

// The cloud's image service is screened where its key would leave: a name
// that now resolves to this machine is refused in words, by the planning and
// by every generation run alike. The status and the cost hint offered this
// service, so no step turns to the seller's own paid key or to local
// composition without saying so; the task stays as it was. The refusal is
// read once: the stored copy naming that host is forgotten with it, and the
// next step takes the seller's own route instead of the same refusal until
// the next cloud refresh.
TEST_F(StudioAsyncCommandsTest, ASharedServiceWhoseNameNowResolvesHereIsRefusedInWordsOnce) {
  text_.on("POST", "/chat/completions", FakeAnswer::chat(R"({"items":[]})"));
  set_keys(testing::kTextKey, testing::kMediaKey);
  ImageStudioTask task = imported_task(kTaskId);
  task.status = ImageStudioStatus::kPlanning;
  seed_task(task);
  const std::string before = task_row(kTaskId);

  for (std::string_view name : {"plan_image_studio_task", "replan_image_studio_task", "generate_image_studio_sample",
                                "generate_image_studio_set", "generate_image_studio_remaining"}) {
    SCOPED_TRACE(name);
    lend_shared_service("127.0.0.1");
    EXPECT_EQ(call(name, task_arg()).error, cloud_client::kSharedServiceHostRefused);
    EXPECT_FALSE(cloud_client::load_shared_image_service(opened_state()));
    EXPECT_FALSE(std::filesystem::exists(paths_.shared_media_key_path));
  }
  EXPECT_EQ(task_row(kTaskId), before);
  EXPECT_EQ(text_.request_count() + media_.request_count(), 0u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action LIKE 'image_studio.%'"), "0\n");

  const CommandAnswer next = call("plan_image_studio_task", task_arg());
  EXPECT_NE(next.error, cloud_client::kSharedServiceHostRefused);
  EXPECT_EQ(text_.request_count(), 1u);
}

// A lent service whose name does not resolve now: a plan sends nothing to
// it and is made for it all the same, while a generation run, whose key and
// photo would go there, is refused in words before anything changes.
TEST_F(StudioAsyncCommandsTest, ALentServiceWhoseNameDoesNotResolveStopsOnlyTheStepsThatCallIt) {
  text_.on("POST", "/chat/completions", FakeAnswer::chat(R"({"items":[)"
                                                         R"({"kind":"main","index":1,"scene":"白色岩板台面，顶部柔光箱，商品下方柔和阴影","composition":"居中"}]})"));
  set_keys(testing::kTextKey, "");
  // No pin for the name: the system resolver is asked, and `.invalid` never resolves.
  lend_shared_service("", "images.invalid");
  ImageStudioTask task = imported_task(kTaskId);
  task.status = ImageStudioStatus::kPlanning;
  seed_task(task);

  for (std::string_view name : {"plan_image_studio_task", "replan_image_studio_task"}) {
    SCOPED_TRACE(name);
    const CommandAnswer planned = call(name, task_arg());
    ASSERT_TRUE(planned.ok) << planned.error;
    // Planned for the lent service, not for local composition.
    EXPECT_FALSE(planned.value.find("planNote")->as_string().starts_with("省钱模式")) << json::to_text(planned.value);
  }
  EXPECT_EQ(text_.request_count(), 2u);
  ASSERT_TRUE(cloud_client::load_shared_image_service(opened_state()));

  const std::string before = task_row(kTaskId);
  for (std::string_view name : {"generate_image_studio_sample", "generate_image_studio_set"}) {
    SCOPED_TRACE(name);
    const CommandAnswer refused = call(name, task_arg());
    EXPECT_TRUE(refused.error.starts_with(cloud_client::kSharedServiceLookupFailedPrefix)) << refused.error;
  }
  EXPECT_EQ(task_row(kTaskId), before);
  EXPECT_EQ(media_.request_count(), 0u);
  EXPECT_TRUE(cloud_client::load_shared_image_service(opened_state()));
}

// The addresses the step's screen checked for the lent service's name are
// the ones its image and vision calls connect to: the generation context
// carries them, so no call looks the name up again and meets another answer.
TEST_F(StudioAsyncCommandsTest, TheStepsCallsConnectToTheAddressItsScreenChecked) {
  lend_shared_service();
  const ServiceConfig config(lumora::testing::with_shared_service_pins(), TestOverrides::kHonoured);
  const ScopedServiceConfigOverride scoped(config);
  const std::array<Gathered, 1> gathered = {Gathered::kSharedService};
  auto inputs = gather_studio_job_inputs(opened_state(), std::string(kTaskId), gathered);
  ASSERT_TRUE(inputs) << inputs.error();
  const net::PinnedHost screened{"images.example.com", {std::string(lumora::testing::kPinnedPublicAddress)}};
  ASSERT_TRUE(inputs->shared);
  EXPECT_EQ(inputs->shared->pinned_host, screened);
  const StudioImageContext context = generation_context(ai_model_center::Settings{}, *inputs);
  EXPECT_EQ(context.base_url, "https://images.example.com/v1");
  EXPECT_EQ(context.pinned_host, screened);
}

// The planner is the text model that answers buyers: the model centre's
// tested model, with its own key, while the settings row says rules.
TEST_F(StudioAsyncCommandsTest, PlanningAsksTheModelCentresTestedTextModel) {
  text_.on("POST", "/chat/completions", FakeAnswer::chat(R"({"items":[)"
                                                         R"({"kind":"main","index":1,"scene":"白色岩板台面，顶部柔光箱，商品下方柔和阴影","composition":"居中"},)"
                                                         R"({"kind":"sku","index":2,"scene":"浅灰背景，正上方柔光，商品居中摆正","composition":"居中"}]})"));
  set_keys("", "");
  exec("UPDATE settings SET ai_provider = 'rules' WHERE id = 1");
  exec("INSERT INTO ai_provider_profiles (id, display_name, protocol, base_url, description, created_at, updated_at) "
       "VALUES ('own-text', '自有服务', 'openai_compatible', '" +
       text_.base_url() + "', '" +
       ai_model_center::build_provider_description("", AiProviderKind::kDirect, std::nullopt) +
       "', 'x', 'x');"
       "INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, capabilities_json, health_state, "
       "created_at, updated_at) VALUES ('model-route', 'own-text', 'route-text', '客服模型', "
       "'{\"modelType\":\"text\",\"capabilities\":[\"text\"],\"callScopes\":[\"customer_reply\"]}', "
       "'healthy', 'x', 'x')");
  ASSERT_TRUE(ai_model_center::update_model_keys(opened_state(), [](ai_model_center::ModelKeyContainer& keys) -> Status {
    keys["ai-provider:own-text"] = "route-text-key";
    return {};
  }));
  lend_shared_service();
  ImageStudioTask task = imported_task(kTaskId);
  task.status = ImageStudioStatus::kPlanning;
  seed_task(task);

  CommandAnswer planned = call("plan_image_studio_task", task_arg());
  ASSERT_TRUE(planned.ok) << planned.error;
  EXPECT_EQ(planned.value.find("planNote")->as_string(),
            "由策划模型 route-text 生成 2 张具体分镜（每张写明台面、道具、光线方向与色温）");
  ASSERT_EQ(text_.request_count(), 1u);
  EXPECT_EQ(text_.last_request().header("Authorization"), "Bearer route-text-key");
}

TEST_F(StudioAsyncCommandsTest, ABrokenKeyLockAnswersTheTextOfTheFirstKeyACommandReads) {
  seed_task(imported_task(kTaskId));
  command::AppState& state = opened_state();
  auto broken = state.api_keys().run("broken", [](command::ApiKeys&, command::SectionControl& control) -> Status {
    control.abandon();
    return {};
  });
  ASSERT_FALSE(broken);
  command::CommandContext context(state.paths(), &state, nullptr);
  using Command = Result<command::RawJson> (*)(command::CommandContext&, std::string);
  const std::vector<std::pair<Command, std::string_view>> cases = {
      {&analyze_image_studio_task_command, command::kMediaKeyLockBroken},
      {&plan_image_studio_task_command, command::kModelKeyLockBroken},
      {&replan_image_studio_task_command, command::kModelKeyLockBroken},
      {&research_image_studio_angles_command, command::kMediaKeyLockBroken},
  };
  const std::string before = task_row(kTaskId);
  for (const auto& [run, error] : cases) {
    auto answer = run(context, std::string(kTaskId));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
  }
  EXPECT_EQ(task_row(kTaskId), before);
  EXPECT_EQ(text_.request_count() + media_.request_count(), 0u);
}

TEST_F(StudioAsyncCommandsTest, ResearchWithoutAUsableMediaKeyIsRefusedBeforeTheDatabaseOpens) {
  // A database path that no connection can open.
  platform::AppPaths paths = paths_;
  paths.database_path = outside_.path() / "a-folder-not-a-database";
  std::filesystem::create_directories(paths.database_path);
  struct Case {
    std::optional<std::string> media_key;
    bool refused_for_the_key;
  };
  const std::vector<Case> cases = {{std::nullopt, true}, {" \u3000 ", true}, {"media-key", false}};
  for (const Case& c : cases) {
    command::AppState state(paths, platform::make_user_secret_protector(paths),
                            command::ApiKeys{.model_key = "text-key", .media_key = c.media_key});
    command::CommandContext context(state.paths(), &state, nullptr);
    auto answer = research_image_studio_angles_command(context, std::string(kTaskId));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error() == kResearchNeedsMediaKey, c.refused_for_the_key) << answer.error();
  }
}

Result<command::RawJson> throwing_studio_command(command::CommandContext& context, std::string task_id) {
  StudioJobInputs inputs = LUMORA_TRY(gather_studio_job_inputs(context.state(), std::move(task_id), {}));
  return run_studio_job(inputs, StudioStepAudit{"image_studio.thrown", {}},
                        [](db::DbConnection&, const StudioJobInputs&, StudioStepAudit&) -> Result<ImageStudioTask> {
    throw std::runtime_error("the job broke");
  });
}

TEST_F(StudioAsyncCommandsTest, AJobThatThrowsIsAnsweredAndTheNextCallRuns) {
  std::vector<command::CommandEntry> table = {
      command::entry("throwing_studio_job", command::CommandMode::kAsyncPool, &throwing_studio_command,
                     command::arg<std::string>("taskId")),
  };
  for (const command::CommandEntry& spec : app::command_table()) {
    if (spec.name == "plan_image_studio_task") table.push_back(spec);
  }
  command::AppState& state = opened_state();
  app::CommandDispatcher dispatcher(table, state.paths(), &state);

  const command::CommandAnswer thrown =
      dispatcher.invoke_and_wait("throwing_studio_job", *json::parse(task_arg()));
  EXPECT_FALSE(thrown.ok);
  EXPECT_TRUE(thrown.body.starts_with("\"task ")) << thrown.body;
  EXPECT_TRUE(thrown.body.ends_with(R"( panicked with message \"the job broke\"")")) << thrown.body;

  const command::CommandAnswer next = dispatcher.invoke_and_wait("plan_image_studio_task", *json::parse(task_arg()));
  EXPECT_FALSE(next.ok);
  EXPECT_EQ(next.body, R"("商品图片任务不存在")");
}

}  // namespace
}  // namespace lumora::image_studio
