// The sample, set and remaining runs through lumora-invoke on a real home:
// the media fake draws the images (one of them may be told to fail), the
// task is read back on the test's own connection, and a second connection
// watches the progress while a run is under way. The runs' refusals in
// every status stand in one table.
#include "image_studio/studio_generation_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include <sqlite3.h>

#include "common/base64.h"
#include "db/connection_shelf.h"
#include "common/json/json.h"
#include "app/application.h"
#include "command/command_context.h"
#include "image_studio/reference_sources.h"
#include "image_studio/set_consistency.h"
#include "image_studio/studio_async_commands.h"
#include "image_studio/studio_commands.h"
#include "image_studio/studio_run_recovery.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "net/http_failure_texts.h"
#include "shell/asset_host.h"
#include "support/db_probe.h"
#include "support/detailed_picture.h"
#include "support/file_probe.h"
#include "support/stopped_invoke.h"
#include "studio_home.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;
using testing::CommandAnswer;
using testing::FakeAnswer;

constexpr std::string_view kTaskId = "image-studio-000000000000000000000000000000b1";
constexpr std::array<std::string_view, 3> kPurposes = {"purpose-A", "purpose-B", "purpose-C"};

std::string task_arg(std::string_view id = kTaskId) {
  return json::to_text(json::Value::object({{"taskId", json::Value(id)}}));
}

class StudioGenerationRunsTest : public testing::StudioHome {
 protected:
  void SetUp() override {
    StudioHome::SetUp();
    if (HasFatalFailure()) return;
    // The waits of a rate-limited image call are cut to nothing.
    const fs::path overrides = home_.path() / "services.json";
    lumora::testing::write_bytes(
        overrides,
        R"({"image_studio.rate_limit_first_wait_ms":0,"image_studio.rate_limit_second_wait_ms":0})");
    invoke_environment_ = {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()};
    // No drawn-text check or consistency review unless a test asks for one.
    exec("UPDATE settings SET vision_model = '' WHERE id = 1");
    photo_ = write_photo("cup.png");

    image_answer_ = picture_answer(lumora::testing::detailed_picture(800, 800, 3));
    media_.on_request([this](const lumora::testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
      if (!request.path.ends_with("/images/edits") && !request.path.ends_with("/images/generations")) {
        return std::nullopt;
      }
      if (image_rule_) return image_rule_(request);
      std::lock_guard lock(mutex_);
      if (watch_progress_) watched_.push_back(progress());
      if (fail_every_image_) return FakeAnswer::error(503, "生图服务暂时不可用");
      for (std::string_view purpose : failing_) {
        if (request.body.find(purpose) != std::string::npos) return FakeAnswer::error(400, "内容审核未通过");
      }
      return image_answer_;
    });
  }

  // A task with confirmed facts, the seller's photo and a plan of main,
  // scene and selling images (purposes "purpose-A" to "purpose-C").
  ImageStudioTask planned_task(ImageStudioStatus status, std::size_t items = 3) {
    ImageStudioTask task = imported_task(kTaskId);
    task.facts = cup_facts();
    task.source_image_path = photo_.string();
    task.source_images = {
        {.path = photo_.string(), .angle = "front", .rights_confirmed = true, .source = "user_photo"}};
    const std::array<std::string_view, 3> kinds = {"main", "scene", "selling"};
    for (std::size_t i = 0; i < items; ++i) {
      task.plan.push_back({.index = static_cast<std::uint32_t>(i + 1),
                           .kind = std::string(kinds[i % 3]),
                           .purpose = std::string(kPurposes[i % 3]),
                           .scene = "浅色桌面",
                           .composition = "居中",
                           .visual_focus = "杯身",
                           .headline = "长效保温",
                           .supporting_copy = "一整天都是热水",
                           .aspect_ratio = "1:1",
                           .required_angle = "front",
                           .status = "PLANNED"});
    }
    task.status = status;
    return task;
  }

  // The image service's answer carrying the picture drawn.
  static FakeAnswer picture_answer(const imaging::RgbaImage& drawn) {
    auto png = imaging::encode_png(drawn);
    EXPECT_TRUE(png) << png.error();
    return FakeAnswer::json(200, R"({"data":[{"b64_json":")" + base64_encode(png.value_or("")) + R"("}]})");
  }

  // A one-image set made through the set command with the service drawing
  // `drawn`: the set's first remaining image, or none when the run or its
  // task failed.
  std::optional<ImageStudioAsset> one_image_set(const imaging::RgbaImage& drawn) {
    {
      std::lock_guard lock(mutex_);
      image_answer_ = picture_answer(drawn);
    }
    seed_task(planned_task(ImageStudioStatus::kPlanning, 1));
    const CommandAnswer set = call("generate_image_studio_set", task_arg());
    EXPECT_TRUE(set.ok) << set.error;
    const std::optional<ImageStudioTask> done = read_task(kTaskId);
    EXPECT_TRUE(done && !done->remaining_assets.empty());
    if (!set.ok || !done || done->remaining_assets.empty()) return std::nullopt;
    return done->remaining_assets.front();
  }

  void fail_images_of(std::vector<std::string_view> purposes) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(purposes);
  }
  void fail_every_image(bool fail) {
    std::lock_guard lock(mutex_);
    fail_every_image_ = fail;
  }

  // A finished set of the planned task, made through the set command.
  ImageStudioTask finished_set() {
    seed_task(planned_task(ImageStudioStatus::kPlanning));
    const CommandAnswer set = call("generate_image_studio_set", task_arg());
    EXPECT_TRUE(set.ok) << set.error;
    std::optional<ImageStudioTask> done = read_task(kTaskId);
    EXPECT_TRUE(done && done->status == ImageStudioStatus::kCompleted);
    return done ? *done : ImageStudioTask{};
  }

  static std::vector<fs::path> picture_files(const ImageStudioTask& task) {
    std::vector<fs::path> files;
    for (const ImageStudioAsset& asset : task.remaining_assets) {
      if (asset.output_path) files.emplace_back(*asset.output_path);
    }
    return files;
  }

  // The stored task as another connection sees it: "STATUS/n" with n the
  // number of assets saved so far.
  std::string progress() {
    db::DbConnection reader = lumora::testing::open_file(paths_.database_path);
    auto task = load_image_studio_task(reader, kTaskId);
    if (!task || !*task) return "none";
    return fmt::format("{}/{}", image_studio_status_name((*task)->status), (*task)->remaining_assets.size());
  }

  // The home opened once by lumora-invoke, as before any command.
  void open_home() {
    const auto opened = lumora::testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
  }

  // The audit details of the action, one line each.
  std::string audit_details(std::string_view action) {
    return rows("SELECT detail_json FROM audit_events WHERE action = ?1 AND entity_id = ?2 ORDER BY id",
                {action, kTaskId});
  }

  static std::vector<std::string> item_statuses(const ImageStudioTask& task) {
    std::vector<std::string> statuses;
    for (const ImageStudioPlanItem& item : task.plan) statuses.push_back(item.status);
    return statuses;
  }

  static std::vector<std::string> asset_kinds(const ImageStudioTask& task) {
    std::vector<std::string> kinds;
    for (const ImageStudioAsset& asset : task.remaining_assets) {
      kinds.push_back(asset.output_path ? asset.kind : asset.kind + " (failed)");
    }
    return kinds;
  }

  fs::path photo_;
  std::mutex mutex_;  // guards what the fake's thread reads and writes below
  FakeAnswer image_answer_;
  std::vector<std::string_view> failing_;
  bool fail_every_image_ = false;
  bool watch_progress_ = false;
  std::vector<std::string> watched_;
  // When set (before any run starts), answers every image request instead.
  std::function<std::optional<FakeAnswer>(const lumora::testing::CapturedRequest&)> image_rule_;
};

TEST_F(StudioGenerationRunsTest, ASampleIsConfirmedAndTheRemainingImagesFinishTheSet) {
  seed_task(planned_task(ImageStudioStatus::kPlanning));

  const CommandAnswer sample = call("generate_image_studio_sample", task_arg());
  ASSERT_TRUE(sample.ok) << sample.error;
  EXPECT_EQ(sample.value.find("status")->string_if(), "SAMPLE_REVIEW");
  const std::optional<ImageStudioTask> sampled = read_task(kTaskId);
  ASSERT_TRUE(sampled && sampled->sample_asset);
  EXPECT_EQ(sampled->sample_asset->kind, "main");
  ASSERT_TRUE(sampled->sample_asset->output_path);
  EXPECT_TRUE(fs::is_regular_file(*sampled->sample_asset->output_path));
  EXPECT_FALSE(sampled->sample_confirmed);
  EXPECT_EQ(item_statuses(*sampled), (std::vector<std::string>{"GENERATED", "PLANNED", "PLANNED"}));
  EXPECT_EQ(audit_details("image_studio.sample_generated"), "{\"error\":null,\"status\":\"SAMPLE_REVIEW\"}\n");

  const CommandAnswer confirmed = call("confirm_image_studio_sample", task_arg());
  ASSERT_TRUE(confirmed.ok) << confirmed.error;
  EXPECT_EQ(confirmed.value.find("status")->string_if(), "BATCH_GENERATING");

  const CommandAnswer remaining = call("generate_image_studio_remaining", task_arg());
  ASSERT_TRUE(remaining.ok) << remaining.error;
  const std::optional<ImageStudioTask> done = read_task(kTaskId);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, ImageStudioStatus::kCompleted);
  EXPECT_FALSE(done->error) << *done->error;
  EXPECT_TRUE(done->sample_confirmed);
  ASSERT_TRUE(done->sample_asset);  // the sample stays the first image
  EXPECT_EQ(asset_kinds(*done), (std::vector<std::string>{"scene", "selling", "detail_page"}));
  EXPECT_EQ(item_statuses(*done), (std::vector<std::string>{"GENERATED", "GENERATED", "GENERATED"}));
  EXPECT_EQ(audit_details("image_studio.remaining_generated"),
            "{\"count\":3,\"error\":null,\"status\":\"COMPLETED\"}\n");

  // The detail page opens with the sample, as the page of a whole set run
  // over the same plan does: the two pages are of one height.
  const auto page_height = [](const ImageStudioTask& task) -> std::uint32_t {
    const ImageStudioAsset& page = task.remaining_assets.back();
    if (page.kind != "detail_page" || !page.output_path) return 0;
    auto image = imaging::decode_rgba_file(*page.output_path);
    return image ? image->height() : 0;
  };
  const std::uint32_t sample_road = page_height(*done);
  const CommandAnswer whole = call("generate_image_studio_set", task_arg());
  ASSERT_TRUE(whole.ok) << whole.error;
  const std::optional<ImageStudioTask> remade = read_task(kTaskId);
  ASSERT_TRUE(remade);
  ASSERT_EQ(asset_kinds(*remade), (std::vector<std::string>{"main", "scene", "selling", "detail_page"}));
  EXPECT_NE(sample_road, 0u);
  EXPECT_EQ(sample_road, page_height(*remade));
}

