/*
 * Builds the home every test starts from, then gives tests two ways into it. Setup goes from the
 * base home to the image library, then the settings row by SQL, then the keys through the
 * program's own command code. After that a test either runs commands and gets back their exit code
 * and text, or goes straight to the task table, writing through db_ and reading through a new
 * connection. The picture, fact and task helpers use fixed inputs.
 */
#include "image_studio/studio_home.h"

#include <fmt/format.h>

#include <functional>

#include "app/application.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"
#include "imaging/image_library.h"
#include "support/db_probe.h"
#include "support/detailed_picture.h"
#include "support/file_probe.h"

namespace lumora::image_studio::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCreatedAt = "2026-01-02T03:04:05.123+00:00";

}  // namespace

void StudioHome::SetUp() {
  stores::InvokedHome::SetUp();
  // A fatal assertion in the base SetUp only returns from that function, so without this check the
  // steps below would run on a half-made home.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(imaging::start_image_library());
  exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
  // An UPDATE alone, so row 1 must already exist. Values are pasted between single quotes and must
  // not contain one.
  exec(fmt::format(
      "UPDATE settings SET media_base_url = '{}', vision_model = '{}', image_model = '{}', "
      "ai_provider = 'openai_compatible', ai_base_url = '{}', ai_model = '{}' WHERE id = 1",
      media_.base_url("/v1"), kVisionModel, kImageModel, text_.base_url("/v1"), kTextModel));
  set_keys(kTextKey, kMediaKey);
}

void StudioHome::set_keys(std::string_view text_key, std::string_view media_key) {
  auto opened = app::open_application(paths_);
  ASSERT_TRUE(opened) << opened.error();
  // Both keys change on every call: set_keys("", kMediaKey) clears the text key and stores the
  // media key again; neither can be left as it was.
  auto change = [](std::string_view key) {
    return key.empty() ? command::KeyChange{.clear = true} : command::KeyChange{.new_key = std::string(key)};
  };
  auto changed = command::apply_key_changes(*opened->state, change(text_key), change(media_key));
  ASSERT_TRUE(changed) << changed.error();
}

lumora::testing::ProcessResult StudioHome::run_command(std::string_view command, std::string_view arguments) {
  return run(command, arguments);
}

CommandAnswer StudioHome::call(std::string_view command, std::string_view arguments) {
  auto result = run(command, arguments);
  CommandAnswer answer;
  if (result.exit_code == 0) {
    auto parsed = json::parse(result.out);
    EXPECT_TRUE(parsed) << command << ": " << result.out;
    // Exit code 0 with output that is not JSON fails the test and gives ok false with an empty
    // error.
    answer.ok = parsed.has_value();
    if (parsed) answer.value = std::move(*parsed);
    return answer;
  }
  EXPECT_EQ(result.exit_code, 1) << command << " " << arguments << ": " << result.err;
  answer.error = result.err;
  // Drops one line feed only; "busy\n\n" would keep its first.
  if (answer.error.ends_with('\n')) answer.error.pop_back();
  return answer;
}

void StudioHome::seed_task(const ImageStudioTask& task) {
  auto saved = save_image_studio_task(db_, task);
  ASSERT_TRUE(saved) << saved.error();
}

std::optional<ImageStudioTask> StudioHome::read_task(std::string_view task_id) {
  db::DbConnection reader = lumora::testing::open_file(paths_.database_path);
  // Read as the program reads it, its paths as they stand in this home.
  auto loaded = load_image_studio_task(reader, task_id, paths_.listing_assets_dir());
  EXPECT_TRUE(loaded) << loaded.error();
  // A missing row and a failed load both come back as none, but only the failed load marks the
  // test as failed.
  return loaded ? *loaded : std::nullopt;
}

std::string StudioHome::task_row(std::string_view task_id) {
  return rows("SELECT * FROM image_studio_tasks WHERE id = ?1", {task_id});
}

std::unique_ptr<lumora::testing::ForkedHolder> StudioHome::hold_task_elsewhere(std::string_view task_id) {
  // The id is copied into a string so the lambda does not depend on the caller's view.
  auto holder = std::make_unique<lumora::testing::ForkedHolder>(
      [dir = local_data_dir(), id = std::string(task_id)](const std::function<void()>& keep) {
        // The guard is local to the lambda, so it is held for as long as keep() runs; if it is
        // refused, keep() is never called.
        auto guard = StudioTaskGuard::take(dir, id);
        if (!guard) return false;
        keep();
        return true;
      });
  EXPECT_TRUE(holder->held()) << task_id;
  return holder;
}

ImageStudioFacts StudioHome::cup_facts() {
  return {.product_name = "象牌保温杯",
          .category = "保温杯",
          .brand = "象牌",
          .model = "X3",
          .material = "316不锈钢",
          .function = "保温保冷",
          .usage = "日常饮水",
          .selling_points = {"12小时保温", "一键开盖"},
          .dimensions = "500ml",
          .unknown_facts = {},
          .confidence = 1.0,
          .color = "黑色"};
}

ImageStudioTask StudioHome::imported_task(std::string_view id) {
  ImageStudioTask task;
  task.id = std::string(id);
  task.store_id = "s1";
  task.platform = "淘宝";
  task.product_name = "象牌保温杯";
  // Only a path in the record, no file is made here. A test that needs a readable picture must put
  // write_photo's path here and in source_images.
  task.source_image_path = "/photos/cup.png";
  task.source_images = {{.path = "/photos/cup.png", .angle = "front", .rights_confirmed = true, .source = "user_photo"}};
  ImageStudioFacts facts = cup_facts();
  // Lowered from cup_facts' 1.0, since these facts are not confirmed yet.
  facts.confidence = 0.2;
  task.facts = facts;
  task.status = ImageStudioStatus::kImported;
  task.counts = default_image_studio_counts();
  task.created_at = std::string(kCreatedAt);
  task.updated_at = std::string(kCreatedAt);
  return task;
}

fs::path StudioHome::write_photo(std::string_view name) {
  const fs::path path = outside_.path() / name;
  auto png = imaging::encode_png(lumora::testing::detailed_picture(320, 320, 1));
  EXPECT_TRUE(png) << png.error();
  lumora::testing::write_bytes(path, png ? *png : std::string());
  return path;
}

fs::path StudioHome::write_non_image(std::string_view name) {
  const fs::path path = outside_.path() / name;
  lumora::testing::write_bytes(path, "这不是图片，只是一段文字。\n");
  return path;
}

}  // namespace lumora::image_studio::testing
