// The task's steps through lumora-invoke on a real home: every step against
// every status with its exact refusals, the changes of confirming facts and
// the sample, and steps refused while another holder has the task.
#include "image_studio/studio_lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "image_studio/studio_task_guard.h"
#include "stores/invoked_home.h"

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

  // A task created by the command (name, brand and so pre-filled facts),
  // then set by hand to `status` with one plan item and a sample on disk.
  std::string seeded_task(std::string_view status) {
    const json::Value task = invoke("create_image_studio_task",
                                    R"({"input":{"storeId":"","productName":"鼠标","knownBrand":"罗技"}})");
    const std::string id = task.find("id")->as_string();
    exec(fmt::format(R"(UPDATE image_studio_tasks SET status = '{}', plan_json = '[{}]',)"
                     R"( sample_asset_json = '{{"kind":"main","index":1,"assetRef":null,"outputPath":"/s/1.png",)"
                     R"("quality":"本地合成","error":null}}', error = 'earlier' WHERE id = '{}')",
                     status, kPlanItem, id));
    return id;
  }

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
};

struct StepRow {
  const char* step;
  // The outcome for each status, in the order of kStatuses.
  std::vector<std::string> outcomes;
};

TEST_F(StudioLifecycleTest, EveryStepAgainstEveryStatus) {
  const std::string facts = "当前状态不能确认商品资料";
  const std::string sample = "当前没有待确认的首图样片";
  const StepRow table[] = {
      {"confirm_image_studio_facts",
       {"-> PLANNING", "-> PLANNING", "-> PLANNING", facts, facts, facts, facts, facts, facts, facts}},
      {"confirm_image_studio_sample",
       {sample, sample, sample, sample, sample, "-> BATCH_GENERATING", sample, sample, sample, sample}},
  };
  for (const StepRow& row : table) {
    for (std::size_t index = 0; index < std::size(kStatuses); ++index) {
      SCOPED_TRACE(fmt::format("{} on {}", row.step, kStatuses[index]));
      const std::string id = seeded_task(kStatuses[index]);
      const std::string before = stored(id, "*");
      const std::string step = row.step;
      const std::string arguments =
          step == "confirm_image_studio_facts"
              ? facts_arg(id, R"({"productName":"鼠标","category":"外设","brand":"罗技","model":"","material":"",)"
                              R"("function":"","usage":"","sellingPoints":[],"dimensions":null,"unknownFacts":[],)"
                              R"("confidence":0.9})")
              : task_arg(id);
      EXPECT_EQ(outcome(row.step, arguments), row.outcomes[index]);
      if (!row.outcomes[index].starts_with("->")) EXPECT_EQ(stored(id, "*"), before);
    }
  }
  // A task nobody has.
  EXPECT_EQ(outcome("confirm_image_studio_sample", task_arg("image-studio-none")), "商品图片任务不存在");
  EXPECT_EQ(outcome("confirm_image_studio_facts",
                    facts_arg("image-studio-none",
                              R"(["鼠标","外设","","","","","",[],null,[],0.5])")),
            "商品图片任务不存在");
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

}  // namespace
}  // namespace lumora::image_studio
