// A fresh home for the image studio's program tests: its text, vision and
// image models are a fake's, both keys saved.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/application.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "imaging/image_library.h"
#include "platform/paths.h"
#include "support/home_database.h"
#include "support/detailed_picture.h"
#include "support/run_process.h"

namespace lumora::testing {

// Points the home at the fake at `base_url` (the same address for the text
// and the media models) and saves a text and a media key.
inline void point_home_at_models(const std::filesystem::path& home, const std::string& base_url) {
  auto init = run_process({LUMORA_INVOKE_PATH, "--home", home.string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  run_home_sql(home, fmt::format("UPDATE settings SET ai_provider = 'openai_compatible', ai_base_url = '{0}', "
                                 "ai_model = 'fake-text', media_base_url = '{0}', vision_model = '', "
                                 "image_model = 'fake-image' WHERE id = 1;",
                                 base_url));
  auto paths = platform::resolve_app_paths_for_home(home);
  ASSERT_TRUE(paths) << paths.error();
  auto opened = app::open_application(*paths);
  ASSERT_TRUE(opened) << opened.error();
  auto keys = command::apply_key_changes(*opened->state, {.new_key = std::string("text-key")},
                                         {.new_key = std::string("media-key")});
  ASSERT_TRUE(keys) << keys.error();
}

// lumora-invoke on the home with the studio's rate-limit pauses at 0 (the
// overrides file is written into `outside`).
class StudioInvoker {
 public:
  StudioInvoker(std::filesystem::path home, const std::filesystem::path& outside) : home_(std::move(home)) {
    const std::filesystem::path overrides = outside / "services.json";
    std::ofstream(overrides) << R"({"image_studio.rate_limit_first_wait_ms":0,"image_studio.rate_limit_second_wait_ms":0})";
    environment_ = {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()};
  }
  // The environment that carries the overrides, for the program too.
  const std::vector<std::string>& environment() const { return environment_; }
  ProcessResult operator()(std::string_view command, std::string arguments) const {
    return run_process({LUMORA_INVOKE_PATH, "--home", home_.string(), std::string(command), std::move(arguments)},
                       environment_);
  }

 private:
  std::filesystem::path home_;
  std::vector<std::string> environment_;
};

// A studio task for a cup photographed in `outside`, its facts confirmed and
// its set planned; its id in `id`.
inline void plan_cup_task(const StudioInvoker& invoke, const std::filesystem::path& outside, std::string& id) {
  const std::filesystem::path photo = outside / "cup.png";
  ASSERT_TRUE(imaging::write_png_file(photo, detailed_picture(900, 900, 2)));
  auto created = invoke("create_image_studio_task",
                        json::to_text(json::Value::object(
                            {{"input", json::Value::object({{"storeId", "s1"},
                                                            {"platform", "淘宝"},
                                                            {"productName", "象牌保温杯"},
                                                            {"sourceImagePath", photo.string()}})}})));
  ASSERT_EQ(created.exit_code, 0) << created.err;
  auto task = json::parse(created.out);
  ASSERT_TRUE(task && task->find("id") != nullptr);
  id = task->find("id")->as_string();
  auto confirmed = invoke(
      "confirm_image_studio_facts",
      fmt::format(R"({{"input":{{"taskId":"{}","facts":{{"productName":"象牌保温杯","category":"保温杯","brand":"象牌",)"
                  R"("model":"X3","material":"316不锈钢","function":"保温","usage":"饮水","sellingPoints":["12小时保温"],)"
                  R"("dimensions":"500ml","unknownFacts":[],"confidence":1.0}}}}}})",
                  id));
  ASSERT_EQ(confirmed.exit_code, 0) << confirmed.err;
  auto planned = invoke("plan_image_studio_task", json::to_text(json::Value::object({{"taskId", id}})));
  ASSERT_EQ(planned.exit_code, 0) << planned.err;
}

}  // namespace lumora::testing
