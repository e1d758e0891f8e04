// Every step that reads a seller's photo, through lumora-invoke on one home,
// given each file that is not a whole picture: the photo import, the
// studio's photo analysis and set run (by path), the product analysis and
// the listing identify (by asset reference). Each is refused with its text
// before any request reaches the two loopback fakes, which count them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "support/bad_photos.h"
#include "studio_home.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;
using lumora::testing::BadPhoto;
using testing::CommandAnswer;

// One id serves every round; the task is seeded again under it before each studio step.
constexpr std::string_view kTaskId = "image-studio-000000000000000000000000000000d1";

std::string task_arg() { return json::to_text(json::Value::object({{"taskId", json::Value(kTaskId)}})); }

// Writing the text through the JSON writer adds the quotes and escapes what needs it, so a path or
// reference can be pasted straight into a request body.
std::string quoted(const std::string& text) { return json::to_text(json::Value(text)); }

// One matching fragment is enough, and an empty list matches nothing, so a bad photo without
// fragments would fail the test.
bool holds_one_of(const std::string& text, const std::vector<std::string>& fragments) {
  for (const std::string& fragment : fragments) {
    if (text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

class PhotoEntryPointsTest : public testing::StudioHome {
 protected:
  void SetUp() override {
    StudioHome::SetUp();
    if (HasFatalFailure()) return;
    // The listing draft request below names store s1, so the row has to exist for the photo to be
    // what is refused.
    exec("INSERT OR IGNORE INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't')");
  }

  // A task whose only photo is `photo`, planned for one main image.
  ImageStudioTask task_with(const fs::path& photo, bool planned) {
    ImageStudioTask task = imported_task(kTaskId);
    task.source_image_path = photo.string();
    // The photo's angle is the one the plan item requires, so a planned run has to turn to this
    // very file.
    task.source_images = {{.path = photo.string(), .angle = "front", .rights_confirmed = true, .source = "user_photo"}};
    // Unplanned, the task stays as imported, ready for analysis; planned, it has the facts, the
    // one shot and the status that the set run starts from.
    if (planned) {
      task.facts = cup_facts();
      task.plan = {{.index = 1,
                    .kind = "main",
                    .purpose = "p",
                    .scene = "浅色桌面",
                    .composition = "居中",
                    .visual_focus = "杯身",
                    .headline = "长效保温",
                    .supporting_copy = "一整天都是热水",
                    .aspect_ratio = "1:1",
                    .required_angle = "front",
                    .status = "PLANNED"}};
      task.status = ImageStudioStatus::kPlanning;
    }
    return task;
  }

  std::size_t requests() const { return text_.request_count() + media_.request_count(); }
};

TEST_F(PhotoEntryPointsTest, EveryStepRefusesAFileThatIsNotAWholePictureBeforeAnyModelCall) {
  const fs::path assets = paths_.listing_assets_dir();
  for (const BadPhoto& photo : lumora::testing::bad_photos()) {
    SCOPED_TRACE(photo.name);
    struct Outcome {
      const char* step;
      std::string error;
    };
    std::vector<Outcome> outcomes;

    // A reference_only photo skips the steps that take a path and is tried through its asset
    // reference alone.
    if (!photo.reference_only) {
      const fs::path given = lumora::testing::write_bad_photo(photo, outside_.path() / "given", outside_.path() / "far");
      // The folder may not exist before the first import, and iterating a missing directory
      // throws, so that case counts as zero.
      const std::size_t assets_before = fs::exists(assets) ? std::distance(fs::directory_iterator(assets), {}) : 0;
      // Doubled braces are fmt escapes: the body becomes {"input":{"source_path":"..."}} with the
      // quoted path filled in.
      const CommandAnswer imported =
          call("import_listing_photo", fmt::format(R"({{"input":{{"source_path":{}}}}})", quoted(given.string())));
      EXPECT_FALSE(imported.ok);
      outcomes.push_back({"import", imported.error});
      // A refused import must leave no copy behind, so the number of entries stays the same.
      EXPECT_EQ(fs::exists(assets) ? std::distance(fs::directory_iterator(assets), {}) : 0, assets_before);

      seed_task(task_with(given, /*planned=*/false));
      const CommandAnswer analysed = call("analyze_image_studio_task", task_arg());
      EXPECT_FALSE(analysed.ok) << json::to_text(analysed.value);
      outcomes.push_back({"studio analysis", analysed.error});

      seed_task(task_with(given, /*planned=*/true));
      const CommandAnswer set = call("generate_image_studio_set", task_arg());
      // The set run reports the bad photo differently from the other steps: the command succeeds,
      // and the refusal is in the saved task as kBlocked with its error.
      ASSERT_TRUE(set.ok) << set.error;
      const std::optional<ImageStudioTask> done = read_task(kTaskId);
      ASSERT_TRUE(done);
      EXPECT_EQ(done->status, ImageStudioStatus::kBlocked);
      outcomes.push_back({"studio set", done->error.value_or("")});
    }

    // The file is put straight into the assets folder, since the import has just been shown to
    // refuse it and these two steps find their photo there by reference.
    const fs::path stored = lumora::testing::write_bad_photo(photo, assets, outside_.path() / "far");
    const std::string reference = "asset://listing-assets/" + photo.file_name;
    const CommandAnswer analysed = call(
        "analyze_product_engine",
        fmt::format(R"({{"input":{{"product_name":"保温杯","source_ref":{}}}}})", quoted(reference)));
    EXPECT_FALSE(analysed.ok);
    outcomes.push_back({"product analysis", analysed.error});
    const CommandAnswer identified = call(
        "generate_listing_draft",
        fmt::format(R"({{"input":{{"id":"d1","store_id":"s1","source_images":[{}]}}}})", quoted(reference)));
    EXPECT_FALSE(identified.ok);
    outcomes.push_back({"listing identify", identified.error});
    // Removed so that the next photo finds the folder without it and its import count starts from
    // a steady number.
    fs::remove(stored);

    // Checked after all steps have run, so one wrong text does not hide the others, and each
    // failure names its step.
    for (const Outcome& outcome : outcomes) {
      EXPECT_TRUE(holds_one_of(outcome.error, photo.fragments)) << outcome.step << ": " << outcome.error;
    }
    // The counters are not reset between photos, so this also covers the rounds before.
    EXPECT_EQ(requests(), 0u);
  }
}

}  // namespace
}  // namespace lumora::image_studio