// The set's image is opaque wherever a shop page shows it: the texts
// typeset on a drawn picture leave no speck to see through at the edges of
// their letters, and a picture the model answered on a transparent ground
// is laid on white, the finished file and the model's side file alike (the
// detail page is drawn from the side file).
TEST_F(StudioGenerationRunsTest, TheFinishedImageIsOpaque) {
  const struct {
    std::string name;
    imaging::RgbaImage drawn;
  } cases[] = {
      {"drawn", lumora::testing::detailed_picture(800, 800, 2)},
      {"transparent-ground", lumora::testing::detailed_picture_on_transparent_ground(800, 800, 160)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ImageStudioAsset> made = one_image_set(c.drawn);
    ASSERT_TRUE(made);
    const ImageStudioAsset& image = *made;
    ASSERT_TRUE(image.output_path) << image.error.value_or("");
    auto finished = imaging::decode_rgba_file(*image.output_path);
    ASSERT_TRUE(finished) << finished.error();
    std::size_t see_through = 0;
    for (std::size_t at = 3; at < finished->bytes().size(); at += 4) see_through += finished->bytes()[at] != 255;
    EXPECT_EQ(see_through, 0u);
    const fs::path finished_path(*image.output_path);
    auto side = imaging::decode_rgba_file(finished_path.parent_path() / (finished_path.stem().string() + "-model.png"));
    ASSERT_TRUE(side) << side.error();
    const imaging::Rgba edge = side->at(4, side->height() / 2);
    if (c.drawn.at(0, c.drawn.height() / 2).a == 0) {
      EXPECT_EQ(edge, (imaging::Rgba{255, 255, 255, 255}));
    }
  }
}

// A home whose sample was made, then moved to another folder (the old one
// gone): the task shows its pictures from today's folder, and the rest of
// the set is made there. The seller's photo lies inside the home, in a row
// written before paths were stored relative (its old absolute path); the
// sample the run made is written down below the asset folder.
TEST_F(StudioGenerationRunsTest, AMovedHomeShowsTheTasksPicturesAndFinishesItsSet) {
  const fs::path inside = paths_.listing_assets_dir() / "imports" / "cup.png";
  fs::create_directories(inside.parent_path());
  fs::copy_file(photo_, inside);
  ImageStudioTask task = planned_task(ImageStudioStatus::kPlanning);
  task.source_image_path = inside.string();
  task.source_images[0].path = inside.string();
  seed_task(task);
  const CommandAnswer sample = call("generate_image_studio_sample", task_arg());
  ASSERT_TRUE(sample.ok) << sample.error;
  const std::string stored =
      rows("SELECT json_extract(sample_asset_json, '$.outputPath') FROM image_studio_tasks");
  EXPECT_TRUE(stored.starts_with("generated/image-studio/" + std::string(kTaskId) + "/main-01-")) << stored;

  lumora::testing::TempDir elsewhere;
  const fs::path moved = elsewhere.path() / "moved-home";
  db_ = db::DbConnection();
  fs::copy(home_.path(), moved, fs::copy_options::recursive);
  fs::remove_all(paths_.local_data_dir);
  const fs::path moved_assets = moved / fs::relative(paths_.listing_assets_dir(), home_.path());
  auto on_moved = [&](std::string_view command, std::string_view arguments) {
    const auto result = lumora::testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", moved.string(), std::string(command), std::string(arguments)},
        invoke_environment_);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
    return json::parse(result.out).value_or(json::Value());
  };

  const json::Value listed = on_moved("get_image_studio_tasks", "{}");
  ASSERT_TRUE(listed.is_array() && listed.as_array().size() == 1) << json::to_text(listed);
  const json::Value& shown_task = listed.as_array()[0];
  EXPECT_EQ(shown_task.find("sourceImagePath")->string_if(), (moved_assets / "imports" / "cup.png").string());
  const std::string sample_path(shown_task.find("sampleAsset")->find("outputPath")->as_string());
  EXPECT_EQ(fs::path(sample_path).parent_path(), moved_assets / "generated" / "image-studio" / kTaskId);
  // The view's picture address of the sample, as the window builds it.
  const auto shown = shell::serve_asset(moved_assets, "/" + sample_path);
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body, lumora::testing::read_bytes(sample_path));

  on_moved("confirm_image_studio_sample", task_arg());
  const json::Value done = on_moved("generate_image_studio_remaining", task_arg());
  EXPECT_EQ(done.find("status")->string_if(), "COMPLETED") << json::to_text(done);
  EXPECT_TRUE(done.find("error")->is_null()) << json::to_text(done);
  ASSERT_EQ(done.find("remainingAssets")->as_array().size(), 3u);
  for (const json::Value& asset : done.find("remainingAssets")->as_array()) {
    const fs::path made(asset.find("outputPath")->as_string());
    EXPECT_EQ(made.parent_path(), moved_assets / "generated" / "image-studio" / kTaskId);
    EXPECT_TRUE(fs::is_regular_file(made)) << made;
  }
}

TEST_F(StudioGenerationRunsTest, ASetWhoseSecondImageFailsEndsCompletedWithItsSummaryAndTheDetailPage) {
  seed_task(planned_task(ImageStudioStatus::kPlanning));
  fail_images_of({"purpose-B"});
  {
    std::lock_guard lock(mutex_);
    watch_progress_ = true;
  }

  const CommandAnswer set = call("generate_image_studio_set", task_arg());
  ASSERT_TRUE(set.ok) << set.error;
  const std::optional<ImageStudioTask> done = read_task(kTaskId);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, ImageStudioStatus::kCompleted);
  EXPECT_EQ(asset_kinds(*done), (std::vector<std::string>{"main", "scene (failed)", "selling", "detail_page"}));
  EXPECT_EQ(item_statuses(*done), (std::vector<std::string>{"GENERATED", "BLOCKED", "GENERATED"}));
  const ImageStudioAsset& failed = done->remaining_assets[1];
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.index, 2u);
  EXPECT_FALSE(failed.asset_ref || failed.output_path || failed.quality || failed.consistency_note);
  EXPECT_EQ(failed.provenance, "");
  EXPECT_EQ(failed.source_label, "");
  ASSERT_TRUE(done->error);
  EXPECT_EQ(*done->error, "1 张未生成，其余已完成：第 2 张（场景图）：" + *failed.error);
  EXPECT_NE(failed.error->find("内容审核未通过"), std::string::npos) << *failed.error;
  EXPECT_EQ(set.value.find("error")->string_if(), *done->error);
  EXPECT_EQ(audit_details("image_studio.set_generated"),
            json::to_text(json::Value::object({{"count", json::Value(4)},
                                               {"error", json::Value(*done->error)},
                                               {"status", json::Value("COMPLETED")}})) +
                "\n");

  // Each image request found the images before it already saved.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(watched_, (std::vector<std::string>{"BATCH_GENERATING/0", "BATCH_GENERATING/1", "BATCH_GENERATING/2"}));
}

