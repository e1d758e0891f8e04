// The task's steps through lumora-invoke on a real home: every step against
// every status with its exact refusals, the changes of confirming facts and
// the sample, and steps refused while another holder has the task.
#include "image_studio/studio_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "image_studio/studio_task_guard.h"
#include "command/app_state.h"
#include "fakes/fake_openai_server.h"
#include "platform/user_secret.h"
#include "stores/invoked_home.h"
#include "support/run_process.h"
#include "support/stopped_invoke.h"
#include "imaging/image_library.h"
#include "support/detailed_picture.h"
#include "support/file_probe.h"
#include "support/png_bytes.h"
#include "support/temp_dir.h"

namespace lumora::image_studio {
namespace {

constexpr const char* kStatuses[] = {"IMPORTED",      "ANALYZING",        "FACTS_REVIEW", "PLANNING",
                                     "SAMPLE_GENERATING", "SAMPLE_REVIEW", "BATCH_GENERATING", "COMPLETED",
                                     "BLOCKED",       "FAILED"};

constexpr std::string_view kPlanItem =
    R"({"index":1,"kind":"main","purpose":"主图","scene":"白底","composition":"居中","visualFocus":"整机",)"
    R"("headline":"静音","supportingCopy":"安静办公","aspectRatio":"1:1","status":"GENERATED"})";

class StudioLifecycleTest : public stores::InvokedHome {
 protected:
  void SetUp() override {
    stores::InvokedHome::SetUp();
    exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
  }

  static std::string task_arg(std::string_view task_id) {
    return json::to_text(json::Value::object({{"taskId", json::Value(task_id)}}));
  }

  static std::string facts_arg(std::string_view task_id, std::string_view facts) {
    return fmt::format(R"({{"input":{{"taskId":"{}","facts":{}}}}})", task_id, facts);
  }

  // A task in `status` with one plan item and a sample on disk: a copy,
  // under a new id, of one task the command created from a photo (name and
  // brand, so pre-filled facts).
  std::string seeded_task(std::string_view status) {
    if (template_id_.empty()) {
      testing::write_bytes(photo_path(), testing::png_declaring(96, 96));
      const json::Value task = invoke(
          "create_image_studio_task",
          json::to_text(json::Value::object(
              {{"input", json::Value::object({{"storeId", json::Value("")},
                                               {"productName", json::Value("鼠标")},
                                               {"knownBrand", json::Value("罗技")},
                                               {"sourceImagePath", json::Value(photo_path().string())}})}})));
      template_id_ = task.find("id")->as_string();
      exec("CREATE TEMP TABLE seed AS SELECT * FROM image_studio_tasks WHERE 0");
    }
    const std::string id = fmt::format("image-studio-{:032x}", ++seeded_);
    exec(fmt::format("DELETE FROM seed; INSERT INTO seed SELECT * FROM image_studio_tasks WHERE id = '{}';"
                     "UPDATE seed SET id = '{}'; INSERT INTO image_studio_tasks SELECT * FROM seed",
                     template_id_, id));
    exec(fmt::format(R"(UPDATE image_studio_tasks SET status = '{}', plan_json = '[{}]',)"
                     R"( sample_asset_json = '{{"kind":"main","index":1,"assetRef":null,"outputPath":"/s/1.png",)"
                     R"("quality":"本地合成","error":null}}', error = 'earlier' WHERE id = '{}')",
                     status, kPlanItem, id));
    return id;
  }

  std::filesystem::path photo_path() const { return outside_.path() / "front.png"; }

  std::string stored(std::string_view id, std::string_view column) {
    return rows(fmt::format("SELECT {} FROM image_studio_tasks WHERE id = ?1", column), {std::string(id)});
  }

  // The step's outcome: the status it left, or its error text.
  std::string outcome(std::string_view command, std::string_view arguments) {
    auto result = run(command, arguments);
    if (result.exit_code != 0) {
      if (result.err.ends_with('\n')) result.err.pop_back();
      return result.err;
    }
    auto answer = json::parse(result.out);
    return answer && answer->find("status") != nullptr ? "-> " + answer->find("status")->as_string() : result.out;
  }

