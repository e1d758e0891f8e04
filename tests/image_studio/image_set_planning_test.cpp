// The planning and replanning steps as the front end runs them, through
// lumora-invoke on a real home with a fake text model: which plan and note a
// route and a model answer give, what the audit event says, what a refused
// or interrupted step leaves in the row.
#include "image_studio/image_set_planning.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"
#include "studio_home.h"

namespace lumora::image_studio {
namespace {

using testing::CommandAnswer;
using testing::FakeAnswer;

constexpr std::string_view kTaskId = "image-studio-0000000000000000000000000000000a";

// Starts out as GENERATED so that a replan's reset shows: the last test expects this one item back
// as PLANNED.
ImageStudioPlanItem generated_item() {
  ImageStudioPlanItem item;
  item.index = 1;
  item.kind = "main";
  item.status = "GENERATED";
  return item;
}

// Two usable items: a main image at 45 degrees and a close-up.
constexpr std::string_view kTwoItems =
    R"({"items":[{"kind":"main","index":1,"scene":"白色岩板台面，顶部柔光箱，商品下方柔和阴影","composition":"居中",)"
    R"("goal":"主图","headline":"12小时保温","required_angle":"45度"},)"
    R"({"kind":"detail","index":2,"scene":"浅灰桌垫上，侧光打出杯盖纹理，背景虚化","composition":"特写杯盖",)"
    R"("required_angle":"detail"}]})";
// The second item's scene is a single word with no surface, props or light, so one usable item is
// left, too few for a plan.
constexpr std::string_view kOneItem =
    R"({"items":[{"kind":"main","index":1,"scene":"白色岩板台面，顶部柔光箱，商品下方柔和阴影","composition":"居中"},)"
    R"({"kind":"main","index":2,"scene":"氛围","composition":"居中"}]})";

class ImageSetPlanningTest : public testing::StudioHome {
 protected:
  // Meets both conditions of the plan step, PLANNING status and confirmed facts. Tests of a
  // refusal take away one of the two and keep the other.
  static ImageStudioTask planning_task() {
    ImageStudioTask task = imported_task(kTaskId);
    task.status = ImageStudioStatus::kPlanning;
    task.facts = cup_facts();
    return task;
  }

  static std::string task_arg(std::string_view id = kTaskId) {
    return json::to_text(json::Value::object({{"taskId", json::Value(id)}}));
  }

  // Gives one detail_json line per event, oldest first, with a newline after each; no event gives
  // an empty string, which is how tests show that nothing was logged.
  std::string audit_details(std::string_view action, std::string_view id = kTaskId) {
    return rows("SELECT detail_json FROM audit_events WHERE action = ?1 AND entity_id = ?2 ORDER BY id",
                {action, id});
  }