// The program closes while a set is under way, at each call of its end: the
// last image's draw, the review of the set (which finds the first picture
// another product), the redo that draws that picture again. What is being
// made is made and paid for, so it stays and the set ends completed with
// its detail page rather than left generating; but from the close on no
// call of the set starts (no drawn-text check, no review, no redo, no
// second review of the redone picture), and a picture keeps the one note
// it had.
TEST_F(StudioGenerationRunsTest, ASetThatTheProgramsCloseCutsShortKeepsItsPicturesAndSendsNothingMore) {
  constexpr std::string_view kFirstNote = "一致性检查未通过（30 分）：换了型号";
  enum class Call { kImage, kTextCheck, kReview };
  struct ClosePoint {
    std::string_view name;
    // Whether the close comes at this call: its kind, the calls of that
    // kind so far (this one counted).
    std::function<bool(const lumora::testing::CapturedRequest&, Call, int count)> closes_here;
    int images;
    int reviews;
    std::optional<std::string_view> first_note;
    bool first_drawn_again;
  };
  const std::vector<ClosePoint> points = {
      // The drawn-text check's brief names the image's purpose.
      {"the last image's drawn-text check",
       [](const auto& request, Call call, int) {
         return call == Call::kTextCheck && request.body.find("purpose-C") != std::string::npos;
       },
       3, 0, std::nullopt, false},
      {"the review", [](const auto&, Call call, int count) { return call == Call::kReview && count == 1; }, 3, 1,
       kFirstNote, false},
      {"the redo's draw", [](const auto&, Call call, int count) { return call == Call::kImage && count == 4; }, 4, 1,
       kFirstNote, true},
  };
  exec("UPDATE settings SET vision_model = 'fake-vision' WHERE id = 1");
  const FakeAnswer drawn = image_answer_;
  std::mutex mutex;
  StopSignal* closing = nullptr;
  const ClosePoint* point = nullptr;
  std::map<Call, int> calls;
  int after_close = 0;
  std::optional<std::string> first_reviewed;  // the first picture's file as the review saw it
  // The image calls come to the fixture's image rule, the vision calls to
  // the rule after it: both answer here.
  const auto answer = [&](const lumora::testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
    std::lock_guard lock(mutex);
    if (closing == nullptr || point == nullptr) return FakeAnswer::error(500, "忙");
    if (closing->requested()) ++after_close;
    const Call call = request.path.ends_with("/images/edits") || request.path.ends_with("/images/generations")
                          ? Call::kImage
                          : request.body.find("一致性审核员") != std::string::npos ? Call::kReview
                                                                                  : Call::kTextCheck;
    const int count = ++calls[call];
    if (call == Call::kReview && count == 1) {
      const std::optional<ImageStudioTask> saved = read_task(kTaskId);
      if (saved && !saved->remaining_assets.empty()) first_reviewed = saved->remaining_assets.front().output_path;
    }
    if (point->closes_here(request, call, count)) closing->request();
    if (call == Call::kImage) return drawn;
    if (call == Call::kReview) {
      return FakeAnswer::chat(R"({"same_product":false,"confidence":0.2,"score":30,"issues":["换了型号"]})");
    }
    return FakeAnswer::error(500, "忙");
  };
  image_rule_ = answer;
  media_.on_request(answer);

  for (const ClosePoint& case_point : points) {
    SCOPED_TRACE(case_point.name);
    seed_task(planned_task(ImageStudioStatus::kPlanning));
    // A program of its own: a close, once asked for, stays.
    auto program = app::open_application(paths_);
    ASSERT_TRUE(program) << program.error();
    {
      std::lock_guard lock(mutex);
      closing = &program->state->closing();
      point = &case_point;
      calls.clear();
      after_close = 0;
      first_reviewed.reset();
    }
    command::CommandContext context(paths_, program->state.get(), nullptr);
    auto set = generate_image_studio_set_command(context, std::string(kTaskId));
    std::lock_guard lock(mutex);
    closing = nullptr;
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(after_close, 0);
    EXPECT_EQ(calls[Call::kImage], case_point.images);
    EXPECT_EQ(calls[Call::kReview], case_point.reviews);
    const std::optional<ImageStudioTask> stored = read_task(kTaskId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, ImageStudioStatus::kCompleted);
    EXPECT_EQ(asset_kinds(*stored), (std::vector<std::string>{"main", "scene", "selling", "detail_page"}));
    EXPECT_EQ(item_statuses(*stored), (std::vector<std::string>{"GENERATED", "GENERATED", "GENERATED"}));
    for (const fs::path& file : picture_files(*stored)) {
      EXPECT_TRUE(fs::exists(paths_.listing_assets_dir() / file)) << file;
    }
    const ImageStudioAsset& first = stored->remaining_assets.front();
    EXPECT_EQ(first.consistency_note, case_point.first_note);
    if (first_reviewed) {
      EXPECT_EQ(first.output_path != first_reviewed, case_point.first_drawn_again);
    }
  }
}

// Two tasks' sets made at once by two processes against one media service
// that paints each task's pictures in a colour of its own: every picture of
// a task is that task's, in that task's folder, none of the other's.
TEST_F(StudioGenerationRunsTest, TwoSetsMadeAtOnceEachKeepOnlyTheirOwnPictures) {
  constexpr std::string_view kRedTask = "image-studio-000000000000000000000000000000c1";
  constexpr std::string_view kBlueTask = "image-studio-000000000000000000000000000000c2";
  const auto tinted = [](bool red) {
    return picture_answer(lumora::testing::tinted_detailed_picture(800, 800, red ? 3 : 5, red));
  };
  const FakeAnswer red = tinted(true);
  const FakeAnswer blue = tinted(false);
  // The two runs ask in step: each task's n-th picture is answered only
  // once the other task has asked for its n-th too (or its run has ended),
  // so their requests interleave.
  std::mutex step_mutex;
  std::condition_variable stepped;
  std::array<int, 2> asked{0, 0};
  std::array<bool, 2> ended{false, false};
  bool interleaved = false;
  image_rule_ = [&](const lumora::testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
    const bool is_red = request.body.find("红色任务") != std::string::npos;
    if (!is_red && request.body.find("蓝色任务") == std::string::npos) return FakeAnswer::error(400, "unknown task");
    const std::size_t mine = is_red ? 0 : 1;
    std::unique_lock lock(step_mutex);
    const int n = ++asked[mine];
    stepped.notify_all();
    if (stepped.wait_for(lock, std::chrono::seconds(20), [&] { return asked[1 - mine] >= n || ended[1 - mine]; }) &&
        asked[1 - mine] >= n) {
      interleaved = true;
    }
    return is_red ? red : blue;
  };
  for (const auto& [id, word] : {std::pair{kRedTask, "红色任务"}, std::pair{kBlueTask, "蓝色任务"}}) {
    ImageStudioTask task = planned_task(ImageStudioStatus::kPlanning);
    task.id = std::string(id);
    for (ImageStudioPlanItem& item : task.plan) item.purpose = std::string(word) + item.purpose;
    seed_task(task);
  }

  std::array<CommandAnswer, 2> answers;
  {
    const auto run = [&](std::size_t which, std::string_view id) {
      answers[which] = call("generate_image_studio_set", task_arg(id));
      std::lock_guard lock(step_mutex);
      ended[which] = true;
      stepped.notify_all();
    };
    std::jthread red_run(run, 0, kRedTask);
    std::jthread blue_run(run, 1, kBlueTask);
  }
  ASSERT_TRUE(answers[0].ok) << answers[0].error;
  ASSERT_TRUE(answers[1].ok) << answers[1].error;
  {
    std::lock_guard lock(step_mutex);
    EXPECT_TRUE(interleaved) << "the two runs never asked side by side";
    EXPECT_EQ(asked, (std::array<int, 2>{3, 3}));
  }

  for (const auto& [id, is_red] : {std::pair{kRedTask, true}, std::pair{kBlueTask, false}}) {
    SCOPED_TRACE(std::string(id));
    const std::optional<ImageStudioTask> done = read_task(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, ImageStudioStatus::kCompleted);
    EXPECT_FALSE(done->error) << *done->error;
    ASSERT_EQ(asset_kinds(*done), (std::vector<std::string>{"main", "scene", "selling", "detail_page"}));
    for (const ImageStudioAsset& asset : done->remaining_assets) {
      SCOPED_TRACE(asset.kind);
      const fs::path made(*asset.output_path);
      EXPECT_EQ(made.parent_path().filename(), fs::path(id));
      if (asset.kind == "detail_page") continue;  // the set's pictures typeset on a long page
      auto picture = imaging::decode_rgba_file(made);
      ASSERT_TRUE(picture) << picture.error();
      EXPECT_EQ(lumora::testing::reads_more_red_than_blue(*picture), is_red) << made;
    }
  }
}

// The store removed while its task's set run waits on the consistency
// review: the purge deletes the task's row but leaves its pictures to the
// run holding the task; the images the run draws again after that and its
// detail page find the task gone, and the next opening takes the folder
// away with everything in it, never an orphan folder no row and no record
// names.
TEST_F(StudioGenerationRunsTest, AStoreRemovedWhileItsSetRunsLeavesNoPictureFolderBehind) {
  exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'taobao', '店', 't', 't')");
  exec("INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
       "VALUES ('acct-s1', 's1', '淘宝', 'a', 'profile-s1', 't', 't')");
  exec("UPDATE settings SET vision_model = 'fake-vision' WHERE id = 1");
  seed_task(planned_task(ImageStudioStatus::kPlanning));
  std::mutex held_mutex;
  std::condition_variable held_changed;
  bool reviewing = false;
  bool released = false;
  // Every review fails its image, so each is drawn again; the first one
  // waits until the store is gone. The drawn-text checks get no answer.
  media_.on_request([&](const lumora::testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
    fprintf(stderr, "REQ %s %d %d\n", request.path.c_str(), (int)(request.body.find("purpose-C") != std::string::npos), (int)(request.body.find("一致性审核员") != std::string::npos));
    if (request.path.ends_with("/images/edits") || request.path.ends_with("/images/generations")) {
      return image_answer_;
    }
    if (request.body.find("一致性审核员") == std::string::npos) return FakeAnswer::error(500, "忙");
    std::unique_lock lock(held_mutex);
    reviewing = true;
    held_changed.notify_all();
    held_changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    return FakeAnswer::chat(R"({"same_product":false,"confidence":0.2,"score":30,"issues":["换了型号"]})");
  });
  const fs::path output = studio_output_dir(paths_.listing_assets_dir(), kTaskId);

  CommandAnswer set;
  {
    std::jthread run([&] { set = call("generate_image_studio_set", task_arg()); });
    {
      std::unique_lock lock(held_mutex);
      ASSERT_TRUE(held_changed.wait_for(lock, std::chrono::seconds(30), [&] { return reviewing; }));
    }
    // lumora-invoke ends once the purge it started has.
    const auto removed = run_command("remove_platform_account", R"({"accountId":"acct-s1"})");
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(rows("SELECT count(*) FROM image_studio_tasks"), "0\n");
    EXPECT_EQ(rows("SELECT kind, item_id FROM store_purge_files"), fmt::format("image_studio_task|{}\n", kTaskId));
    std::lock_guard lock(held_mutex);
    released = true;
    held_changed.notify_all();
  }
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.error, kStudioTaskMissing);

  open_home();
  EXPECT_FALSE(fs::exists(output)) << output;
  EXPECT_EQ(rows("SELECT kind, item_id FROM store_purge_files"), "");
}

