// The remaining run of a listing draft's images (goal at 800 × 800: ≤ 4 s
// and ≤ 600 MB peak RSS on two cores: run it with `taskset -c 0,1`): the
// generate command's body on a confirmed draft of a sample and seven more
// images drawn as edits of the seller's photo, against the fake AI service
// in this process answering at once (distinct, detailed 1024 × 1024 PNGs,
// 1024 × 1536 for portrait targets, and a passing review). Each run renders
// in batches of three, measures, reviews every image and writes the row
// once. At 800 × 800 and at 1242 × 1660; `peak_rss_mb` is the process's
// peak so far.
//
// BM_OneItemSteps times the steps of one image on this thread, so the run's
// time can be read by step: decoding the model's PNG, fitting it to the
// target (cover and crop), typesetting the copy, writing the PNG files (the
// model layer and the final image) and the local quality checks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/base64.h"
#include "app/application.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "db/connection.h"
#include "db/execute.h"
#include "fakes/fake_openai_server.h"
#include "support/detailed_picture.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/listing_font.h"
#include "imaging/listing_item_spec.h"
#include "imaging/local_image_quality.h"
#include "imaging/rgba_image.h"
#include "imaging/typesetting.h"
#include "listing_images/generate_listing_images.h"
#include "run_checks.h"
#include "temp_folder.h"

namespace {

using lumora::bench::must;
using lumora::bench::peak_rss_mb;

namespace fs = std::filesystem;
namespace json = lumora::json;
namespace imaging = lumora::imaging;
using lumora::testing::FakeAnswer;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The eight pictures differ by variant and are encoded ahead of the timed loops, so drawing them
// is not counted in a run.
std::vector<std::string> model_pngs(std::uint32_t width, std::uint32_t height) {
  std::vector<std::string> pngs;
  for (std::uint32_t variant = 0; variant < 8; ++variant) {
    auto png = imaging::encode_png(lumora::testing::detailed_picture(width, height, variant));
    must(png.has_value());
    pngs.push_back(std::move(*png));
  }
  return pngs;
}

// The adjacent raw strings join into one JSON object, so each piece but the last has to end with
// its comma.
constexpr std::string_view kPassingReview =
    R"({"same_product":true,"product_consistency_confidence":0.95,"unexpected_text":false,"brief_match":true,)"
    R"("layout_quality":true,"text_safe":true,"grounding_score":90,"shadow_contact_score":90,)"
    R"("lighting_match_score":90,"material_blend_score":90,"score":90,"issues":[]})";

// Builds one plan entry as JSON text. `extra` holds further members without a leading comma, which
// is added only when there are some. The arguments go in unescaped, so they must already be valid
// inside JSON.
std::string plan_item(std::string_view kind, int index, int width, int height, std::string_view status,
                      std::string_view extra = "") {
  // Doubled braces are fmt's way of writing a single one, so the text starts with one brace and
  // the last pair closes the object.
  return fmt::format(
      R"({{"kind":"{}","index":{},"width":{},"height":{},"platform":"jd","layoutTemplate":"feature_focus",)"
      R"("prompt":"象牌保温杯 电商摄影，真实光影，主体居中","headline":"保温12小时","supportingCopy":"316不锈钢内胆",)"
      R"("sourceRef":"asset://listing-assets/photo.png","preserveSourcePixels":false,)"
      R"("renderStrategy":"CONTROLLED_REFERENCE_EDIT","status":"{}"{}{}}})",
      kind, index, width, height, status, extra.empty() ? "" : ",", extra);
}

// A home with a confirmed sample and seven images waiting, the media
// service pointed at the fake.
struct RunHome {
  fs::path folder = lumora::bench::make_temp_folder();
  // Declared before `opened`, so the server is destroyed after the application whose settings
  // point at it.
  lumora::testing::FakeOpenAiServer service;
  // Held by pointer so the destructor can close the application before it deletes the folder.
  std::unique_ptr<lumora::app::OpenedApplication> opened;
  // This and `plan` are kept after construction because reset() writes them back before each run.
  std::string raw_input;
  std::string plan;