  testing::TempDir outside_;
  std::string template_id_;
  int seeded_ = 0;
};

struct StepRow {
  const char* step;
  // The outcome for each status, in the order of kStatuses.
  std::vector<std::string> outcomes;
};

TEST_F(StudioLifecycleTest, EveryStepAgainstEveryStatus) {
  const std::string facts = "当前状态不能确认商品资料";
  const std::string sample = "当前没有待确认的首图样片";
  const std::string analysis = "当前状态不能重新分析";
  const std::string plan = "请先确认商品资料，再生成套图计划";
  const std::string replan = "请先确认商品资料，再重新策划整套图";
  const std::string link = "请先粘贴图片链接";
  // No key is configured: analysis ends BLOCKED, planning uses local rules.
  const StepRow table[] = {
      {"analyze_image_studio_task",
       {"-> BLOCKED", "-> BLOCKED", analysis, analysis, analysis, analysis, analysis, analysis, analysis, analysis}},
      {"plan_image_studio_task",
       {plan, plan, plan, "-> PLANNING", plan, plan, plan, plan, plan, plan}},
      {"replan_image_studio_task",
       {replan, replan, "-> PLANNING", "-> PLANNING", "-> PLANNING", "-> PLANNING", "-> PLANNING", "-> PLANNING",
        "-> PLANNING", "-> PLANNING"}},
      // Any status reaches the step's own checks.
      {"add_image_studio_reference_url", {link, link, link, link, link, link, link, link, link, link}},
      {"confirm_image_studio_facts",
       {"-> PLANNING", "-> PLANNING", "-> PLANNING", facts, facts, facts, facts, facts, facts, facts}},
      {"confirm_image_studio_sample",
       {sample, sample, sample, sample, sample, "-> BATCH_GENERATING", sample, sample, sample, sample}},
  };
  for (const StepRow& row : table) {
    for (std::size_t index = 0; index < std::size(kStatuses); ++index) {
      SCOPED_TRACE(fmt::format("{} on {}", row.step, kStatuses[index]));
      const std::string id = seeded_task(kStatuses[index]);
      // A running status that no run holds is an interrupted run, which
      // every opening of the home turns into BLOCKED with its reason; the
      // step then meets the task as the opening left it.
      const auto opened = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
      ASSERT_EQ(opened.exit_code, 0) << opened.err;
      const std::string before = stored(id, "*");
      const std::string step = row.step;
      std::string arguments = task_arg(id);
      if (step == "confirm_image_studio_facts") {
        arguments = facts_arg(id, R"({"productName":"鼠标","category":"外设","brand":"罗技","model":"","material":"",)"
                                  R"("function":"","usage":"","sellingPoints":[],"dimensions":null,"unknownFacts":[],)"
                                  R"("confidence":0.9})");
      } else if (step == "add_image_studio_reference_url") {
        arguments = fmt::format(R"({{"taskId":"{}","url":" \u3000","angle":"side"}})", id);
      }
      EXPECT_EQ(outcome(row.step, arguments), row.outcomes[index]);
      if (!row.outcomes[index].starts_with("->")) {
        EXPECT_EQ(stored(id, "*"), before);
      }
    }
  }
  // A task nobody has.
  for (const char* step : {"confirm_image_studio_sample", "analyze_image_studio_task", "plan_image_studio_task",
                           "replan_image_studio_task", "delete_image_studio_task"}) {
    SCOPED_TRACE(step);
    const std::string expected = std::string_view(step) == "delete_image_studio_task" ? "null\n" : "商品图片任务不存在";
    EXPECT_EQ(outcome(step, task_arg("image-studio-none")), expected);
  }
  EXPECT_EQ(outcome("confirm_image_studio_facts",
                    facts_arg("image-studio-none",
                              R"(["鼠标","外设","","","","","",[],null,[],0.5])")),
            "商品图片任务不存在");
}

TEST_F(StudioLifecycleTest, PlanningStepsWithoutFactsAreRefused) {
  const std::string planning = seeded_task("PLANNING");
  const std::string reviewed = seeded_task("FACTS_REVIEW");
  exec("UPDATE image_studio_tasks SET facts_json = 'null'");
  const std::string before = stored(planning, "*") + stored(reviewed, "*");
  EXPECT_EQ(outcome("plan_image_studio_task", task_arg(planning)), "商品资料尚未确认");
  EXPECT_EQ(outcome("replan_image_studio_task", task_arg(reviewed)), "商品资料尚未确认，无法重新策划");
  EXPECT_EQ(stored(planning, "*") + stored(reviewed, "*"), before);
}

TEST_F(StudioLifecycleTest, ConfirmingFactsKeepsOnlyOpenNamesAndRefreshesKnowledge) {
  const json::Value created = invoke(
      "create_image_studio_task",
      R"({"input":{"storeId":"","productName":"旧名","sourceImagePath":"/photos/front.png"}})");
  const std::string id = created.find("id")->as_string();
  exec(fmt::format("UPDATE image_studio_tasks SET error = 'earlier', plan_json = '[{}]' WHERE id = '{}'", kPlanItem,
                   id));

  const json::Value task = invoke(
      "confirm_image_studio_facts",
      facts_arg(id, R"({"productName":" 罗技 M330\u3000","category":"鼠标","brand":"罗技","model":"","material":"",)"
                    R"("function":"静音","usage":"办公","sellingPoints":["静音"],"dimensions":null,)"
                    R"("unknownFacts":["brand","price","model","material"],"confidence":0.9})"));
  EXPECT_EQ(task.find("status")->as_string(), "PLANNING");
  EXPECT_EQ(task.find("productName")->as_string(), "罗技 M330");
  EXPECT_EQ(json::to_text(*task.find("facts")->find("unknownFacts")), R"(["model","material"])");
  EXPECT_EQ(task.find("facts")->find("productName")->as_string(), " 罗技 M330\u3000");
  EXPECT_TRUE(task.find("error")->is_null());
  // The plan is the planning step's, untouched here.
  EXPECT_EQ(task.find("plan")->as_array().size(), 1u);
  const json::Value& knowledge = *task.find("knowledge");
  ASSERT_EQ(knowledge.find("materials")->as_array().size(), 1u);
  EXPECT_EQ(knowledge.find("materials")->as_array()[0].find("localPath")->as_string(), "/photos/front.png");
  EXPECT_NE(knowledge.find("fieldSources")->find("brand"), nullptr);
  EXPECT_EQ(knowledge.find("fieldSources")->find("model"), nullptr);

  EXPECT_EQ(stored(id, "status || '|' || product_name"), "PLANNING|罗技 M330\n");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'image_studio.facts_confirmed'"),
            R"({"status":"PLANNING"})" "\n");
}

TEST_F(StudioLifecycleTest, ConfirmingTheSampleChecksItAndMarksItConfirmed) {
  const std::string id = seeded_task("SAMPLE_REVIEW");
  const json::Value task = invoke("confirm_image_studio_sample", task_arg(id));
  EXPECT_EQ(task.find("status")->as_string(), "BATCH_GENERATING");
  EXPECT_TRUE(task.find("sampleConfirmed")->as_bool());
  EXPECT_TRUE(task.find("sampleAsset")->find("confirmed")->as_bool());
  EXPECT_EQ(task.find("sampleAsset")->find("quality")->as_string(), "本地合成；已由人工确认");
  EXPECT_TRUE(task.find("error")->is_null());
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'image_studio.sample_confirmed'"),
            R"({"status":"BATCH_GENERATING"})" "\n");
  // The first confirmation moved the task on.
  EXPECT_EQ(outcome("confirm_image_studio_sample", task_arg(id)), "当前没有待确认的首图样片");