TEST_F(StudioGenerationRunsTest, ASetWhoseEveryImageFailsEndsBlockedWithoutADetailPage) {
  ImageStudioTask task = planned_task(ImageStudioStatus::kCompleted);
  task.sample_asset = ImageStudioAsset{.kind = "main", .index = 1, .output_path = "/old/main.png"};
  task.sample_confirmed = true;
  task.error = "上一次的摘要";
  seed_task(task);
  fail_images_of({"purpose-A", "purpose-B", "purpose-C"});

  const CommandAnswer set = call("generate_image_studio_set", task_arg());
  ASSERT_TRUE(set.ok) << set.error;
  const std::optional<ImageStudioTask> done = read_task(kTaskId);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, ImageStudioStatus::kBlocked);
  EXPECT_FALSE(done->sample_asset);
  EXPECT_FALSE(done->sample_confirmed);
  EXPECT_EQ(asset_kinds(*done), (std::vector<std::string>{"main (failed)", "scene (failed)", "selling (failed)"}));
  ASSERT_TRUE(done->error);
  EXPECT_TRUE(done->error->starts_with("3 张未生成：第 1 张（主图）：")) << *done->error;
  EXPECT_NE(done->error->find("；第 2 张（场景图）："), std::string::npos) << *done->error;
  EXPECT_NE(done->error->find("；第 3 张（卖点图）："), std::string::npos) << *done->error;
  EXPECT_EQ(done->error->find("详情页长图"), std::string::npos) << *done->error;
}

// A set made again (the view's redo: a new plan, then the set run; or the
// set run alone) against a service that now refuses every picture leaves
// the earlier pictures in the task and on disk, and says so; once the
// service answers again the new set replaces them.
TEST_F(StudioGenerationRunsTest, ASetMadeAgainThatMakesNoPictureKeepsTheEarlierSet) {
  const std::vector<std::vector<std::string_view>> roads = {
      {"generate_image_studio_set"}, {"replan_image_studio_task", "generate_image_studio_set"}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.size() == 1 ? "set again" : "replan, then set");
    const ImageStudioTask earlier = finished_set();
    ASSERT_EQ(asset_kinds(earlier), (std::vector<std::string>{"main", "scene", "selling", "detail_page"}));

    fail_every_image(true);
    CommandAnswer last;
    for (std::string_view command : road) {
      last = call(command, task_arg());
      ASSERT_TRUE(last.ok) << command << ": " << last.error;
    }
    std::optional<ImageStudioTask> stored = read_task(kTaskId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, ImageStudioStatus::kBlocked);
    EXPECT_EQ(stored->remaining_assets, earlier.remaining_assets);
    EXPECT_EQ(json::to_text(*last.value.find("remainingAssets")), json::to_text(json::to_value(earlier.remaining_assets)));
    for (const fs::path& file : picture_files(earlier)) EXPECT_TRUE(fs::is_regular_file(file)) << file;
    for (const std::string& status : item_statuses(*stored)) EXPECT_EQ(status, "BLOCKED");
    ASSERT_TRUE(stored->error);
    EXPECT_TRUE(stored->error->starts_with(fmt::format("{} 张未生成：第 1 张（主图）：", stored->plan.size())))
        << *stored->error;
    EXPECT_TRUE(stored->error->ends_with("；之前生成的图片已保留")) << *stored->error;

    fail_every_image(false);
    ASSERT_TRUE(call("generate_image_studio_set", task_arg()).ok);
    stored = read_task(kTaskId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, ImageStudioStatus::kCompleted);
    EXPECT_FALSE(stored->error);
    for (const fs::path& file : picture_files(earlier)) EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : picture_files(*stored)) EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
}

// A new plan keeps the earlier set on show; a sample drawn on it begins
// the new set, so the remaining run never takes a picture of the earlier
// set for one of the new plan's images.
TEST_F(StudioGenerationRunsTest, ASampleDrawnOnANewPlanBeginsANewSet) {
  const ImageStudioTask earlier = finished_set();
  // As a new plan leaves it: planning again, the earlier pictures still named.
  exec(fmt::format("UPDATE image_studio_tasks SET status = 'PLANNING', "
                   "plan_json = replace(plan_json, '\"GENERATED\"', '\"PLANNED\"') WHERE id = '{}'",
                   kTaskId));
  ASSERT_TRUE(call("generate_image_studio_sample", task_arg()).ok);
  std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored && stored->sample_asset);
  EXPECT_EQ(stored->status, ImageStudioStatus::kSampleReview);
  EXPECT_EQ(asset_kinds(*stored), std::vector<std::string>{});
  for (const fs::path& file : picture_files(earlier)) EXPECT_FALSE(fs::exists(file)) << file;

  ASSERT_TRUE(call("confirm_image_studio_sample", task_arg()).ok);
  ASSERT_TRUE(call("generate_image_studio_remaining", task_arg()).ok);
  stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kCompleted);
  EXPECT_EQ(asset_kinds(*stored), (std::vector<std::string>{"scene", "selling", "detail_page"}));
  const std::vector<fs::path> earlier_files = picture_files(earlier);
  for (const fs::path& file : picture_files(*stored)) {
    EXPECT_EQ(std::ranges::count(earlier_files, file), 0) << file;
  }
}

// The service answers a thumbnail: the image is still made at the size
// asked for, and its quality note tells the seller it was blown up from a
// small picture; a picture at most twice too small is not remarked on.
TEST_F(StudioGenerationRunsTest, APictureFarSmallerThanAskedIsMarkedOnItsImage) {
  const std::vector<std::pair<std::uint32_t, bool>> cases = {{64, true}, {400, false}, {1024, false}};
  for (const auto& [side, marked] : cases) {
    SCOPED_TRACE(side);
    const std::optional<ImageStudioAsset> made = one_image_set(lumora::testing::detailed_picture(side, side, 3));
    ASSERT_TRUE(made);
    const ImageStudioAsset& image = *made;
    ASSERT_TRUE(image.quality && image.output_path) << json::to_text(json::to_value(image));
    const std::string note = fmt::format("；注意：生图模型只返回了 {0}x{0} 的小图，放大到 800x800 后会模糊，建议重新生成这张", side);
    EXPECT_EQ(image.quality->ends_with(note), marked) << *image.quality;
    EXPECT_NE(image.quality->find("尺寸 800x800"), std::string::npos) << *image.quality;
  }
}

// The detail page is drawn from the set's own pictures: one the set warns
// against (a thumbnail blown up, a product the review says is not the
// seller's) is named on the page too, and the page is then not offered for
// upload as it is.
TEST_F(StudioGenerationRunsTest, ADetailPageDrawnFromAPictureTheSetWarnsAgainstSaysSo) {
  constexpr std::string_view kReady = "，可直接上传到详情页";
  struct Case {
    std::string name;
    bool thumbnail_for_b;  // the service answers image B with a 64x64 picture
    bool review_fails;     // every consistency review says another product
    std::vector<std::string> warnings;  // after the page's "；注意：", in page order
  };
  const std::string failed_review =
      "一致性检查未通过（30 分）：换了型号；已自动重做一次仍未通过，建议换一张更清楚的实拍图后点「重新生成整套」";
  const std::vector<Case> cases = {
      {"pictures the set has nothing against", false, false, {}},
      {"a thumbnail", true, false,
       {"第 2 张（场景图）：生图模型只返回了 64x64 的小图，放大到 800x800 后会模糊，建议重新生成这张"}},
      {"a failed review", false, true,
       {"第 1 张（主图）：" + failed_review, "第 3 张（卖点图）：" + failed_review,
        "第 2 张（场景图）：" + failed_review}},
  };
  const FakeAnswer full = image_answer_;
  const FakeAnswer small = picture_answer(lumora::testing::detailed_picture(64, 64, 3));
  // Every review, when a vision model is set, says another product; the
  // drawn-text checks get no answer.
  media_.on_request([](const lumora::testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
    if (request.body.find("一致性审核员") == std::string::npos) return FakeAnswer::error(500, "忙");
    return FakeAnswer::chat(R"({"same_product":false,"confidence":0.2,"score":30,"issues":["换了型号"]})");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(c.review_fails ? "UPDATE settings SET vision_model = 'fake-vision' WHERE id = 1"
                        : "UPDATE settings SET vision_model = '' WHERE id = 1");
    image_rule_ = [&](const lumora::testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
      return c.thumbnail_for_b && request.body.find("purpose-B") != std::string::npos ? small : full;
    };
    seed_task(planned_task(ImageStudioStatus::kPlanning));

    const CommandAnswer set = call("generate_image_studio_set", task_arg());
    ASSERT_TRUE(set.ok) << set.error;
    const std::optional<ImageStudioTask> stored = read_task(kTaskId);
    ASSERT_TRUE(stored && !stored->remaining_assets.empty());
    const ImageStudioAsset& page = stored->remaining_assets.back();
    ASSERT_EQ(page.kind, "detail_page");
    ASSERT_TRUE(page.quality);
    const std::string& quality = *page.quality;
    EXPECT_TRUE(quality.starts_with("本地排版详情页长图；尺寸 750x")) << quality;
    std::vector<std::string> warnings;
    for (std::size_t at = quality.find("；注意："); at != std::string::npos;) {
      const std::size_t from = at + std::string_view("；注意：").size();
      at = quality.find("；注意：", from);
      warnings.push_back(quality.substr(from, at == std::string::npos ? std::string::npos : at - from));
    }
    EXPECT_EQ(warnings, c.warnings) << quality;
    EXPECT_EQ(quality.ends_with(kReady), c.warnings.empty()) << quality;
  }
}

TEST_F(StudioGenerationRunsTest, AFailedSaveMidRunAnswersItsErrorAndKeepsTheImagesSavedBefore) {
  seed_task(planned_task(ImageStudioStatus::kPlanning));
  // The save after the second image meets a full disk.
  exec("CREATE TRIGGER full_disk BEFORE UPDATE ON image_studio_tasks "
       "WHEN json_array_length(NEW.remaining_assets_json) >= 2 BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");

  const CommandAnswer set = call("generate_image_studio_set", task_arg());
  ASSERT_FALSE(set.ok);
  EXPECT_NE(set.error.find("database or disk is full"), std::string::npos) << set.error;
  std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kBatchGenerating);
  EXPECT_EQ(asset_kinds(*stored), (std::vector<std::string>{"main"}));
  EXPECT_EQ(item_statuses(*stored), (std::vector<std::string>{"GENERATED", "PLANNED", "PLANNED"}));
  EXPECT_EQ(audit_details("image_studio.set_generated"), "");

  // The disk stays full: the open program's listing cannot settle the row,
  // yet shows the run ended with its reason, not "批量生成中" until there is
  // room; once there is, the listing writes it so.
  exec("DROP TRIGGER full_disk");
  exec("CREATE TRIGGER full_disk BEFORE UPDATE ON image_studio_tasks "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  auto program = app::open_application(paths_);
  ASSERT_TRUE(program) << program.error();
  command::CommandContext context(paths_, program->state.get(), nullptr);
  const auto listed = [&] {
    auto answer = list_image_studio_tasks(context);
    EXPECT_TRUE(answer) << answer.error();
    const auto tasks = json::parse(answer ? answer->text : std::string("[]"));
    if (!tasks || !tasks->is_array() || tasks->as_array().empty()) return std::string("<none>");
    const json::Value& task = tasks->as_array().front();
    return task.find("status")->as_string() + "|" + std::string(task.find("error")->string_if().value_or(""));
  };
  const std::string settled = "BLOCKED|" + std::string(kStudioRunInterrupted);
  EXPECT_EQ(listed(), settled);
  EXPECT_EQ(read_task(kTaskId)->status, ImageStudioStatus::kBatchGenerating);
  exec("DROP TRIGGER full_disk");
  EXPECT_EQ(listed(), settled);
  stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kBlocked);
  EXPECT_EQ(asset_kinds(*stored), (std::vector<std::string>{"main"}));
}

