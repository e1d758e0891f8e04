// A home for the image studio's steps run in the test process: the
// application opened in a temporary folder, tasks seeded and read back
// through the task table on the test's own connection (the steps get a
// connection of their own, so every save is read from a second one), and a
// real PNG photo on disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/time_text.h"
#include "image_studio/studio_records.h"
#include "image_studio/studio_task_table.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "support/file_probe.h"
#include "support/opened_home.h"

namespace lumora::image_studio {

class StudioStepHome : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    app::OpenedHomeTest::SetUp();
    if (HasFatalFailure()) return;
    auto connection = db::open_database(state().db_path());
    ASSERT_TRUE(connection) << connection.error();
    step_connection_ = std::move(*connection);
    ASSERT_TRUE(imaging::start_image_library());
    const auto png = imaging::encode_png(imaging::RgbaImage(200, 160, {20, 90, 200, 255}));
    ASSERT_TRUE(png) << png.error();
    photo_ = home_.path() / "photo.png";
    testing::write_bytes(photo_, *png);
  }

  const platform::AppPaths& paths() { return state().paths(); }

  // A task as creation leaves it, with the photo when `photo` is given.
  ImageStudioTask new_task(std::optional<std::filesystem::path> photo = std::nullopt) {
    ImageStudioTask task;
    task.id = new_image_studio_task_id();
    task.platform = "淘宝";
    task.product_name = "无线鼠标";
    task.counts = default_image_studio_counts();
    task.created_at = task.updated_at = now_offset_text();
    if (photo) {
      task.source_image_path = photo->string();
      ImageStudioSourceImage image;
      image.path = photo->string();
      image.angle = "front";
      image.source = "user_photo";
      image.rights_confirmed = true;
      task.source_images.push_back(image);
    }
    return task;
  }

  void store(const ImageStudioTask& task) {
    auto saved = save_image_studio_task(connection_, task);
    ASSERT_TRUE(saved) << saved.error();
  }

  ImageStudioTask stored(std::string_view id) {
    // Read as the steps read it, its paths as they stand in this home.
    auto loaded = load_image_studio_task(connection_, id, paths().listing_assets_dir());
    EXPECT_TRUE(loaded && *loaded) << (loaded ? "no task" : loaded.error());
    return loaded && *loaded ? **loaded : ImageStudioTask{};
  }

  db::DbConnection step_connection_;
  std::filesystem::path photo_;
};

}  // namespace lumora::image_studio
