// get_product_creative_acceptance through lumora-invoke on a home whose
// creative task, verifications and files a test seeded: what the command
// proves from the files and the newest verification, its refusals, and
// that it changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "product_creative/creative_repository.h"
#include "product_creative/runnable_task.h"
#include "stores/invoked_home.h"
#include "support/bad_photos.h"
#include "support/file_probe.h"

namespace lumora::product_creative {
namespace {

namespace fs = std::filesystem;

// Each test works on a home of its own with real files in the asset folder. Tasks and
// verifications are written straight into the database, and the answer is then read through the
// command, so no generation has to run first.
class AcceptanceCommandTest : public stores::InvokedHome {
 protected:
  // The base class runs first because the paths used below come from it. The image library has to
  // be started before the first picture is encoded.
  void SetUp() override {
    stores::InvokedHome::SetUp();
    fs::create_directories(assets() / "generated");
    ASSERT_TRUE(imaging::start_image_library());
    // A real, if tiny, picture: 8 by 8 opaque pixels. Placeholder bytes would not do, because the
    // command counts a file as readable only when its pixels decode, and the source image and the
    // sample are both written from it.
    const auto sample = imaging::encode_png(imaging::RgbaImage(8, 8, {40, 90, 160, 255}));
    ASSERT_TRUE(sample) << sample.error();
    lumora::testing::write_bytes(assets() / "photo.png", *sample);
    lumora::testing::write_bytes(assets() / "generated" / "1.png", *sample);
    lumora::testing::write_bytes(home_ / "outside.png", "outside");
  }

  // Both kinds of test file live under this folder: source photos directly in it, samples in its
  // generated subfolder.
  fs::path assets() const { return paths_.listing_assets_dir(); }

  // The first half of a whole picture.
  static std::string cut_picture() {
    const std::string whole = lumora::testing::whole_photo("png");
    return whole.substr(0, whole.size() / 2);
  }

  // A task whose first image (number 1, second in the list) passed.
  ProductCreativeTask sampled_task() const {
    // The numbers {2, 1} put the first image at index 1, so the command has to find it by its
    // number and not by its place in the list.
    ProductCreativeTask task = testing::runnable_task({2, 1});
    task.image_tasks[1].status = "PASSED";
    // The asset reference and the path serve different points. The reference selects the
    // verification that decides the quality, while the path leads to the file that is opened, so a
    // case can change one and leave the other.
    task.image_tasks[1].generated_asset = "asset://listing-assets/generated/1.png";
    task.image_tasks[1].generated_path = (assets() / "generated" / "1.png").string();
    task.status = ProductCreativeStatus::kQualityCheck;
    return task;
  }

  // Saving a task again under the same id replaces the stored one, which the tests use to move a
  // task on. A failed assertion here ends only this helper, not the test that called it.
  void save(const ProductCreativeTask& task) { ASSERT_TRUE(save_creative_task(db_, task)); }

  // The caller gives the creation time, so a test decides which verification is the newest without
  // depending on the clock. The task id is fixed to that of the seeded task.
  void verify(std::string id, std::string asset_ref, ProductImageVerificationStatus status, std::string created_at) {
    ASSERT_TRUE(insert_image_verification(db_, ProductImageVerification{.id = std::move(id),
                                                                        .task_id = "creative-task-t",
                                                                        .asset_ref = std::move(asset_ref),
                                                                        .status = status,
                                                                        .checks = {},
                                                                        .issues = {},
                                                                        .created_at = std::move(created_at)}));
  }

  // Runs the command anew on every call, so it sees rows and files changed since the last answer.
  json::Value acceptance() { return invoke("get_product_creative_acceptance", R"({"taskId":"creative-task-t"})"); }