  struct SampleCase {
    const char* sample_json;
    const char* outcome;
  };
  const SampleCase cases[] = {
      {"null", "首图样片尚未生成"},
      {R"({"kind":"main","index":1,"assetRef":"asset://x","outputPath":null,"quality":null,"error":null})",
       "首图样片没有真实文件，不能确认"},
      {R"({"kind":"main","index":1,"assetRef":null,"outputPath":"/gone.png","quality":null,"error":null})",
       "-> BATCH_GENERATING"},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.sample_json);
    const std::string other = seeded_task("SAMPLE_REVIEW");
    exec(fmt::format("UPDATE image_studio_tasks SET sample_asset_json = '{}' WHERE id = '{}'", c.sample_json, other));
    EXPECT_EQ(outcome("confirm_image_studio_sample", task_arg(other)), c.outcome);
  }
  // A sample without quality keeps none (only its file's path was checked).
  EXPECT_EQ(rows("SELECT json_extract(sample_asset_json, '$.quality') IS NULL FROM image_studio_tasks "
                 "WHERE sample_asset_json LIKE '%/gone.png%'"),
            "1\n");
}

TEST_F(StudioLifecycleTest, StepsOnATaskAnotherProcessHoldsAreRefusedAndChangeNothing) {
  const std::string id = seeded_task("FACTS_REVIEW");
  const std::string before = stored(id, "*");
  {
    // This test process stands for a running job of another process.
    auto guard = StudioTaskGuard::take(paths_.local_data_dir, id);
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_EQ(outcome("confirm_image_studio_facts",
                      facts_arg(id, R"(["鼠标","外设","","","","","",[],null,[],0.5])")),
              "商品图片任务正在处理中，请稍后再试");
    EXPECT_EQ(outcome("delete_image_studio_task", task_arg(id)), "商品图片任务正在处理中，请稍后再试");
    EXPECT_EQ(stored(id, "*"), before);
  }
  EXPECT_EQ(outcome("confirm_image_studio_facts", facts_arg(id, R"(["鼠标","外设","","","","","",[],null,[],0.5])")),
            "-> PLANNING");
}

