// A whole studio set run (goal at 800 × 800: ≤ 8 s and ≤ 400 MB peak RSS on
// two cores: run it with `taskset -c 0,1`): the set run on a planned task of
// eight images drawn as edits of the seller's photo, against the fake AI
// service in this process answering at once (distinct, detailed 1024 × 1024
// PNGs; a text check that finds no text; a consistency review that passes),
// with the task saved after every image, the consistency check of the set
// and the detail-page long image. At 800 × 800 (any platform) and at
// 1600 × 1600 (亚马逊); `peak_rss_mb` is the process's peak so far.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/base64.h"
#include "app/application.h"
#include "command/app_state.h"
#include "db/connection.h"
#include "fakes/fake_openai_server.h"
#include "image_studio/studio_generation_runs.h"
#include "image_studio/studio_task_table.h"
#include "imaging/image_library.h"
#include "support/detailed_picture.h"
#include "run_checks.h"
#include "temp_folder.h"

namespace {

using lumora::bench::must;
using lumora::bench::peak_rss_mb;

namespace fs = std::filesystem;
namespace imaging = lumora::imaging;
namespace studio = lumora::image_studio;
using lumora::testing::FakeAnswer;

// SetHome builds what a run needs before any timing starts: an opened application in a fresh
// folder, a photo on disk and a local service whose handler answers from prepared data. BM_SetRun
// then repeats one cycle: reset saves the planned task with the clock stopped, and the timed part
// opens its own connection and generates the set for that task. The two halves meet only through
// the database and kTaskId, so reset has to come first in each iteration.
constexpr std::string_view kTaskId = "image-studio-00000000000000000000000000000be1";
// The fake tells the two kinds of chat request apart by this phrase in the body. A consistency
// request without it would be answered with kNoTextFound, which has no same_product member.
constexpr std::string_view kConsistencyMarker = "商品套图一致性审核员";
constexpr std::string_view kPassingConsistency =
    R"({"same_product":true,"confidence":0.95,"unexpected_text":false,"extra_parts":false,"score":92,"issues":[]})";
constexpr std::string_view kNoTextFound = R"({"unexpected_text":false,"brief_match":true,"score":90,"issues":[]})";

// A home with the seller's photo and the fake as the media service.
struct SetHome {
  fs::path folder = lumora::bench::make_temp_folder();
  lumora::testing::FakeOpenAiServer service;
  std::unique_ptr<lumora::app::OpenedApplication> opened;
  fs::path photo;

  SetHome() {
    must(imaging::start_image_library());
    auto paths = lumora::platform::resolve_app_paths_for_home(folder);
    must(paths.has_value());
    auto application = lumora::app::open_application(*paths);
    must(application.has_value());
    opened = std::make_unique<lumora::app::OpenedApplication>(std::move(*application));
    photo = folder / "cup.png";
    // The picture is drawn with 9, while the service's answers use 0 to 7, so no answer is drawn
    // from the same arguments as the photo.
    must(imaging::write_png_file(photo, lumora::testing::detailed_picture(900, 900, 9)).has_value());

    // The answers are encoded to PNG and base64 here, once, so that this work stays out of the
    // measured time.
    std::vector<FakeAnswer> images;
    for (std::uint32_t variant = 0; variant < 8; ++variant) {
      auto png = imaging::encode_png(lumora::testing::detailed_picture(1024, 1024, variant));
      must(png.has_value());
      images.push_back(
          FakeAnswer::json(200, R"({"data":[{"b64_json":")" + lumora::base64_encode(*png) + R"("}]})"));
    }
    // The counter sits behind a shared_ptr because an atomic cannot be copied with the handler;
    // copies of the handler share one count, and requests on several threads each draw their own
    // number.
    service.on_request([images = std::move(images), next = std::make_shared<std::atomic<std::size_t>>(0)](
                           const lumora::testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
      if (request.path.ends_with("/chat/completions")) {
        const bool consistency = request.body.find(kConsistencyMarker) != std::string::npos;
        return FakeAnswer::chat(consistency ? kPassingConsistency : kNoTextFound);
      }
      // A request on any path other than chat gets the next picture, wrapping after eight: the
      // tenth request draws 9, and 9 % 8 gives picture 1. The count runs on across iterations.
      return images[(*next)++ % images.size()];
    });
  }