  // The states in the order of the answer's items: facts, source image, readiness, sample file,
  // quality check, human confirmation. Index 4 is therefore the quality check.
  static std::vector<std::string> states(const json::Value& answer) {
    std::vector<std::string> out;
    for (const json::Value& item : answer.find("items")->as_array()) out.push_back(item.find("state")->as_string());
    return out;
  }
};

// Follows one task from a passed sample through the seller's confirmation to a later failed
// verification, reading the checklist after each step.
TEST_F(AcceptanceCommandTest, NewestVerificationOfTheSampleAndReadableFiles) {
  save(sampled_task());
  // Three verifications separate the possible readings. Taking the oldest would give FAILED from
  // v-old, and taking the newest of the task without looking at the asset would give FAILED from
  // v-other. Only the newest one for 1.png, v-new, gives the expected PASS.
  verify("v-old", "asset://listing-assets/generated/1.png", ProductImageVerificationStatus::kFailed,
         "2026-01-02T03:04:05+00:00");
  verify("v-new", "asset://listing-assets/generated/1.png", ProductImageVerificationStatus::kPass,
         "2026-01-02T03:05:00+00:00");
  verify("v-other", "asset://listing-assets/generated/2.png", ProductImageVerificationStatus::kFailed,
         "2026-01-02T03:06:00+00:00");
  // The full row as text, taken before the command and compared after it, shows that reading the
  // checklist stores nothing in the task.
  const std::string before = rows("SELECT * FROM product_creative_tasks");

  json::Value answer = acceptance();
  EXPECT_EQ(answer.find("task_id")->as_string(), "creative-task-t");
  EXPECT_EQ(states(answer),
            (std::vector<std::string>{"CONFIRMED", "CONFIRMED", "CONFIRMED", "CONFIRMED", "CONFIRMED", "WAITING"}));
  EXPECT_EQ(answer.find("overall_state")->as_string(), "WAITING");
  EXPECT_TRUE(answer.find("requires_human_confirmation")->as_bool());
  EXPECT_EQ(rows("SELECT * FROM product_creative_tasks"), before);

  // Confirmed by the seller: every point holds.
  ProductCreativeTask confirmed = sampled_task();
  // The verifications stay as they were, so the move to an overall CONFIRMED comes from the task's
  // new status and confirmation time.
  confirmed.status = ProductCreativeStatus::kReady;
  confirmed.sample_confirmed_at = "2026-01-02T03:07:00+00:00";
  save(confirmed);
  answer = acceptance();
  EXPECT_EQ(answer.find("overall_state")->as_string(), "CONFIRMED");
  EXPECT_FALSE(answer.find("requires_human_confirmation")->as_bool());

  // A newer failed verification of the same file decides.
  verify("v-newest", "asset://listing-assets/generated/1.png", ProductImageVerificationStatus::kFailed,
         "2026-01-02T03:08:00+00:00");
  // At 03:08 this verification is later than v-new at 03:05. The quality point turns FAILED
  // although the image's stored status is still PASSED and the seller has confirmed it, so an
  // earlier success does not shield the sample.
  EXPECT_EQ(states(acceptance())[4], "FAILED");
}

// Source cases make the source and the readiness UNKNOWN but leave the sample's points as they
// were. Sample cases do the reverse: the file and the quality become UNKNOWN while the first three
// points hold.
TEST_F(AcceptanceCommandTest, WhatThisMachineCannotProveIsUnknown) {
  struct Case {
    std::string name;
    // Only the task is handed over. A case that needs a special file writes it itself, through the
    // captured fixture, before pointing the task at it.
    std::function<void(ProductCreativeTask&)> change;
    std::vector<std::string> states;
  };
  const std::vector<Case> cases = {
      {"source image given as a plain path",
       [this](auto& t) { t.source_image = (assets() / "photo.png").string(); },
       {"CONFIRMED", "UNKNOWN", "UNKNOWN", "CONFIRMED", "CONFIRMED", "WAITING"}},
      {"source reference leaving the folder",
       [](auto& t) { t.source_image = "asset://listing-assets/../outside.png"; },
       {"CONFIRMED", "UNKNOWN", "UNKNOWN", "CONFIRMED", "CONFIRMED", "WAITING"}},
      // The seller's photo emptied or overwritten since the task was made:
      // the sample's start refuses it, so it is not readable here either.
      {"source image emptied",
       [this](auto& t) {
         // Written under a name of its own, since all cases share one home and photo.png must stay
         // whole for those that follow.
         lumora::testing::write_bytes(assets() / "empty-photo.png", "");
         t.source_image = "asset://listing-assets/empty-photo.png";
       },
       {"CONFIRMED", "UNKNOWN", "UNKNOWN", "CONFIRMED", "CONFIRMED", "WAITING"}},
      {"source image no picture",
       [this](auto& t) {
         // The bytes are plain text behind a .png name, so neither the extension nor a size above
         // zero is enough to count as readable.
         lumora::testing::write_bytes(assets() / "text-photo.png", "photo");
         t.source_image = "asset://listing-assets/text-photo.png";
       },
       {"CONFIRMED", "UNKNOWN", "UNKNOWN", "CONFIRMED", "CONFIRMED", "WAITING"}},
      // Cut short (a copy of the home that stopped half way): its header
      // still reads, its pixels do not.
      {"source image cut short",
       [this](auto& t) {
         lumora::testing::write_bytes(assets() / "cut-photo.png", cut_picture());
         t.source_image = "asset://listing-assets/cut-photo.png";
       },
       {"CONFIRMED", "UNKNOWN", "UNKNOWN", "CONFIRMED", "CONFIRMED", "WAITING"}},
      {"sample file outside the folder",
       [this](auto& t) { t.image_tasks[1].generated_path = (home_ / "outside.png").string(); },
       {"CONFIRMED", "CONFIRMED", "CONFIRMED", "UNKNOWN", "UNKNOWN", "WAITING"}},
      {"sample file gone",
       [this](auto& t) { t.image_tasks[1].generated_path = (assets() / "generated" / "gone.png").string(); },
       {"CONFIRMED", "CONFIRMED", "CONFIRMED", "UNKNOWN", "UNKNOWN", "WAITING"}},
      // A file emptied or overwritten since it passed is no readable sample.
      {"sample file emptied",
       [this](auto& t) {
         // The asset reference still names 1.png, so the PASS below is found, and yet the quality
         // is UNKNOWN: a verification does not count while the file itself cannot be read.
         lumora::testing::write_bytes(assets() / "generated" / "empty.png", "");
         t.image_tasks[1].generated_path = (assets() / "generated" / "empty.png").string();
       },
       {"CONFIRMED", "CONFIRMED", "CONFIRMED", "UNKNOWN", "UNKNOWN", "WAITING"}},
      {"sample file no picture",
       [this](auto& t) {
         lumora::testing::write_bytes(assets() / "generated" / "text.png", "sample");
         t.image_tasks[1].generated_path = (assets() / "generated" / "text.png").string();
       },
       {"CONFIRMED", "CONFIRMED", "CONFIRMED", "UNKNOWN", "UNKNOWN", "WAITING"}},
      {"sample file cut short",
       [this](auto& t) {
         // Half of a real picture, so a check that read only the header would wrongly confirm this
         // sample.
         lumora::testing::write_bytes(assets() / "generated" / "cut.png", cut_picture());
         t.image_tasks[1].generated_path = (assets() / "generated" / "cut.png").string();
       },
       {"CONFIRMED", "CONFIRMED", "CONFIRMED", "UNKNOWN", "UNKNOWN", "WAITING"}},
      {"no verification of the generated asset",
       [](auto& t) { t.image_tasks[1].generated_asset = "asset://listing-assets/generated/other.png"; },
       {"CONFIRMED", "CONFIRMED", "CONFIRMED", "CONFIRMED", "WAITING", "WAITING"}},
  };
  // One PASS for 1.png serves all the cases. In the last one the task names other.png instead, so
  // nothing matches and the quality is WAITING, while the file, found through the unchanged path,
  // stays CONFIRMED.
  verify("v-pass", "asset://listing-assets/generated/1.png", ProductImageVerificationStatus::kPass,
         "2026-01-02T03:05:00+00:00");
  for (const auto& c : cases) {
    // Starting again from the passed sample and saving over the same id undoes the case before.
    ProductCreativeTask task = sampled_task();
    c.change(task);
    save(task);
    EXPECT_EQ(states(acceptance()), c.states) << c.name;
  }
}

TEST_F(AcceptanceCommandTest, Refusals) {
  // No task is saved in this test, so a well-formed id reaches the lookup and gets the exact
  // refusal for an unknown task.
  EXPECT_EQ(invoke_error("get_product_creative_acceptance", R"({"taskId":"creative-task-none"})"),
            "商品创作任务不存在");
  // For a missing or mistyped argument only its name is looked for in the error, which leaves the
  // rest of the wording free to change.
  const std::string missing = invoke_error("get_product_creative_acceptance", "{}");
  EXPECT_NE(missing.find("taskId"), std::string::npos) << missing;
  const std::string mistyped = invoke_error("get_product_creative_acceptance", R"({"taskId":7})");
  EXPECT_NE(mistyped.find("taskId"), std::string::npos) << mistyped;
}

}  // namespace
}  // namespace lumora::product_creative