TEST_F(StudioLifecycleTest, ConfirmingFactsWhileAnotherProcessPlansIsRefusedAndThePlanStands) {
  // A slow planning model keeps the plan step (in its own lumora-invoke
  // process) on the task while the seller confirms the facts.
  testing::FakeOpenAiServer text_model;
  text_model.on("POST", "/chat/completions",
                testing::FakeAnswer::chat("这不是计划").delayed(std::chrono::milliseconds(2500)));
  exec(fmt::format("UPDATE settings SET ai_provider = 'openai_compatible', ai_base_url = '{}', "
                   "ai_model = 'plan-model', image_model = 'Qwen/Qwen-Image-Edit-2509' WHERE id = 1",
                   text_model.base_url()));
  {
    command::AppState state(paths_, platform::make_user_secret_protector(paths_), command::ApiKeys{});
    ASSERT_TRUE(command::apply_key_change(state, command::ApiKeyKind::kModel, {.new_key = "sk-text"}));
    ASSERT_TRUE(command::save_media_api_key(state, "sk-media"));
  }
  const std::string id = seeded_task("PLANNING");
  const std::string facts_before = stored(id, "facts_json");

  auto planning = std::async(std::launch::async, [&] { return outcome("plan_image_studio_task", task_arg(id)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text_model.in_flight() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(text_model.in_flight(), 1u);
  EXPECT_EQ(outcome("confirm_image_studio_facts", facts_arg(id, R"(["新名","外设","","","","","",[],null,[],0.9])")),
            "商品图片任务正在处理中，请稍后再试");
  EXPECT_EQ(outcome("replan_image_studio_task", task_arg(id)), "商品图片任务正在处理中，请稍后再试");

  EXPECT_EQ(planning.get(), "-> PLANNING");
  EXPECT_EQ(text_model.requests().size(), 1u);
  EXPECT_EQ(stored(id, "facts_json"), facts_before);
  EXPECT_NE(stored(id, "json_array_length(plan_json) > 1"), "0\n");
  EXPECT_NE(stored(id, "plan_note"), "NULL\n");
}

TEST_F(StudioLifecycleTest, AnalysisRefusesAPhotoPathThatIsNoPictureBeforeAnyModelIsAsked) {
  testing::FakeOpenAiServer text_model;
  testing::FakeOpenAiServer media_service;
  exec(fmt::format("UPDATE settings SET ai_base_url = '{}', media_base_url = '{}' WHERE id = 1",
                   text_model.base_url(), media_service.base_url()));
  {
    command::AppState state(paths_, platform::make_user_secret_protector(paths_), command::ApiKeys{});
    ASSERT_TRUE(command::apply_key_change(state, command::ApiKeyKind::kModel, {.new_key = "sk-text"}));
    ASSERT_TRUE(command::save_media_api_key(state, "sk-media"));
  }
  testing::write_bytes(outside_.path() / "notes.png", "这是一段文字，不是图片");
  testing::write_bytes(outside_.path() / "notes.txt", "这是一段文字，不是图片");
  std::filesystem::create_directories(outside_.path() / "folder.png");
  struct PhotoCase {
    const char* name;
    const char* refusal;
  };
  const PhotoCase cases[] = {
      {"notes.png", "图片文件内容不是有效的 JPEG、PNG 或 WebP"},
      {"notes.txt", "只支持 JPEG、PNG 或 WebP 图片"},
      {"folder.png", "图片来源必须是普通文件"},
  };
  for (const PhotoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (outside_.path() / c.name).string();
    const json::Value task = invoke(
        "create_image_studio_task",
        json::to_text(json::Value::object({{"input", json::Value::object({{"storeId", json::Value("")},
                                                                           {"productName", json::Value("")},
                                                                           {"sourceImagePath", json::Value(path)}})}})));
    const std::string id = task.find("id")->as_string();
    // The record keeps the path as sent.
    EXPECT_EQ(task.find("sourceImagePath")->as_string(), path);
    const std::string before = stored(id, "*");
    EXPECT_EQ(outcome("analyze_image_studio_task", task_arg(id)), c.refusal);
    EXPECT_EQ(stored(id, "*"), before);
  }
  EXPECT_TRUE(text_model.requests().empty());
  EXPECT_TRUE(media_service.requests().empty());
}

// A creation killed once its photo copy is in the task's folder, before the
// task is stored, leaves no folder of copies that no task names: the next
// opening takes it away, and leaves the folders of the tasks stored.
TEST_F(StudioLifecycleTest, ACreationKilledAfterItsPhotoCopyLeavesNoFolderNoTaskNames) {
  // Large enough that checking the copy, after it lands, takes a while.
  auto png = imaging::encode_png(testing::detailed_picture(2000, 2000, 1));
  ASSERT_TRUE(png) << png.error();
  testing::write_bytes(photo_path(), *png);
  const std::string arguments = json::to_text(json::Value::object(
      {{"input", json::Value::object({{"storeId", json::Value("")},
                                      {"productName", json::Value("鼠标")},
                                      {"sourceImagePath", json::Value(photo_path().string())}})}}));
  const std::filesystem::path folders = paths_.listing_assets_dir() / "references" / "image-studio";
  const auto folder_names = [&] {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folders, error)) {
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  };
  const std::string stored_id = invoke("create_image_studio_task", arguments).find("id")->as_string();

  int killed_unstored = 0;
  // Three rounds, and more (up to eight) while none has yet been killed
  // before its task was stored: on a loaded machine the kill can land late.
  for (int round = 0; round < 8 && (round < 3 || killed_unstored == 0); ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> before = folder_names();
    const std::filesystem::path overrides = home_.path() / "no-overrides.json";
    testing::write_bytes(overrides, "{}");
    // Each round's copy is told apart from the stored task's by the folder
    // it appears in.
    const auto new_copy_landed = [&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : folder_names()) {
          if (std::ranges::find(before, name) != before.end()) continue;
          std::error_code error;
          for (const auto& entry : std::filesystem::directory_iterator(folders / name, error)) {
            if (entry.path().extension() == ".png" && !entry.path().filename().string().starts_with(".")) {
              return true;
            }
          }
        }
        std::this_thread::yield();
      }
      return false;
    };
    const auto ended = testing::kill_invoke_when(home_.path(), "create_image_studio_task", arguments, overrides,
                                                 new_copy_landed);
    ASSERT_TRUE(ended.started);
    const std::string tasks_after_kill = rows("SELECT id FROM image_studio_tasks ORDER BY id");
    if (ended.killed && tasks_after_kill == stored_id + "\n") ++killed_unstored;
    auto opened = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;

    std::string folders_left;
    for (const std::string& name : folder_names()) folders_left += name + "\n";
    EXPECT_EQ(folders_left, rows("SELECT id FROM image_studio_tasks ORDER BY id"));
    EXPECT_EQ(rows("SELECT kind, item_id FROM store_purge_files"), "");
  }
  // The rounds did reach the window the test is about.
  EXPECT_GT(killed_unstored, 0);
}

}  // namespace
}  // namespace lumora::image_studio