TEST_F(StudioGenerationRunsTest, ASampleWhoseImageFailsBlocksTheTaskAndKeepsThePlan) {
  seed_task(planned_task(ImageStudioStatus::kPlanning));
  fail_images_of({"purpose-A"});

  const CommandAnswer sample = call("generate_image_studio_sample", task_arg());
  ASSERT_TRUE(sample.ok) << sample.error;
  const std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kBlocked);
  EXPECT_FALSE(stored->sample_asset);
  ASSERT_TRUE(stored->error);
  EXPECT_NE(stored->error->find("内容审核未通过"), std::string::npos) << *stored->error;
  EXPECT_EQ(item_statuses(*stored), (std::vector<std::string>{"PLANNED", "PLANNED", "PLANNED"}));
  EXPECT_EQ(audit_details("image_studio.sample_generated"),
            json::to_text(json::Value::object(
                {{"error", json::Value(*stored->error)}, {"status", json::Value("BLOCKED")}})) +
                "\n");
}

// The image service took the request and then did not answer in time: the
// seller reads that the service was too slow, not that their network failed.
TEST_F(StudioGenerationRunsTest, AnImageServiceTooSlowToAnswerIsToldAsSlowNotAsTheNetwork) {
  lumora::testing::write_bytes(home_.path() / "services.json",
                               R"({"image_studio.rate_limit_first_wait_ms":0,"image_studio.rate_limit_second_wait_ms":0,)"
                               R"("ai.media_client.total_ms":300})");
  image_rule_ = [this](const lumora::testing::CapturedRequest&) -> std::optional<FakeAnswer> {
    return image_answer_.delayed(std::chrono::seconds(20));
  };
  seed_task(planned_task(ImageStudioStatus::kPlanning));

  const CommandAnswer sample = call("generate_image_studio_sample", task_arg());
  ASSERT_TRUE(sample.ok) << sample.error;
  const std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kBlocked);
  EXPECT_EQ(stored->error, "图片生成调用失败: " + std::string(net::kAnswerTimedOutText));
}

// A relay that refuses with HTTP 200 and an error object: the image's
// record holds the service's own reason, and a rate limit said that way is
// waited out like a 429.
TEST_F(StudioGenerationRunsTest, AnErrorAnsweredWithHttp200IsTheServicesOwnReason) {
  struct Case {
    std::string name;
    std::vector<std::string> answers;  // the bodies of the image calls in turn, then the picture
    std::string status;
    std::string error;  // what the single image's record holds; empty: none
  };
  const std::vector<Case> cases = {
      {"an error object", {R"({"error":{"message":"上游渠道暂不可用","type":"server_error"}})"},
       "BLOCKED", "参考图编辑返回错误（HTTP 200 OK）: 上游渠道暂不可用"},
      {"a top-level message", {R"({"code":50001,"message":"模型繁忙"})"},
       "BLOCKED", "参考图编辑返回错误（HTTP 200 OK）: 模型繁忙"},
      {"a rate limit, then the picture", {R"({"error":{"message":"Rate limit reached, retry later"}})", ""},
       "COMPLETED", ""},
      // A picture named beside a greeting fails for its own reason.
      {"a picture that cannot be fetched", {R"({"code":0,"message":"success","data":[{"url":"ftp://cdn/1.png"}]})"},
       "BLOCKED", "图片下载地址不是有效的 HTTP(S) URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> calls = 0;
    image_rule_ = [&](const lumora::testing::CapturedRequest&) -> std::optional<FakeAnswer> {
      const std::size_t call = calls++;
      // Past the listed answers (or at an empty one) the picture.
      if (call >= c.answers.size() || c.answers[call].empty()) return image_answer_;
      return FakeAnswer::json(200, c.answers[call]);
    };
    seed_task(planned_task(ImageStudioStatus::kPlanning, 1));

    const CommandAnswer set = call("generate_image_studio_set", task_arg());
    ASSERT_TRUE(set.ok) << set.error;
    const std::optional<ImageStudioTask> stored = read_task(kTaskId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(image_studio_status_name(stored->status), c.status);
    ASSERT_FALSE(stored->remaining_assets.empty());
    EXPECT_EQ(stored->remaining_assets.front().error.value_or(""), c.error);
    EXPECT_EQ(stored->remaining_assets.front().output_path.has_value(), c.error.empty());
  }
}

TEST_F(StudioGenerationRunsTest, ARemainingRunOverAOneItemPlanCompletesAtOnce) {
  ImageStudioTask task = planned_task(ImageStudioStatus::kBlocked, 1);
  task.sample_asset = ImageStudioAsset{.kind = "main", .index = 1, .output_path = photo_.string()};
  task.sample_confirmed = true;
  task.remaining_assets = {ImageStudioAsset{.kind = "scene", .index = 2, .error = "旧的失败"}};
  task.error = "上一次的摘要";
  seed_task(task);

  const CommandAnswer remaining = call("generate_image_studio_remaining", task_arg());
  ASSERT_TRUE(remaining.ok) << remaining.error;
  const std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kCompleted);
  EXPECT_EQ(stored->error, "上一次的摘要");
  EXPECT_EQ(stored->remaining_assets, task.remaining_assets);
  EXPECT_EQ(media_.request_count(), 0u);
}

// Every run against every status: a refusal names its reason and leaves the
// row as it was; an accepted run answers the task (its image fails at once
// here, which is no error of the run).
TEST_F(StudioGenerationRunsTest, EachRunIsRefusedOutsideItsStatuses) {
  fail_images_of({"purpose-A"});
  const std::string sample_refused(kSampleNeedsPlan);
  const std::string set_refused(kSetNeedsConfirmedFacts);
  const std::string remaining_refused(kRemainingNeedsConfirmedSample);
  struct Case {
    ImageStudioStatus status;
    std::string sample;  // empty: accepted
    std::string set;
    std::string remaining;  // with the sample confirmed
  };
  const std::vector<Case> cases = {
      {ImageStudioStatus::kImported, sample_refused, set_refused, remaining_refused},
      {ImageStudioStatus::kAnalyzing, sample_refused, set_refused, remaining_refused},
      {ImageStudioStatus::kFactsReview, sample_refused, "", remaining_refused},
      {ImageStudioStatus::kPlanning, "", "", remaining_refused},
      // A running status that no run holds is an interrupted run: the
      // opening of the home makes it BLOCKED (with the sample confirmed).
      {ImageStudioStatus::kSampleGenerating, sample_refused, "", ""},
      {ImageStudioStatus::kSampleReview, sample_refused, "", remaining_refused},
      {ImageStudioStatus::kBatchGenerating, sample_refused, "", ""},
      {ImageStudioStatus::kCompleted, sample_refused, "", remaining_refused},
      {ImageStudioStatus::kBlocked, sample_refused, "", ""},
      {ImageStudioStatus::kFailed, sample_refused, "", remaining_refused},
  };
  for (const Case& row : cases) {
    for (const auto& [command, expected] : {std::pair{"generate_image_studio_sample", row.sample},
                                            std::pair{"generate_image_studio_set", row.set},
                                            std::pair{"generate_image_studio_remaining", row.remaining}}) {
      SCOPED_TRACE(fmt::format("{} in {}", command, image_studio_status_name(row.status)));
      ImageStudioTask task = planned_task(row.status, 2);
      task.sample_confirmed = true;
      seed_task(task);
      open_home();
      const std::string before = task_row(kTaskId);
      const CommandAnswer answer = call(command, task_arg());
      if (expected.empty()) {
        EXPECT_TRUE(answer.ok) << answer.error;
      } else {
        EXPECT_EQ(answer.error, expected);
        EXPECT_EQ(task_row(kTaskId), before);
      }
    }
  }

  // The plan, the confirmation and the task itself are checked too.
  const std::vector<std::tuple<ImageStudioStatus, bool, std::size_t, std::string_view, std::string_view>> more = {
      {ImageStudioStatus::kPlanning, true, 0, "generate_image_studio_sample", kSamplePlanEmpty},
      {ImageStudioStatus::kCompleted, true, 0, "generate_image_studio_set", kSetPlanEmpty},
      {ImageStudioStatus::kBatchGenerating, false, 2, "generate_image_studio_remaining",
       kRemainingNeedsConfirmedSample},
      {ImageStudioStatus::kBlocked, false, 2, "generate_image_studio_remaining", kRemainingNeedsConfirmedSample},
  };
  for (const auto& [status, confirmed, items, command, expected] : more) {
    SCOPED_TRACE(command);
    ImageStudioTask task = planned_task(status, items);
    task.sample_confirmed = confirmed;
    seed_task(task);
    open_home();
    const std::string before = task_row(kTaskId);
    EXPECT_EQ(call(command, task_arg()).error, expected);
    EXPECT_EQ(task_row(kTaskId), before);
  }
  for (std::string_view command :
       {"generate_image_studio_sample", "generate_image_studio_set", "generate_image_studio_remaining"}) {
    EXPECT_EQ(call(command, task_arg("image-studio-nothing")).error, kStudioTaskMissing) << command;
  }
}

TEST_F(StudioGenerationRunsTest, ARunOnATaskAnotherProcessHoldsIsRefusedAtOnce) {
  seed_task(planned_task(ImageStudioStatus::kPlanning));
  const std::string before = task_row(kTaskId);
  auto holder = hold_task_elsewhere(kTaskId);
  for (std::string_view command :
       {"generate_image_studio_sample", "generate_image_studio_set", "generate_image_studio_remaining"}) {
    EXPECT_EQ(call(command, task_arg()).error, kStudioTaskBusy) << command;
  }
  EXPECT_EQ(task_row(kTaskId), before);
  EXPECT_EQ(media_.request_count(), 0u);
}


// A run killed at each durable write of its pictures (the writer's stop
// points) leaves a running status that the next opening turns into BLOCKED
// with its reason; the same command then finishes the task, the images an
// earlier run made are kept, and the output folder holds only files that an
// image of the task names.
class InterruptedStudioRunTest : public StudioGenerationRunsTest {
 protected:
  // Runs the command until it stops at `step` of the first file matching
  // `pattern`, kills it there, then opens the home once more.
  void kill_at(std::string_view command, std::string_view step, std::string_view pattern) {
    ASSERT_NO_FATAL_FAILURE(kill_without_reopening_at(command, step, pattern));
    const auto reopened = lumora::testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(reopened.exit_code, 0) << reopened.err;
  }

  void kill_without_reopening_at(std::string_view command, std::string_view step, std::string_view pattern) {
    const fs::path overrides = home_.path() / "stop.json";
    lumora::testing::write_bytes(
        overrides, json::to_text(json::Value::object({{"image_studio.rate_limit_first_wait_ms", json::Value(0)},
                                                      {"image_studio.rate_limit_second_wait_ms", json::Value(0)},
                                                      {"test.stop_at", json::Value(step)},
                                                      {"test.stop_file", json::Value(pattern)}})));
    ASSERT_TRUE(lumora::testing::kill_invoke_when_stopped(home_.path(), std::string(command), task_arg(), overrides));
  }

  // Files of the task's output folder that no image of the task names.
  std::vector<std::string> unnamed_files(const ImageStudioTask& task) {
    std::vector<std::string> stems;
    if (task.sample_asset && task.sample_asset->output_path) {
      stems.push_back(fs::path(*task.sample_asset->output_path).stem().string());
    }
    for (const ImageStudioAsset& asset : task.remaining_assets) {
      if (asset.output_path) stems.push_back(fs::path(*asset.output_path).stem().string());
    }
    std::vector<std::string> unnamed;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(studio_output_dir(paths_.listing_assets_dir(), kTaskId), error)) {
      const std::string name = entry.path().filename().string();
      if (!std::ranges::any_of(stems, [&](const std::string& stem) { return name.starts_with(stem); })) {
        unnamed.push_back(name);
      }
    }
    return unnamed;
  }

  std::size_t image_requests() {
    std::size_t count = 0;
    for (const auto& request : media_.requests()) {
      if (request.path.ends_with("/images/edits") || request.path.ends_with("/images/generations")) ++count;
    }
    return count;
  }
};

constexpr std::array<std::string_view, 3> kWriteSteps = {"fsync", "rename", "folder_fsync"};

TEST_F(InterruptedStudioRunTest, AKilledSampleIsBlockedWithItsReasonAndMadeAgain) {
  for (std::string_view pattern : {"main-01-*-model.png", "main-01-\?\?\?\?\?\?\?\?.png"}) {
    for (std::string_view step : kWriteSteps) {
      SCOPED_TRACE(fmt::format("{} of {}", step, pattern));
      seed_task(planned_task(ImageStudioStatus::kPlanning));
      ASSERT_NO_FATAL_FAILURE(kill_at("generate_image_studio_sample", step, pattern));

      std::optional<ImageStudioTask> stored = read_task(kTaskId);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->status, ImageStudioStatus::kBlocked);
      EXPECT_EQ(stored->error, std::string(kStudioRunInterrupted));
      EXPECT_EQ(unnamed_files(*stored), std::vector<std::string>{});

      const CommandAnswer again = call("generate_image_studio_sample", task_arg());
      ASSERT_TRUE(again.ok) << again.error;
      stored = read_task(kTaskId);
      ASSERT_TRUE(stored && stored->sample_asset);
      EXPECT_EQ(stored->status, ImageStudioStatus::kSampleReview);
      EXPECT_FALSE(stored->error);
      EXPECT_EQ(unnamed_files(*stored), std::vector<std::string>{});
    }
  }
}