  RunHome(int width, int height) {
    // Has to come before the pictures below are encoded and written.
    must(imaging::start_image_library());
    auto paths = lumora::platform::resolve_app_paths_for_home(folder);
    must(paths.has_value());
    auto application = lumora::app::open_application(*paths);
    must(application.has_value());
    opened = std::make_unique<lumora::app::OpenedApplication>(std::move(*application));
    lumora::command::AppState& app = *opened->state;
    must(lumora::command::save_media_api_key(app, "media-bench-key").has_value());
    fs::create_directories(paths->listing_assets_dir());
    // Variant 9 lies outside the 0 to 7 used for the model's pictures, so the seller's photo is
    // drawn from a different variant than any answer.
    const auto photo = lumora::testing::detailed_picture(600, 800, 9);
    must(imaging::write_png_file(paths->listing_assets_dir() / "photo.png", photo).has_value());

    // Only a target taller than wide counts as portrait: 800 × 800 gets 1024 × 1024 answers, 1242
    // × 1660 gets 1024 × 1536.
    const bool portrait = height > width;
    std::vector<FakeAnswer> images;
    // The base64 text is prepared here, so the fake does not spend time encoding during a timed
    // run.
    for (const std::string& png : model_pngs(1024, portrait ? 1536 : 1024)) {
      images.push_back(FakeAnswer::json(200, R"({"data":[{"b64_json":")" + lumora::base64_encode(png) +
                                                  R"("}]})"));
    }
    // An atomic can be neither copied nor moved, so the counter sits behind a shared pointer.
    // Copies of the handler then share one count, and requests arriving at the same time take
    // different numbers.
    service.on_request([images = std::move(images), next = std::make_shared<std::atomic<std::size_t>>(0)](
                           const lumora::testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
      if (request.path.ends_with("/chat/completions")) return FakeAnswer::chat(kPassingReview);
      // Requests 0 to 7 get the eight pictures in turn and request 8 gets the first again. reset()
      // leaves the counter alone, so after a run of seven requests the next one starts with the
      // eighth picture.
      return images[(*next)++ % images.size()];
    });

    raw_input = R"({"source_images":["asset://listing-assets/photo.png"],"_listing_workflow":{"facts_confirmed":true,)"
                R"("sample_review":{"status":"CONFIRMED"}}})";
    // The first item is the finished sample. The loops add main images 2 to 5 and detail images 1
    // to 3, the seven that wait, each bringing its own leading comma.
    plan = "[" + plan_item("main", 1, width, height, "GENERATED", R"("qualityGate":"PASSED")");
    for (int i = 2; i <= 5; ++i) plan += "," + plan_item("main", i, width, height, "WAITING_FOR_SAMPLE");
    for (int i = 1; i <= 3; ++i) plan += "," + plan_item("detail", i, width, height, "WAITING_FOR_SAMPLE");
    plan += "]";
    auto connection = lumora::db::open_database(app.db_path());
    must(connection.has_value());
    // The address comes from the running fake, so the text is built at run time. The store is
    // inserted here because the draft below refers to 's1'.
    const std::string settings = fmt::format(
        "UPDATE settings SET media_base_url = '{}', vision_model = 'fake-vision', image_model = 'fake-image' "
        "WHERE id = 1; INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
        "('s1', 'jd', '店', 't', 't');",
        service.base_url("/v1"));
    must(lumora::db::run_sql_batch(*connection, settings).has_value());
    // Both JSON texts are bound as parameters, so their quotes need no escaping in the SQL.
    must(lumora::db::execute(*connection,
                             "INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, "
                             "image_plan_json, status, generation_mode, created_at, updated_at) VALUES ('d', 's1', "
                             "'象牌保温杯', ?1, ?2, 'SAMPLE_CONFIRMED', 'TEXT_MODEL+SAMPLE:1', 't', 't')",
                             {raw_input, plan})
             .has_value());
  }

  // The draft back to its confirmed sample, nothing of the set made.
  void reset() {
    // Only the draft's row is put back; picture files from an earlier run stay in the folder. The
    // connection is local, so it is not kept for the timed run.
    auto connection = lumora::db::open_database(opened->state->db_path());
    must(connection.has_value());
    must(lumora::db::execute(*connection,
                             "UPDATE listing_drafts SET raw_input_json = ?1, image_plan_json = ?2, "
                             "status = 'SAMPLE_CONFIRMED', generation_mode = 'TEXT_MODEL+SAMPLE:1', "
                             "updated_at = 't' WHERE id = 'd'",
                             {raw_input, plan})
             .has_value());
  }

  ~RunHome() {
    // The application is closed first because its database lies in the folder about to be deleted.
    opened.reset();
    std::error_code ignored;
    // With the error code a failed removal is ignored; the other overload would throw, which in a
    // destructor ends the program.
    fs::remove_all(folder, ignored);
  }
};