  // Strings come back bare and other values as JSON text, so JSON null reads "null" and false
  // reads "false". A missing key gets its own marker and cannot pass for null.
  static std::string text_of(const json::Value& task, std::string_view key) {
    const json::Value* member = task.find(key);
    if (member == nullptr) return "<missing>";
    return member->is_string() ? member->as_string() : json::to_text(*member);
  }
};

TEST_F(ImageSetPlanningTest, TheRouteAndTheModelsAnswerDecideThePlanAndItsNote) {
  struct Case {
    std::string name;
    bool media_key;                     // without it no image model is reachable: local composition
    std::optional<FakeAnswer> answer;   // of the text model
    std::string note;                   // exact
    std::size_t plan_count;
    std::size_t model_requests;
  };
  // By local rules this task gets 11 items. Economy mode keeps 7 of them, which is where the
  // note's 11 - 7 = 4 comes from; both fallbacks use the full 11. Their notes differ: too few
  // usable items reads as an incomplete answer, no items at all as a model that is unavailable.
  const std::vector<Case> cases = {
      {"local composition plans in economy mode and asks no model", false, FakeAnswer::chat(kTwoItems),
       "省钱模式下这套图是 7 张（没有排重复机位）：本地合成路线只能围绕你的实拍角度做图，多出来的 4 "
       "张如果照排只会是同一张白底图的重复。要补 45 度、侧面、背面、顶部等多角度，请在 AI "
       "服务里切换到参考图编辑模型（效果优先）。（本地规则分镜 7 张，省钱模式下不调用策划模型，避免排出手上做不到的机位）",
       7, 0},
      {"a usable answer is the plan", true, FakeAnswer::chat(kTwoItems),
       "由策划模型 fake-text 生成 2 张具体分镜（每张写明台面、道具、光线方向与色温）", 2, 1},
      {"one usable item falls back", true, FakeAnswer::chat(kOneItem),
       "策划模型返回的分镜不完整（策划模型返回的有效分镜不足），已回退本地规则分镜：11 张", 11, 1},
      {"an answer without items falls back", true, FakeAnswer::chat(R"({"plan":[]})"),
       "策划模型暂不可用（商品套图策划没有返回任何分镜），已回退本地规则分镜：11 张", 11, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the request count and the answer left by the case before, so model_requests holds for
    // one case alone.
    text_.reset();
    if (c.answer) text_.on("POST", "/chat/completions", *c.answer);
    // The text key is set in every case, so the missing media key alone selects the economy route.
    set_keys(testing::kTextKey, c.media_key ? testing::kMediaKey : "");
    seed_task(planning_task());

    const CommandAnswer planned = call("plan_image_studio_task", task_arg());
    ASSERT_TRUE(planned.ok) << planned.error;
    EXPECT_EQ(text_of(planned.value, "planNote"), c.note);
    EXPECT_EQ(planned.value.find("plan")->size(), c.plan_count);
    EXPECT_EQ(text_of(planned.value, "status"), "PLANNING");
    EXPECT_EQ(text_.request_count(), c.model_requests);
    EXPECT_EQ(media_.request_count(), 0u);
    // The answer is the row as saved, and the event describes it exactly.
    const std::optional<ImageStudioTask> stored = read_task(kTaskId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(planned.value, *json::parse(image_studio_task_text(*stored)));
    const std::string detail =
        json::to_text(json::Value::object({{"planCount", json::Value(c.plan_count)},
                                           {"planNote", json::Value(c.note)},
                                           {"status", json::Value("PLANNING")}}));
    // The cases share one home and one task id, so events pile up across the loop; the end of the
    // text is the event of the current case.
    EXPECT_TRUE(audit_details("image_studio.planned").ends_with(detail + "\n")) << audit_details("image_studio.planned");
  }
}

TEST_F(ImageSetPlanningTest, AFailingModelIsNamedInTheNoteAndTheLocalPlanIsUsed) {
  text_.on("POST", "/chat/completions", FakeAnswer::error(500, "upstream down"));
  seed_task(planning_task());
  const CommandAnswer planned = call("plan_image_studio_task", task_arg());
  ASSERT_TRUE(planned.ok) << planned.error;
  const std::string note = text_of(planned.value, "planNote");
  // The text inside the brackets is the failure's own wording and is left open. Eleven items, not
  // the seven of economy mode, show that the full local plan was taken.
  EXPECT_TRUE(note.starts_with("策划模型暂不可用（")) << note;
  EXPECT_TRUE(note.ends_with("），已回退本地规则分镜：11 张")) << note;
  EXPECT_EQ(planned.value.find("plan")->size(), 11u);
}

TEST_F(ImageSetPlanningTest, ExtraPhotoAnglesMoveItemsAndLeaveTheirNotesInTheError) {
  text_.on("POST", "/chat/completions", FakeAnswer::chat(kTwoItems));
  ImageStudioTask task = planning_task();
  task.error = "旧的提示";
  task.source_images.push_back(task.source_images.front());
  task.source_images.back().path = "/photos/cup-side.png";
  task.source_images.back().angle = "side";
  seed_task(task);
  CommandAnswer planned = call("plan_image_studio_task", task_arg());
  ASSERT_TRUE(planned.ok) << planned.error;
  // The model asked for 45 degrees and a close-up, and no photo has either angle. The second item
  // moves to the side photo and so drops out of the missing angles; the first stays at
  // three_quarter and is still listed.
  EXPECT_EQ(text_of(planned.value, "error"), "第 2 张改用侧面角度的真实照片");
  EXPECT_EQ(text_of(planned.value, "missingAngles"), R"(["three_quarter"])");

  // Without the side photo nothing moves: the error is cleared.
  task = *read_task(kTaskId);
  task.source_images.pop_back();
  seed_task(task);
  planned = call("plan_image_studio_task", task_arg());
  ASSERT_TRUE(planned.ok) << planned.error;
  EXPECT_EQ(text_of(planned.value, "error"), "null");
  EXPECT_EQ(text_of(planned.value, "missingAngles"), R"(["detail","three_quarter"])");
}

TEST_F(ImageSetPlanningTest, RefusedStepsChangeNothingAndAskNoModel) {
  text_.on("POST", "/chat/completions", FakeAnswer::chat(kTwoItems));
  ImageStudioTask reviewing = planning_task();
  reviewing.status = ImageStudioStatus::kSampleReview;
  ImageStudioTask without_facts = planning_task();
  without_facts.id = "image-studio-0000000000000000000000000000000b";
  // The status stays PLANNING, so the status check passes and the facts check is the one that
  // refuses, for both commands.
  without_facts.facts.reset();
  ImageStudioTask early = planning_task();
  early.id = "image-studio-0000000000000000000000000000000c";
  early.status = ImageStudioStatus::kImported;
  for (const ImageStudioTask* task : {&reviewing, &without_facts, &early}) seed_task(*task);

  struct Case {
    std::string command;
    std::string task_id;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"plan_image_studio_task", reviewing.id, "请先确认商品资料，再生成套图计划"},
      {"plan_image_studio_task", without_facts.id, "商品资料尚未确认"},
      {"plan_image_studio_task", "image-studio-ffffffffffffffffffffffffffffffff", "商品图片任务不存在"},
      {"replan_image_studio_task", early.id, "请先确认商品资料，再重新策划整套图"},
      {"replan_image_studio_task", without_facts.id, "商品资料尚未确认，无法重新策划"},
      {"replan_image_studio_task", "image-studio-ffffffffffffffffffffffffffffffff", "商品图片任务不存在"},
  };
  const std::string before = rows("SELECT * FROM image_studio_tasks ORDER BY id");
  for (const Case& c : cases) {
    const CommandAnswer refused = call(c.command, task_arg(c.task_id));
    EXPECT_FALSE(refused.ok) << c.command << " " << c.task_id;
    EXPECT_EQ(refused.error, c.error) << c.command << " " << c.task_id;
  }
  // The same while this process holds the task: refused without waiting.
  {
    auto guard = StudioTaskGuard::take(local_data_dir(), reviewing.id);
    ASSERT_TRUE(guard) << guard.error();
    for (std::string_view command : {"plan_image_studio_task", "replan_image_studio_task"}) {
      const CommandAnswer busy = call(command, task_arg(reviewing.id));
      // This row is in SAMPLE_REVIEW, which the plan step refuses with another message above.
      // Getting the busy error instead shows that the guard is tried before the status is checked.
      EXPECT_EQ(busy.error, kStudioTaskBusy) << command;
    }
  }
  EXPECT_EQ(rows("SELECT * FROM image_studio_tasks ORDER BY id"), before);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action LIKE 'image_studio.%'"), "0\n");
  EXPECT_EQ(text_.request_count(), 0u);
}

// The pictures stay until a set made on the new plan replaces them (the
// set run's own tests show that road).
TEST_F(ImageSetPlanningTest, ReplanKeepsTheImagesAndPlansAgain) {
  text_.on("POST", "/chat/completions", FakeAnswer::chat(kTwoItems));
  ImageStudioTask done = planning_task();
  done.status = ImageStudioStatus::kCompleted;
  done.plan = {generated_item()};
  ImageStudioAsset image;
  image.kind = "main";
  image.index = 1;
  image.output_path = "/out/1.png";
  done.remaining_assets = {image};
  // Set after the copy into remaining_assets, so the sample is confirmed and the other picture is
  // not; the two must come back in their own state.
  image.confirmed = true;
  done.sample_asset = image;
  done.sample_confirmed = true;
  done.error = "1 张未生成";
  seed_task(done);

  const CommandAnswer replanned = call("replan_image_studio_task", task_arg());
  ASSERT_TRUE(replanned.ok) << replanned.error;
  EXPECT_EQ(text_of(replanned.value, "status"), "PLANNING");
  // Compares with the asset as seeded, its own confirmed flag still true. The task's
  // sampleConfirmed goes back to false: the replan withdraws the approval but leaves the picture's
  // record alone.
  EXPECT_EQ(text_of(replanned.value, "sampleAsset"), json::to_text(json::to_value(*done.sample_asset)));
  EXPECT_EQ(text_of(replanned.value, "sampleConfirmed"), "false");
  EXPECT_EQ(text_of(replanned.value, "remainingAssets"), json::to_text(json::to_value(done.remaining_assets)));
  EXPECT_EQ(text_of(replanned.value, "error"), "null");
  EXPECT_EQ(replanned.value.find("plan")->size(), 2u);
  EXPECT_EQ(audit_details("image_studio.replanned"),
            R"({"planCount":2,"planNote":"由策划模型 fake-text 生成 2 张具体分镜（每张写明台面、道具、光线方向与色温）","status":"PLANNING"})"
            "\n");
  EXPECT_EQ(audit_details("image_studio.planned"), "");

  // From the facts review the seller's confirmation is not needed.
  ImageStudioTask reviewing = planning_task();
  reviewing.id = "image-studio-0000000000000000000000000000000d";
  reviewing.status = ImageStudioStatus::kFactsReview;
  seed_task(reviewing);
  EXPECT_TRUE(call("replan_image_studio_task", task_arg(reviewing.id)).ok);
}

// A row that changes or goes while the model is asked: the plan is not
// saved over it and a deleted task is never made again; a replan's first
// save stays.
TEST_F(ImageSetPlanningTest, APlanIsSavedOnlyOverTheRowItLoaded) {
  // The delay holds the command between loading the row and saving the plan, long enough for the
  // SQL below to land in between.
  text_.on("POST", "/chat/completions", FakeAnswer::chat(kTwoItems).delayed(std::chrono::milliseconds(1500)));
  // Runs the command on a second thread, waits until its request has reached the fake model,
  // changes the row, then collects the answer. Changing the row any earlier could come before the
  // load, and the step would see nothing odd.
  auto while_the_model_thinks = [&](std::string_view command, std::string_view sql) {
    auto pending = std::async(std::launch::async, [&] { return call(command, task_arg()); });
    // Waits about 500 x 10 ms = 5 s at most, so a command that fails before asking the model ends
    // in a failed check and not in a hang.
    for (int i = 0; i < 500 && text_.in_flight() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(text_.in_flight(), 1u);
    exec(sql);
    return pending.get();
  };

  seed_task(planning_task());
  CommandAnswer deleted = while_the_model_thinks("plan_image_studio_task",
                                                 fmt::format("DELETE FROM image_studio_tasks WHERE id = '{}'", kTaskId));
  EXPECT_EQ(deleted.error, kStudioTaskMissing);
  EXPECT_FALSE(read_task(kTaskId));

  ImageStudioTask done = planning_task();
  done.status = ImageStudioStatus::kCompleted;
  done.plan = {generated_item()};
  done.sample_confirmed = true;
  seed_task(done);
  // Touching updated_at is enough for the save to count the row as changed, though the task's
  // content is the same.
  CommandAnswer changed = while_the_model_thinks(
      "replan_image_studio_task",
      fmt::format("UPDATE image_studio_tasks SET updated_at = 'elsewhere' WHERE id = '{}'", kTaskId));
  EXPECT_EQ(changed.error, kStudioTaskChanged);
  const std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  // What the first save left: PLANNING, no confirmation and the old item reset from GENERATED to
  // PLANNED. The plan still has 1 item, so the model's 2 were not written.
  EXPECT_EQ(stored->status, ImageStudioStatus::kPlanning);
  EXPECT_FALSE(stored->sample_confirmed);
  ASSERT_EQ(stored->plan.size(), 1u);
  EXPECT_EQ(stored->plan[0].status, "PLANNED");
  // The event belongs to the second save, so a replan that stopped after the first one logs
  // nothing.
  EXPECT_EQ(audit_details("image_studio.replanned"), "");
}

}  // namespace
}  // namespace lumora::image_studio