// A photo analysis killed while the vision model is still answering: the
// next opening puts the task back where the analysis found it, IMPORTED
// with the reason, never "识别中" for ever; the analysis then runs again.
// An opening while it still runs changes nothing.
TEST_F(InterruptedStudioRunTest, AKilledAnalysisGoesBackToImportedWithItsReason) {
  ImageStudioTask task = imported_task(kTaskId);
  task.source_image_path = photo_.string();
  task.source_images = {
      {.path = photo_.string(), .angle = "front", .rights_confirmed = true, .source = "user_photo"}};
  seed_task(task);
  std::mutex held_mutex;
  std::condition_variable held_changed;
  bool asked = false;
  bool released = false;
  const auto hold = [&](const lumora::testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
    if (!request.path.ends_with("/chat/completions")) return std::nullopt;
    std::unique_lock lock(held_mutex);
    asked = true;
    held_changed.notify_all();
    held_changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    return FakeAnswer::error(500, "gone");
  };
  text_.on_request(hold);
  media_.on_request(hold);

  // While the analysis still runs, another process opening the home (a
  // second lumora-invoke) finds its guard held and leaves the task alone.
  std::string row_while_running;
  const lumora::testing::InvokeEnd end = lumora::testing::kill_invoke_when(
      home_.path(), "analyze_image_studio_task", task_arg(), home_.path() / "services.json", [&] {
        {
          std::unique_lock lock(held_mutex);
          if (!held_changed.wait_for(lock, std::chrono::seconds(30), [&] { return asked; })) return false;
        }
        const std::string before = task_row(kTaskId);
        open_home();
        row_while_running = task_row(kTaskId) == before ? "unchanged" : task_row(kTaskId);
        return true;
      });
  EXPECT_EQ(row_while_running, "unchanged");
  {
    std::lock_guard lock(held_mutex);
    released = true;
    held_changed.notify_all();
  }
  ASSERT_TRUE(end.killed) << "the analysis never reached the model";
  std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kAnalyzing);

  open_home();
  stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kImported);
  EXPECT_EQ(stored->error, std::string(kStudioAnalysisInterrupted));
  EXPECT_EQ(stored->product_name, task.product_name);
  // A second opening leaves it so.
  const std::string row = task_row(kTaskId);
  open_home();
  EXPECT_EQ(task_row(kTaskId), row);

  media_.on_body("/chat/completions", "", FakeAnswer::error(500, "视觉服务暂不可用"));
  text_.on_body("/chat/completions", "", FakeAnswer::error(500, "视觉服务暂不可用"));
  {
    std::lock_guard lock(held_mutex);
    asked = false;
  }
  const CommandAnswer again = call("analyze_image_studio_task", task_arg());
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_NE(again.value.find("status")->string_if(), "ANALYZING") << json::to_text(again.value);
}

TEST_F(InterruptedStudioRunTest, AKilledSetAndAKilledRemainingRunFinishFromBlocked) {
  for (std::string_view step : kWriteSteps) {
    SCOPED_TRACE(step);
    // The set, killed while it writes its second picture, is made again.
    seed_task(planned_task(ImageStudioStatus::kPlanning));
    ASSERT_NO_FATAL_FAILURE(kill_at("generate_image_studio_set", step, "scene-02-\?\?\?\?\?\?\?\?.png"));
    std::optional<ImageStudioTask> stored = read_task(kTaskId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, ImageStudioStatus::kBlocked);
    EXPECT_EQ(stored->error, std::string(kStudioRunInterrupted));
    EXPECT_EQ(asset_kinds(*stored), (std::vector<std::string>{"main"}));
    EXPECT_EQ(unnamed_files(*stored), std::vector<std::string>{});
    const CommandAnswer set = call("generate_image_studio_set", task_arg());
    ASSERT_TRUE(set.ok) << set.error;
    stored = read_task(kTaskId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, ImageStudioStatus::kCompleted);
    EXPECT_EQ(asset_kinds(*stored), (std::vector<std::string>{"main", "scene", "selling", "detail_page"}));

    // The remaining images after a confirmed sample, killed at the third
    // picture: the retry keeps the second and draws only the third.
    ImageStudioTask confirmed = planned_task(ImageStudioStatus::kBatchGenerating);
    confirmed.sample_asset = ImageStudioAsset{.kind = "main", .index = 1, .output_path = photo_.string()};
    confirmed.sample_confirmed = true;
    confirmed.plan.front().status = "GENERATED";
    seed_task(confirmed);
    ASSERT_NO_FATAL_FAILURE(kill_at("generate_image_studio_remaining", step, "selling-03-\?\?\?\?\?\?\?\?.png"));
    stored = read_task(kTaskId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, ImageStudioStatus::kBlocked);
    EXPECT_EQ(stored->error, std::string(kStudioRunInterrupted));
    ASSERT_EQ(asset_kinds(*stored), (std::vector<std::string>{"scene"}));
    const ImageStudioAsset paid = stored->remaining_assets.front();
    const std::size_t before = image_requests();
    const CommandAnswer remaining = call("generate_image_studio_remaining", task_arg());
    ASSERT_TRUE(remaining.ok) << remaining.error;
    EXPECT_EQ(image_requests() - before, 1u);
    stored = read_task(kTaskId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, ImageStudioStatus::kCompleted);
    EXPECT_EQ(asset_kinds(*stored), (std::vector<std::string>{"scene", "selling", "detail_page"}));
    EXPECT_EQ(stored->remaining_assets.front(), paid);
    EXPECT_EQ(unnamed_files(*stored), std::vector<std::string>{});
  }
}