  // The base URL points at this object's own service, so the context is of use only while the
  // SetHome lives.
  studio::StudioImageContext context() const {
    return {.base_url = service.base_url("/v1"),
            .image_model = "fake-image",
            .vision_model = "fake-vision",
            .api_key = "media-bench-key",
            .listing_assets_dir = opened->state->paths().listing_assets_dir(),
            .resource_dir = folder / "resources",
            .route = studio::ImageStudioRoute::kEditModel};
  }

  // The task planned again: eight images waiting, nothing made.
  void reset(std::string_view platform) {
    studio::ImageStudioTask task;
    task.id = std::string(kTaskId);
    task.store_id = "s1";
    task.platform = std::string(platform);
    task.product_name = "象牌保温杯";
    task.source_image_path = photo.string();
    task.source_images = {{.path = photo.string(), .angle = "front", .rights_confirmed = true, .source = "user_photo"}};
    task.facts = studio::ImageStudioFacts{.product_name = "象牌保温杯",
                                          .category = "保温杯",
                                          .brand = "象牌",
                                          .model = "X3",
                                          .material = "316不锈钢",
                                          .function = "保温保冷",
                                          .selling_points = {"12小时保温", "一键开盖"},
                                          .dimensions = "500ml",
                                          .confidence = 1.0};
    // Indexes count from 1: i = 0 becomes image 1, a main image, and i = 6 becomes image 7, the
    // one detail image and the only one with a visual_kind. Each image requires the angle "front",
    // which is the angle of the single source photo.
    const std::vector<std::string_view> kinds = {"main", "main", "main", "scene", "scene", "selling", "detail", "sku"};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      task.plan.push_back({.index = static_cast<std::uint32_t>(i + 1),
                           .kind = std::string(kinds[i]),
                           .purpose = fmt::format("第{}屏", i + 1),
                           .scene = "浅色木纹桌面，窗边柔光",
                           .composition = "商品居中偏下",
                           .visual_focus = "杯身与杯盖",
                           .headline = "长效保温一整天",
                           .supporting_copy = "316不锈钢内胆，一键开盖单手就能喝",
                           .aspect_ratio = "1:1",
                           .required_angle = "front",
                           .visual_kind = kinds[i] == "detail" ? "实拍场景" : "",
                           .status = "PLANNED"});
    }
    task.status = studio::ImageStudioStatus::kPlanning;
    task.counts = studio::default_image_studio_counts();
    task.created_at = "2026-01-02T03:04:05+00:00";
    task.updated_at = task.created_at;
    // This connection closes when reset returns, before the timed part opens another on the same
    // file.
    auto connection = lumora::db::open_database(opened->state->db_path());
    must(connection.has_value());
    must(studio::save_image_studio_task(*connection, task).has_value());
  }

  ~SetHome() {
    // The application is closed before its folder is deleted, while the service, a member, is
    // still alive. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    opened.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

void BM_SetRun(benchmark::State& state) {
  // The argument only picks the platform; no pixel size is passed on to the run.
  const std::string_view platform = state.range(0) == 1600 ? "亚马逊" : "淘宝";
  SetHome home;
  const studio::StudioImageContext context = home.context();
  // A pause that returns at once, so waits made through this tool add nothing to the measured
  // time.
  const studio::SetImageTools tools{.pause = [](std::chrono::milliseconds) {}};
  std::size_t made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    home.reset(platform);
    state.ResumeTiming();
    auto connection = lumora::db::open_database(home.opened->state->db_path());
    must(connection.has_value());
    auto task = studio::generate_image_studio_set(*connection, home.opened->state->paths(), kTaskId, context, tools);
    // A run can fail in two ways: the call returns an error, or it returns a task that carries
    // one. Both must stop the benchmark, or a broken run would be reported as a fast one.
    // SkipWithError does not leave the loop itself, hence the break.
    if (!task) {
      state.SkipWithError(task.error().c_str());
      break;
    }
    if (task->error) {
      state.SkipWithError(task->error->c_str());
      break;
    }
    made = task->remaining_assets.size();
  }
  state.counters["assets_per_run"] = static_cast<double>(made);
  // The peak covers the whole process, including the untimed setup. The 800 case is registered
  // first, so in the default order its figure is read before the larger case runs.
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
// Wall time is used because the CPU time of the benchmark's thread would miss waiting on the
// service and work done on other threads.
BENCHMARK(BM_SetRun)->Arg(800)->Arg(1600)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