void BM_RemainingRun(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  RunHome home(width, height);
  for (auto _ : state) {
    // A finished run changes the draft, so each iteration needs it restored, and the pause keeps
    // that database work out of the time.
    state.PauseTiming();
    home.reset();
    state.ResumeTiming();
    auto answer = lumora::listing_images::generate_listing_images_in_home(*home.opened->state, {"d", "remaining"});
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      // A range-based benchmark loop has to be left explicitly after SkipWithError.
      break;
    }
  }
  std::size_t image_requests = 0;
  // Only edit requests are counted, which leaves out the review calls the same server answers.
  for (const auto& request : home.service.requests()) image_requests += request.path.ends_with("/images/edits") ? 1 : 0;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  // The server's list covers all iterations, hence the division: 21 edits over 3 runs show as 7.
  // The floor of 1 avoids dividing by zero.
  state.counters["image_requests_per_run"] =
      static_cast<double>(image_requests) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["most_in_flight"] = static_cast<double>(home.service.most_in_flight());
}
// The arguments are width, then height. Wall time is reported because CPU time of this thread
// alone would miss work done on others.
BENCHMARK(BM_RemainingRun)->Args({800, 800})->Args({1242, 1660})->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

// The steps of one image as the rendering runs them, each timed alone.
void BM_OneItemSteps(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  must(imaging::start_image_library());
  const fs::path folder = lumora::bench::make_temp_folder();
  const std::string png = model_pngs(1024, height > width ? 1536 : 1024).front();
  const auto item = json::parse(plan_item("main", 2, static_cast<int>(width), static_cast<int>(height), "GENERATING"));
  must(item.has_value());
  const imaging::ListingImageItem spec = imaging::listing_image_job_from_plan_item(*item);
  const std::vector<fs::path> fonts = imaging::system_listing_font_candidates();
  // Sums in milliseconds over all iterations, turned into averages after the loop.
  double decode = 0, resize = 0, typeset = 0, encode = 0, checks = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto decoded = imaging::decode_image_bytes(png);
    must(decoded.has_value());
    // libvips can put off decoding until pixels are asked for, so the clock runs on until they
    // have been copied out.
    auto decoded_rgba = imaging::rgba_from_vips(decoded->get());
    must(decoded_rgba.has_value());
    decode += ms_since(start);

    // This conversion falls between two clocks and belongs to neither step, so the five counters
    // add up to less than the iteration's time.
    auto in_memory = imaging::vips_image_from(*decoded_rgba);
    must(in_memory.has_value());
    start = Clock::now();
    // Covering 1242 × 1660 from 1024 × 1536 takes a scale of about 1.213, giving 1242 × 1863, of
    // which 203 rows are cropped. The square case only shrinks.
    auto fitted = imaging::cover_fit_rgba(in_memory->get(), width, height);
    must(fitted.has_value());
    resize += ms_since(start);

    start = Clock::now();
    auto picture = imaging::typeset_listing_image(*fitted, spec, fonts);
    must(picture.has_value());
    typeset += ms_since(start);

    start = Clock::now();
    // Both files keep their names, so each iteration overwrites the last one's.
    must(imaging::write_png_file(folder / "layer.png", *fitted).has_value());
    must(imaging::write_png_file(folder / "final.png", *picture).has_value());
    encode += ms_since(start);

    start = Clock::now();
    // The check reads the final picture back from disk, so it has to follow the writing step.
    const auto report = imaging::check_local_image_quality(folder / "final.png", {}, width, height);
    benchmark::DoNotOptimize(report.score);
    checks += ms_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["decode_ms"] = decode / n;
  state.counters["resize_ms"] = resize / n;
  state.counters["typeset_ms"] = typeset / n;
  state.counters["encode_two_pngs_ms"] = encode / n;
  state.counters["local_checks_ms"] = checks / n;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  std::error_code ignored;
  // Runs after the loop, since every iteration writes to this folder.
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_OneItemSteps)->Args({800, 800})->Args({1242, 1660})->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(5);

}  // namespace