// A set made again and killed while it writes its second picture: the
// next opening finds the new set's first picture the task's, made and paid
// for and on disk, so "the pictures made are kept" holds; the set it was
// replacing is gone, as the redo's button says. The set is then made anew.
TEST_F(InterruptedStudioRunTest, AKilledRedoKeepsThePictureItMade) {
  const ImageStudioTask earlier = finished_set();
  ASSERT_NO_FATAL_FAILURE(kill_at("generate_image_studio_set", "rename", "scene-02-\?\?\?\?\?\?\?\?.png"));
  std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kBlocked);
  EXPECT_EQ(stored->error, std::string(kStudioRunInterrupted));
  ASSERT_EQ(asset_kinds(*stored), std::vector<std::string>{"main"});
  const ImageStudioAsset& made = stored->remaining_assets.front();
  EXPECT_FALSE(made.error);
  ASSERT_TRUE(made.output_path);
  EXPECT_TRUE(fs::is_regular_file(*made.output_path)) << *made.output_path;
  EXPECT_NE(made.output_path, earlier.remaining_assets.front().output_path);
  std::vector<std::string> statuses;
  for (const ImageStudioPlanItem& item : stored->plan) statuses.push_back(item.status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"GENERATED", "PLANNED", "PLANNED"}));
  for (const fs::path& file : picture_files(earlier)) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_EQ(unnamed_files(*stored), std::vector<std::string>{});

  ASSERT_TRUE(call("generate_image_studio_set", task_arg()).ok);
  stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kCompleted);
  EXPECT_EQ(asset_kinds(*stored), (std::vector<std::string>{"main", "scene", "selling", "detail_page"}));
  EXPECT_EQ(unnamed_files(*stored), std::vector<std::string>{});
}

// A confirmed sample waits for its remaining images: the next opening of
// the home leaves it waiting, without the reason of a run that was cut
// short, and the remaining run then finishes the set.
TEST_F(InterruptedStudioRunTest, AConfirmedSampleStillWaitsForItsRemainingImagesAfterTheNextOpening) {
  ImageStudioTask review = planned_task(ImageStudioStatus::kSampleReview);
  review.sample_asset = ImageStudioAsset{.kind = "main", .index = 1, .output_path = photo_.string()};
  review.plan.front().status = "GENERATED";
  seed_task(review);
  const CommandAnswer confirmed = call("confirm_image_studio_sample", task_arg());
  ASSERT_TRUE(confirmed.ok) << confirmed.error;

  open_home();
  std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kBatchGenerating);
  EXPECT_FALSE(stored->error) << *stored->error;
  EXPECT_TRUE(stored->sample_confirmed);

  const CommandAnswer remaining = call("generate_image_studio_remaining", task_arg());
  ASSERT_TRUE(remaining.ok) << remaining.error;
  stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kCompleted);
  EXPECT_EQ(asset_kinds(*stored), (std::vector<std::string>{"scene", "selling", "detail_page"}));
}

// A set run of another process killed while the program stays open: the
// program's next listing of the tasks (its view asks every few seconds)
// settles the task as the next opening would, BLOCKED with its reason and
// without the pictures no image names, instead of "批量生成中" until the
// program is started again; a run still holding the task, the program's
// own included, is left alone.
TEST_F(InterruptedStudioRunTest, ARunAnotherProcessLeftIsSettledWhenTheOpenProgramListsTheTasks) {
  seed_task(planned_task(ImageStudioStatus::kPlanning));
  auto program = app::open_application(paths_);
  ASSERT_TRUE(program) << program.error();
  command::CommandContext context(paths_, program->state.get(), nullptr);
  const auto listed_status = [&] {
    auto listed = list_image_studio_tasks(context);
    EXPECT_TRUE(listed) << listed.error();
    const auto tasks = json::parse(listed ? listed->text : std::string("[]"));
    return tasks && tasks->is_array() && !tasks->as_array().empty()
               ? tasks->as_array().front().find("status")->as_string()
               : std::string("<none>");
  };

  ASSERT_NO_FATAL_FAILURE(
      kill_without_reopening_at("generate_image_studio_set", "fsync", "scene-02-\?\?\?\?\?\?\?\?.png"));
  ASSERT_EQ(read_task(kTaskId)->status, ImageStudioStatus::kBatchGenerating);
  {
    auto own_run = StudioTaskGuard::take(paths_.local_data_dir, kTaskId);
    ASSERT_TRUE(own_run) << own_run.error();
    EXPECT_EQ(listed_status(), "BATCH_GENERATING");
  }
  EXPECT_EQ(listed_status(), "BLOCKED");
  const std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->error, std::string(kStudioRunInterrupted));
  EXPECT_EQ(asset_kinds(*stored), (std::vector<std::string>{"main"}));
  EXPECT_EQ(unnamed_files(*stored), std::vector<std::string>{});
}

// A run left interrupted, its row changed by another save while the open
// program's listing settles it (after the settling read the row, before its
// own save, which then refuses: the task changed): the listing shows the row
// as that save left it, not the older copy it settled, and the row stands.
TEST_F(InterruptedStudioRunTest, AListingShowsARowAnotherSaveChangedWhileItSettledIt) {
  ImageStudioTask running = planned_task(ImageStudioStatus::kBatchGenerating);
  running.updated_at = "2026-03-01T10:00:00+08:00";
  // Left running after the program opened (whose opening would settle it).
  auto program = app::open_application(paths_);
  ASSERT_TRUE(program) << program.error();
  seed_task(running);
  command::CommandContext context(paths_, program->state.get(), nullptr);

  // The listing's kept connection, watched: its first write (the settling's
  // save) begins only after another save finished the task.
  struct OtherSave {
    db::DbConnection* connection;
    ImageStudioTask finished;
    bool ran = false;
    std::string error;
  } other{&db_, running, false, {}};
  other.finished.status = ImageStudioStatus::kCompleted;
  other.finished.updated_at = "2026-03-01T10:05:00+08:00";
  db::ConnectionShelf& shelf = program->state->kept().get<db::ConnectionShelf>();
  auto kept = shelf.take(program->state->db_path());
  ASSERT_TRUE(kept) << kept.error();
  sqlite3_trace_v2(
      kept->handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* text) -> int {
        auto* save = static_cast<OtherSave*>(context);
        if (save->ran || std::string_view(static_cast<const char*>(text)) != "BEGIN IMMEDIATE") return 0;
        save->ran = true;
        if (Status saved = save_image_studio_task(*save->connection, save->finished); !saved) save->error = saved.error();
        return 0;
      },
      &other);
  sqlite3* watched = kept->handle();
  shelf.put_back(program->state->db_path(), std::move(*kept));

  auto answer = list_image_studio_tasks(context);
  sqlite3_trace_v2(watched, 0, nullptr, nullptr);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(other.ran);
  EXPECT_EQ(other.error, "");
  const auto tasks = json::parse(answer->text);
  ASSERT_TRUE(tasks && tasks->is_array() && tasks->as_array().size() == 1u) << answer->text;
  const json::Value& listed = tasks->as_array().front();
  EXPECT_EQ(listed.find("status")->as_string(), "COMPLETED");
  EXPECT_EQ(listed.find("updatedAt")->as_string(), other.finished.updated_at);
  const std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kCompleted);
}

// A remaining run whose second image failed, killed while it writes the
// detail page: the images it made are kept and the failed one is drawn
// again, and the set the seller sees (and its detail page, built from it)
// stands in plan order, not with the image drawn last at the end.
TEST_F(InterruptedStudioRunTest, ARemainingRunFinishedAfterAFailureAndAKillKeepsThePlanOrder) {
  ImageStudioTask confirmed = planned_task(ImageStudioStatus::kBatchGenerating, 5);
  confirmed.plan[4].purpose = "purpose-E";
  confirmed.sample_asset = ImageStudioAsset{.kind = "main", .index = 1, .output_path = photo_.string()};
  confirmed.sample_confirmed = true;
  confirmed.plan.front().status = "GENERATED";
  seed_task(confirmed);
  fail_images_of({"purpose-B"});
  ASSERT_NO_FATAL_FAILURE(
      kill_at("generate_image_studio_remaining", "fsync", "detail-page-\?\?\?\?\?\?\?\?.png"));
  std::optional<ImageStudioTask> stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, ImageStudioStatus::kBlocked);
  ASSERT_EQ(asset_kinds(*stored),
            (std::vector<std::string>{"scene (failed)", "selling", "main", "scene"}));

  fail_images_of({});
  const CommandAnswer remaining = call("generate_image_studio_remaining", task_arg());
  ASSERT_TRUE(remaining.ok) << remaining.error;
  stored = read_task(kTaskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImageStudioStatus::kCompleted);
  std::vector<std::string> order;
  for (const ImageStudioAsset& asset : stored->remaining_assets) {
    order.push_back(fmt::format("{}-{}{}", asset.kind, asset.index, asset.output_path ? "" : " (failed)"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"scene-2", "selling-3", "main-4", "scene-5", "detail_page-100"}));
  EXPECT_EQ(unnamed_files(*stored), std::vector<std::string>{});
}

// The same runs killed at random instants instead: the kill delay is drawn
// from a seed the trace names, spread over the time one run left alone
// takes. Wherever the kill fell, the next opening leaves the task as it was
// before the run, finished, or BLOCKED with its reason, never running; the
// same command then finishes it, a confirmed sample and the images a
// remaining run already made are kept, and no file is left that no image
// names.
class RandomlyKilledStudioRunTest : public InterruptedStudioRunTest {
 protected:
  static constexpr int kRounds = 5;

  fs::path plain_overrides() {
    const fs::path overrides = home_.path() / "random-kill.json";
    lumora::testing::write_bytes(
        overrides,
        R"({"image_studio.rate_limit_first_wait_ms":0,"image_studio.rate_limit_second_wait_ms":0})");
    return overrides;
  }

  // How long one run of the command takes on the seeded task, left alone.
  std::chrono::microseconds span_of(std::string_view command, const ImageStudioTask& seeded) {
    seed_task(seeded);
    const auto started = std::chrono::steady_clock::now();
    const CommandAnswer answer = call(command, task_arg());
    EXPECT_TRUE(answer.ok) << answer.error;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  }

  // Seeds the task, runs the command killed at a random instant of `span`,
  // opens the home again and checks what is left; then the same command
  // finishes the task. `finished` is the status a whole run ends in.
  void kill_rounds(std::string_view command, const ImageStudioTask& seeded, ImageStudioStatus finished,
                   const std::function<void(const ImageStudioTask& left, const ImageStudioTask& done)>& kept) {
    const std::chrono::microseconds span = span_of(command, seeded);
    lumora::testing::RandomKillDelays delays(span);
    const fs::path overrides = plain_overrides();
    for (int round = 0; round < kRounds; ++round) {
      const auto draw = delays.next(round);
      SCOPED_TRACE(fmt::format("{}: {}", command, draw.trace));
      // Each round starts from the seeded task alone, without the pictures
      // of the round before (which its row named).
      seed_task(seeded);
      fs::remove_all(studio_output_dir(paths_.listing_assets_dir(), kTaskId));
      const auto ended =
          lumora::testing::kill_invoke_after(home_.path(), std::string(command), task_arg(), overrides, draw.delay);
      ASSERT_TRUE(ended.started);
      ASSERT_TRUE(ended.killed || ended.exit_code == 0) << ended.exit_code;
      ASSERT_NO_FATAL_FAILURE(open_home());

      std::optional<ImageStudioTask> left = read_task(kTaskId);
      ASSERT_TRUE(left);
      EXPECT_EQ(unnamed_files(*left), std::vector<std::string>{});
      if (left->status == finished) continue;  // the run ended before the kill
      if (left->status == ImageStudioStatus::kBlocked) {
        EXPECT_EQ(left->error, std::string(kStudioRunInterrupted));
      } else {
        EXPECT_EQ(left->status, seeded.status) << "killed before it began";
      }
      const CommandAnswer again = call(command, task_arg());
      ASSERT_TRUE(again.ok) << again.error;
      std::optional<ImageStudioTask> done = read_task(kTaskId);
      ASSERT_TRUE(done);
      EXPECT_EQ(done->status, finished);
      EXPECT_EQ(unnamed_files(*done), std::vector<std::string>{});
      kept(*left, *done);
    }
  }
};

TEST_F(RandomlyKilledStudioRunTest, ASampleAndASetKilledAnywhereFinishWhenRunAgain) {
  kill_rounds("generate_image_studio_sample", planned_task(ImageStudioStatus::kPlanning),
              ImageStudioStatus::kSampleReview, [](const ImageStudioTask&, const ImageStudioTask& done) {
                EXPECT_TRUE(done.sample_asset && done.sample_asset->output_path);
              });
  kill_rounds("generate_image_studio_set", planned_task(ImageStudioStatus::kPlanning),
              ImageStudioStatus::kCompleted, [](const ImageStudioTask&, const ImageStudioTask& done) {
                EXPECT_EQ(asset_kinds(done), (std::vector<std::string>{"main", "scene", "selling", "detail_page"}));
              });
}

TEST_F(RandomlyKilledStudioRunTest, ARemainingRunKilledAnywhereKeepsWhatItMade) {
  ImageStudioTask confirmed = planned_task(ImageStudioStatus::kBatchGenerating);
  confirmed.sample_asset = ImageStudioAsset{.kind = "main", .index = 1, .output_path = photo_.string()};
  confirmed.sample_confirmed = true;
  confirmed.plan.front().status = "GENERATED";
  kill_rounds("generate_image_studio_remaining", confirmed, ImageStudioStatus::kCompleted,
              [&](const ImageStudioTask& left, const ImageStudioTask& done) {
                EXPECT_EQ(done.sample_asset, confirmed.sample_asset);
                EXPECT_EQ(asset_kinds(done), (std::vector<std::string>{"scene", "selling", "detail_page"}));
                // Each image the killed run saved is the one the set keeps.
                for (const ImageStudioAsset& made : left.remaining_assets) {
                  if (made.error || !made.output_path || made.kind == "detail_page") continue;
                  EXPECT_TRUE(std::ranges::find(done.remaining_assets, made) != done.remaining_assets.end())
                      << *made.output_path;
                }
              });
}

// A task whose images were made where the home stood before it moved: the
// remaining run finds the made image below today's asset folder, keeps it
// without drawing it again, and stores where it is now.
TEST_F(InterruptedStudioRunTest, ARemainingRunOfAMovedHomeKeepsTheImagesItFindsThere) {
  ImageStudioTask confirmed = planned_task(ImageStudioStatus::kBlocked);
  confirmed.sample_asset = ImageStudioAsset{.kind = "main", .index = 1, .output_path = photo_.string()};
  confirmed.sample_confirmed = true;
  confirmed.plan[0].status = "GENERATED";
  confirmed.plan[1].status = "GENERATED";
  const fs::path folder = studio_output_dir(paths_.listing_assets_dir(), kTaskId);
  const fs::path made = folder / "scene-02-0a1b2c3d.png";
  fs::create_directories(folder);
  auto png = imaging::encode_png(lumora::testing::detailed_picture(800, 800, 5));
  ASSERT_TRUE(png) << png.error();
  lumora::testing::write_bytes(made, *png);
  const fs::path earlier = fs::path("/home/earlier-user/.local/share/app") /
                           fs::relative(made, paths_.listing_assets_dir().parent_path());
  confirmed.remaining_assets = {
      ImageStudioAsset{.kind = "scene", .index = 2, .output_path = earlier.string()}};
  seed_task(confirmed);

  const CommandAnswer remaining = call("generate_image_studio_remaining", task_arg());
  ASSERT_TRUE(remaining.ok) << remaining.error;
  EXPECT_EQ(image_requests(), 1u) << "only the third image is drawn";
  std::optional<ImageStudioTask> done = read_task(kTaskId);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, ImageStudioStatus::kCompleted);
  EXPECT_EQ(asset_kinds(*done), (std::vector<std::string>{"scene", "selling", "detail_page"}));
  EXPECT_EQ(done->remaining_assets.front().output_path, made.string());
  // The row now writes every image down below the asset folder.
  EXPECT_EQ(rows("SELECT json_extract(remaining_assets_json, '$[0].outputPath') FROM image_studio_tasks"),
            fs::relative(made, paths_.listing_assets_dir()).generic_string() + "\n");
  EXPECT_EQ(unnamed_files(*done), std::vector<std::string>{});
}

// The sample's last save is refused, by the row's update or by the audit
// event it carries: the row stays byte for byte, no event is written and
// no file of the refused sample is left.
TEST_F(StudioGenerationRunsTest, ASampleWhoseLastSaveIsRefusedChangesNothing) {
  const char* refusals[] = {
      "CREATE TRIGGER refuse BEFORE UPDATE ON image_studio_tasks WHEN NEW.status = 'SAMPLE_REVIEW' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
      "CREATE TRIGGER refuse BEFORE INSERT ON audit_events WHEN NEW.action = 'image_studio.sample_generated' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
  };
  for (const char* refusal : refusals) {
    SCOPED_TRACE(refusal);
    seed_task(planned_task(ImageStudioStatus::kPlanning));
    const std::string before = task_row(kTaskId);
    const std::string events = rows("SELECT count(*) FROM audit_events");
    exec(refusal);

    const CommandAnswer sample = call("generate_image_studio_sample", task_arg());
    ASSERT_FALSE(sample.ok);
    EXPECT_EQ(task_row(kTaskId), before);
    EXPECT_EQ(rows("SELECT count(*) FROM audit_events"), events);
    std::error_code error;
    const fs::path folder = studio_output_dir(paths_.listing_assets_dir(), kTaskId);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder, error)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "no file of the refused sample is left";
    exec("DROP TRIGGER refuse");
  }
}

// The sample on a disk that fills at one point or another of the run: the
// program's file size is limited (its signal ignored, so a write past the
// limit fails as on a full disk), the write-ahead log emptied first so each
// limit meets the same write. Wherever the disk filled, no cut picture or
// temporary is left, every file of the folder is an image the row names,
// the task is not left running, and a refusal met before the run began
// leaves the row as it was, byte for byte.
TEST_F(StudioGenerationRunsTest, ASampleOnAFullDiskLeavesNoPartOfAPicture) {
  for (int blocks : {2, 60, 100, 104, 108, 112, 120, 400}) {
    SCOPED_TRACE(fmt::format("a file size limit of {} blocks", blocks));
    seed_task(planned_task(ImageStudioStatus::kPlanning));
    fs::remove_all(studio_output_dir(paths_.listing_assets_dir(), kTaskId));
    const std::string before = task_row(kTaskId);
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const auto result = lumora::testing::run_process(
        {"/bin/sh", "-c", fmt::format("trap '' XFSZ; ulimit -f {}; exec \"$0\" \"$@\"", blocks),
         LUMORA_INVOKE_PATH, "--home", home_.path().string(), "generate_image_studio_sample", task_arg()},
        invoke_environment_);
    ASSERT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.exit_code << result.err;
    ASSERT_NO_FATAL_FAILURE(open_home());

    std::optional<ImageStudioTask> left = read_task(kTaskId);
    ASSERT_TRUE(left);
    EXPECT_NE(left->status, ImageStudioStatus::kSampleGenerating);
    if (left->status == ImageStudioStatus::kPlanning) {
      EXPECT_EQ(task_row(kTaskId), before);
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(studio_output_dir(paths_.listing_assets_dir(), kTaskId), error)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(left->sample_asset && left->sample_asset->output_path &&
                  name.starts_with(fs::path(*left->sample_asset->output_path).stem().string()))
          << name << " is named by no image";
      EXPECT_TRUE(imaging::decode_rgba_file(entry.path())) << name << " is not a whole picture";
    }
  }
}

}  // namespace
}  // namespace lumora::image_studio
