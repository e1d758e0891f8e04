// The generation run of a draft's image plan: the real renderer against a
// fake image service for the batches, and a stand-in rendering for what the
// run itself does with results, failures and workers.
#include "listing_images/generation_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/json/json.h"
#include "common/text.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "rendering_home.h"
#include "support/file_probe.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;
using lumora::testing::FakeAnswer;
using testing::RenderingHome;
using namespace std::chrono_literals;

// Unwraps the parsed value directly, so the text given here must be valid JSON.
json::Value parse(std::string_view text) { return json::from_text<json::Value>(text).value(); }

// Builds a plan item in the status the run picks up. It starts with the text of an earlier failure
// in "error", so a test can see that a successful rendering clears it to null. The default size is
// 800 by 800.
json::Value ready_item(std::string kind, int index, std::string prompt, int width = 800, int height = 800) {
  return json::Value::object({{"kind", std::move(kind)},
                              {"index", index},
                              {"status", "READY_TO_GENERATE"},
                              {"prompt", std::move(prompt)},
                              {"headline", "保温杯"},
                              {"width", width},
                              {"height", height},
                              {"error", "上一次的失败"}});
}

// Dereferences the lookup without a check, so the key must be present. The reference points into
// the item and must not outlive it.
const std::string& text_of(const json::Value& item, std::string_view key) { return item.find(key)->as_string(); }

// Left half dark, right half light (or top and bottom): two compositions
// whose fingerprints differ in half their places.
imaging::RgbaImage halves(std::uint32_t width, std::uint32_t height, bool across) {
  // Only the dark half is painted over; the rest keeps the light scene. Blue runs from 60 to 99
  // with (x + y) % 40, so the dark half is not one flat colour.
  imaging::RgbaImage image = testing::light_scene(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (across ? x < width / 2 : y < height / 2) {
        image.set(x, y, {40, 50, static_cast<std::uint8_t>(60 + (x + y) % 40), 255});
      }
    }
  }
  return image;
}

// A rendering that writes `picture` at the job's size and reports it.
struct StandInRendering {
  // A plain function pointer, so a test can assign a lambda only if it captures nothing.
  imaging::RgbaImage (*picture)(std::uint32_t, std::uint32_t) = testing::light_scene;
  // Left empty, the result carries no fusion quality and none of the cutout, mask or text region
  // values.
  std::optional<imaging::ListingCommercialBlendQuality> fusion;
  std::string preservation_mode = "MODEL_GENERATED";
  std::vector<std::string> undrawable;  // as the typesetting's font names them

  // Const and reading members only, so several workers can share one instance. The file must
  // really be written, because the run's local checks look at the picture itself.
  Result<RenderedListingImage> operator()(const imaging::ListingImageJob& job, const fs::path& output_dir) const {
    const fs::path file = output_dir / (image_file_stem(job) + "-" + std::to_string(job.width) + ".png");
    if (auto written = imaging::write_png_file(file, picture(job.width, job.height)); !written) {
      return fail(written.error());
    }
    RenderedListingImage image;
    image.output_ref = generated_asset_ref(output_dir, file.filename().string());
    image.output_path = file.string();
    image.model_layer_ref = image.output_ref;
    image.model_layer_path = image.output_path;
    image.background_model = image.actual_model = "gpt-image-1";
    // The route follows from the preservation mode, which keeps the two consistent: only
    // "SOURCE_COMPOSITE" yields the composite route, and any other mode counts as a generated
    // background.
    image.generation_route = preservation_mode == "SOURCE_COMPOSITE" ? "SOURCE_COMPOSITE" : "BACKGROUND_GENERATION";
    image.preservation_mode = preservation_mode;
    image.commercial_fusion_quality = fusion;
    image.undrawable_characters = undrawable;
    // These values belong to a composited product photo. The paths name files that are never
    // created here; the tests only expect the path text to come back unchanged in the item.
    if (fusion) {
      image.source_text_regions.push_back({10, 20, 300, 400, "SOURCE_PRODUCT_PIXELS"});
      image.product_cutout_path = "/cut/layer.png";
      image.product_mask_path = "/cut/mask.png";
      image.mask_quality_score = 91;
      image.background_contamination_score = 88;
    }
    return image;
  }
};

// Pairs a rendering with real threads. Each started thread is moved out to the run, which must
// join it, since destroying a joinable std::thread ends the process. Lambdas that capture by
// reference must outlive the run.
GenerationRunSteps threads_with(std::function<Result<RenderedListingImage>(const imaging::ListingImageJob&,
                                                                           const fs::path&)> render) {
  return {.render = std::move(render),
          .start_worker = [](std::function<void()> work) { return std::thread(std::move(work)); }};
}

TEST(ApplyGenerationRoute, DerivesStrategyAndPreservationFromTheRouteAndTheSourcePhoto) {
  // The rows cover a model route that ignores its source photo, routes without a photo, and a
  // background route that becomes a reference edit because a photo is present. The lowercase route
  // with a blank source (two spaces around an ideographic one) and the numeric route both fall
  // back to "MODEL_GENERATED". The last object has no route, so its preset strategy and flag are
  // overwritten.
  json::Value plan = parse(R"([
    {"generationRoute":"MODEL_GENERATED","sourceRef":"asset://listing-assets/a.png"},
    {"generationRoute":"SOURCE_COMPOSITE"},
    {"generationRoute":"CONTROLLED_REFERENCE_EDIT"},
    {"generationRoute":"REFERENCE_EDIT_UNCONTROLLED"},
    {"generationRoute":"BACKGROUND_GENERATION","sourceRef":"asset://listing-assets/a.png"},
    {"generationRoute":"source_composite","sourceRef":" \u3000 "},
    {"generationRoute":7},
    {"renderStrategy":"SOURCE_COMPOSITE","preserveSourcePixels":true},
    "not an item", 3])");
  apply_generation_route(plan);
  const std::pair<const char*, bool> expected[] = {
      {"MODEL_GENERATED", false},           {"SOURCE_COMPOSITE", true},
      {"CONTROLLED_REFERENCE_EDIT", false}, {"CONTROLLED_REFERENCE_EDIT", false},
      {"CONTROLLED_REFERENCE_EDIT", false}, {"MODEL_GENERATED", false},
      {"MODEL_GENERATED", false},           {"MODEL_GENERATED", false},
  };
  // Runs over the eight expected rows, not the ten plan entries; the last two are no objects and
  // have no fields to look up.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(text_of(plan.as_array()[i], "renderStrategy"), expected[i].first) << i;
    EXPECT_EQ(plan.as_array()[i].find("preserveSourcePixels")->as_bool(), expected[i].second) << i;
  }
  // Entries that are no objects keep their place and value.
  EXPECT_EQ(plan.as_array()[8], json::Value("not an item"));
  EXPECT_EQ(plan.as_array()[9], json::Value(3));

  // A lone object is not treated as a plan of one item, even when it holds a valid route.
  json::Value object = parse(R"({"generationRoute":"SOURCE_COMPOSITE"})");
  const json::Value before = object;
  apply_generation_route(object);
  EXPECT_EQ(object, before);
}

TEST(GenerationRun, SevenReadyItemsRenderThreeAtATimeAndLandInPlanOrder) {
  RenderingHome home;
  json::Value plan = json::Value::array();
  // An item nobody requested sits first, so rendered item n lands at plan position n + 1 and a
  // mix-up between run order and plan position would show.
  plan.push_back(json::Value::object({{"kind", "main"}, {"index", 9}, {"status", "NOT_REQUESTED"}}));
  // Within each batch the later items answer first.
  const std::chrono::milliseconds delays[] = {450ms, 300ms, 150ms, 450ms, 300ms, 150ms, 100ms};
  for (int n = 0; n < 7; ++n) {
    // Odd items are portrait, 750 by 1000, so neighbours in a batch differ in size as well as in
    // picture.
    const bool portrait = n % 2 == 1;
    const std::string marker = "shot-marker-" + std::to_string(n);
    plan.push_back(ready_item(n == 0 ? "main" : "scene", n + 1, marker, portrait ? 750 : 800, portrait ? 1000 : 800));
    // Each item's picture carries its number in the red of its corner.
    imaging::RgbaImage picture = testing::light_scene(1024, 1024);
    // The strip is 64 rows high and spans the full width. Red runs from 30 for n = 0 to 150 for n
    // = 6, in steps of 20, which stays within a byte.
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 1024; ++x) picture.set(x, y, {static_cast<std::uint8_t>(20 * n + 30), 90, 90, 255});
    }
    // The answer is chosen by the marker in the request body, not by arrival order, so each prompt
    // gets its own picture however the workers are scheduled. The single-digit markers never
    // contain one another.
    home.images.on_body("/images/generations", marker,
                        testing::image_answer(testing::png_bytes(picture)).delayed(delays[n]));
  }
  const json::Value untouched = plan.as_array()[0];
  // How many other requests the service still held as each one arrived.
  std::mutex arrivals_mutex;
  // Requests of one batch can arrive on different threads, so the callback appends under the
  // mutex.
  std::vector<std::size_t> others_held;
  home.images.on_request([&](const lumora::testing::CapturedRequest&) -> std::optional<FakeAnswer> {
    std::lock_guard lock(arrivals_mutex);
    // The arriving request is itself counted as in flight, hence the minus one.
    others_held.push_back(home.images.in_flight() - 1);
    // No answer from this hook lets the answers registered by marker apply; it only observes.
    return std::nullopt;
  });

  // This overload takes the service settings and renders for real; the later tests pass their own
  // steps instead.
  const auto counts = generate_plan_items(plan, "draft-7", home.settings(), home.folders());
  EXPECT_EQ(counts.images_received, 7u);
  EXPECT_EQ(counts.generation_failures, 0u);
  EXPECT_EQ(home.images.request_count(), 7u);
  // Exactly three shows both that the limit holds and that a batch really runs in parallel.
  EXPECT_EQ(home.images.most_in_flight(), 3u);
  // Batches of 3, 3 and 1: the first request of the next batch finds the
  // earlier batch done, though its slow items still waited when its quick
  // one was answered.
  ASSERT_EQ(others_held.size(), 7u);
  // Index 3 is the fourth arrival. Had a freed slot been refilled at once, that request would have
  // come after about 150 ms with the 300 ms and 450 ms answers still pending, giving 2 instead of
  // 0.
  EXPECT_EQ(others_held[3], 0u);
  EXPECT_EQ(others_held[6], 0u);
  EXPECT_EQ(plan.as_array()[0], untouched);

  const fs::path folder = home.listing_assets / "generated" / "draft-7";
  for (int n = 0; n < 7; ++n) {
    const json::Value& item = plan.as_array()[static_cast<std::size_t>(n) + 1];
    // Stops the test here on failure, because the lookups below dereference fields that a failed
    // item may lack. The message prints the whole item.
    ASSERT_EQ(text_of(item, "status"), "GENERATED") << n << ": " << json::to_text(item);
    EXPECT_TRUE(item.find("error")->is_null());
    // Stored relative to the asset folder, so the home may move.
    const fs::path output = home.listing_assets / text_of(item, "outputPath");
    EXPECT_EQ(output.parent_path(), folder) << text_of(item, "outputPath");
    // The name starts with the kind and the index padded to two digits: n = 0 gives "main-01", n =
    // 3 gives "scene-04".
    EXPECT_TRUE(output.filename().string().starts_with((n == 0 ? "main-0" : "scene-0") + std::to_string(n + 1)));
    const auto size = imaging::read_image_file_size(output).value();
    EXPECT_EQ(size.width, n % 2 == 1 ? 750u : 800u) << n;
    EXPECT_EQ(size.height, n % 2 == 1 ? 1000u : 800u) << n;
    // The item holds the picture answered for its own prompt.
    const auto layer = imaging::decode_rgba_file(home.listing_assets / text_of(item, "modelLayerPath")).value();
    const int top_row = 0;
    // The middle of the top row lies inside the coloured strip even if the sides are cropped for a
    // portrait. A tolerance of 3 absorbs resampling, while neighbouring items are 20 apart and
    // cannot be confused.
    EXPECT_NEAR(layer.at(layer.width() / 2, top_row).r, 20 * n + 30, 3) << n;
    EXPECT_EQ(text_of(item, "generationRoute"), "BACKGROUND_GENERATION");
    // The text says "not applicable": no product was cut out on this route.
    EXPECT_EQ(text_of(item, "cutoutModel"), "不适用");
    EXPECT_TRUE(item.find("localQualityChecks")->is_object());
  }
}

TEST(GenerationRun, FailuresStayWithTheirItemAndTheirTextIsCutTo500Characters) {
  RenderingHome home;
  json::Value plan = json::Value::array();
  for (int n = 1; n <= 3; ++n) plan.push_back(ready_item("scene", n, "p" + std::to_string(n)));
  const StandInRendering good;
  auto counts = generate_plan_items(plan, "d", home.folders(), threads_with([&](const auto& job, const auto& dir) {
    if (job.index == 1) return Result<RenderedListingImage>(fail(std::string(800, 'x')));
    // 600 characters of three bytes make 1800 bytes. The limit counts characters, so 500 of them,
    // 1500 bytes, must remain; a cut at 500 bytes would leave 166 characters and a broken one.
    if (job.index == 2) {
      std::string chinese;
      for (int i = 0; i < 600; ++i) chinese += "图";
      return Result<RenderedListingImage>(fail(chinese));
    }
    return good(job, dir);
  }));
  EXPECT_EQ(counts.generation_failures, 2u);
  EXPECT_EQ(counts.images_received, 1u);
  const auto& items = plan.as_array();
  EXPECT_EQ(text_of(items[0], "status"), "FAILED");
  EXPECT_EQ(text_of(items[0], "error"), std::string(500, 'x'));
  EXPECT_EQ(text_of(items[1], "status"), "FAILED");
  EXPECT_EQ(char_count(text_of(items[1], "error")), 500u);
  EXPECT_EQ(text_of(items[1], "error").size(), 1500u);  // whole characters of three bytes
  EXPECT_EQ(text_of(items[2], "status"), "GENERATED");
}

// An exception that leaves a std::thread's function ends the whole process, so the run has to
// catch it inside the worker. A refused start must not disturb the workers already running beside
// it.
TEST(GenerationRun, AWorkerThatThrowsOrCannotStartEndsItsItemFailed) {
  RenderingHome home;
  json::Value plan = json::Value::array();
  for (int n = 1; n <= 5; ++n) plan.push_back(ready_item("scene", n, "p"));
  const StandInRendering good;
  std::atomic<int> started{0};
  GenerationRunSteps steps{
      .render = [&](const imaging::ListingImageJob& job, const fs::path& dir) -> Result<RenderedListingImage> {
        // Item 1 fails inside a worker that did start, unlike items 2 and 5, which never get one.
        if (job.index == 1) throw std::runtime_error("decoder blew up");
        return good(job, dir);
      },
      .start_worker = [&](std::function<void()> work) {
        // The system refuses the second thread of the first batch and the
        // only thread of the second.
        const int n = ++started;
        // One worker is started per item in plan order, so start number n belongs to item n.
        // Batches of three put items 1 to 3 in the first and 4 and 5 in the second; starts 2 and 5
        // are refused.
        if (n == 2 || n == 5) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(work));
      }};
  const auto counts = generate_plan_items(plan, "d", home.folders(), steps);
  EXPECT_EQ(counts.generation_failures, 3u);
  EXPECT_EQ(counts.images_received, 2u);
  const char* expected[] = {"FAILED", "FAILED", "GENERATED", "GENERATED", "FAILED"};
  for (std::size_t i = 0; i < 5; ++i) {
    const json::Value& item = plan.as_array()[i];
    EXPECT_EQ(text_of(item, "status"), expected[i]) << i;
    if (std::string_view(expected[i]) == "FAILED") {
      // Both kinds of failure leave the same fixed text; the exception's own message does not
      // reach the item.
      EXPECT_EQ(text_of(item, "error"), kWorkerEndedText) << i;
    }
  }
}

TEST(GenerationRun, CompositedImagesMeetTheCommercialFusionThresholds) {
  RenderingHome home;
  // Five scores that just pass, with no issues. One point less in a score, as 71 for the edge or
  // 69 for the grounding below, is enough to block the image.
  const imaging::ListingCommercialBlendQuality at_thresholds{70, 68, 65, 70, 72, {}};
  struct Case {
    const char* name;
    std::uint8_t edge;
    std::vector<std::string> issues;
    bool blocked;
  };
  const Case cases[] = {
      {"edge 71", 71, {"商品边缘仍存在抠图灰边或背景污染"}, true},
      {"edge 72", 72, {}, false},
      // A fusion issue that repeats a local warning is listed once.
      {"repeated warning", 72, {"画面对比与层次过低，不像可用的电商素材", "接触阴影没有覆盖真实底部轮廓"}, false},
  };
  for (const Case& c : cases) {
    json::Value plan = json::Value::array({ready_item("main", 1, "p")});
    StandInRendering rendering;
    // Flat grey gives a known low local score and a known contrast warning, which the third case
    // repeats as a fusion issue.
    rendering.picture = [](std::uint32_t w, std::uint32_t h) { return imaging::RgbaImage(w, h, {128, 128, 128, 255}); };
    rendering.preservation_mode = "SOURCE_COMPOSITE";
    rendering.fusion = at_thresholds;
    rendering.fusion->edge_integrity_score = c.edge;
    rendering.fusion->issues = c.issues;
    const auto counts = generate_plan_items(plan, "d", home.folders(), threads_with(rendering));
    const json::Value& item = plan.as_array()[0];

    std::vector<std::string> warnings;
    for (const auto& warning : item.find("qualityWarnings")->as_array()) warnings.push_back(warning.as_string());
    EXPECT_TRUE(std::ranges::is_sorted(warnings)) << c.name;
    // Looking at neighbours finds every duplicate only because the list was just checked to be
    // sorted.
    EXPECT_EQ(std::ranges::adjacent_find(warnings), warnings.end()) << c.name;
    // The count is taken after duplicates are dropped, so a repeated warning adds one, not two.
    EXPECT_EQ(counts.local_quality_warnings, warnings.size()) << c.name;
    const bool warned = std::ranges::find(warnings, kFusionBlockedWarning) != warnings.end();
    EXPECT_EQ(warned, c.blocked) << c.name;
    // The flat grey picture alone scores 65 locally (information and
    // contrast); a failed fusion score caps it at 59.
    EXPECT_EQ(item.find("qualityScore")->as_unsigned(), c.blocked ? 59u : 65u) << c.name;
    for (const auto& issue : c.issues) EXPECT_EQ(std::ranges::count(warnings, issue), 1) << c.name << issue;
    // The same quality object must appear twice in the item: at its top level and inside the local
    // checks.
    const json::Value fusion = imaging::commercial_blend_quality_to_json(*rendering.fusion);
    EXPECT_EQ(*item.find("commercialFusionQuality"), fusion) << c.name;
    EXPECT_EQ(*item.find("localQualityChecks")->find("commercialFusion"), fusion) << c.name;
    EXPECT_EQ(text_of(item, "cutoutModel"), "本地 U2NetP 商品分割");
    // The region was given as x, y, width, height; the text shows its keys in alphabetical order.
    EXPECT_EQ(json::to_text(*item.find("sourceTextRegions")),
              R"([{"height":400,"source":"SOURCE_PRODUCT_PIXELS","width":300,"x":10,"y":20}])");
    EXPECT_EQ(item.find("maskQualityScore")->as_unsigned(), 91u);
    EXPECT_EQ(text_of(item, "productMaskPath"), "/cut/mask.png");
  }

  // A detailed picture scoring 100 is capped at 59 once a fusion score fails.
  json::Value plan = json::Value::array({ready_item("main", 1, "p")});
  StandInRendering rendering;
  // Together with the grey cases this shows a cap and not a deduction: 65 and 100 both end at 59.
  rendering.preservation_mode = "SOURCE_COMPOSITE";
  rendering.fusion = at_thresholds;
  rendering.fusion->grounding_score = 69;
  generate_plan_items(plan, "d", home.folders(), threads_with(rendering));
  EXPECT_EQ(plan.as_array()[0].find("qualityScore")->as_unsigned(), 59u);
}

// A headline or copy with a character no installed face holds (plane 16's
// private use stands for a rare name character on a machine without it)
// would stand as a box on the picture: the item says which the typesetting
// named, and its score stays below the gate's pass mark. Text every face
// draws changes nothing.
TEST(GenerationRun, CharactersNoFaceCanDrawAreNamedAndKeepTheImageFromPassing) {
  RenderingHome home;
  struct Case {
    const char* name;
    const char* headline;
    const char* copy;
    std::vector<std::string> undrawable;
  };
  const Case cases[] = {
      {"plain", "保温杯 500ml", "316 不锈钢", {}},
      {"headline", "\U0010FFFD野家 保温杯", "316 不锈钢", {"\U0010FFFD"}},
      {"both, once each", "\U0010FFFD杯\U0010FFFD", "钢\U0010FFFE", {"\U0010FFFD", "\U0010FFFE"}},
  };
  for (const Case& c : cases) {
    json::Value item = ready_item("main", 1, "p");
    item["headline"] = c.headline;
    item["supportingCopy"] = c.copy;
    json::Value plan = json::Value::array({std::move(item)});
    StandInRendering rendering;
    rendering.undrawable = c.undrawable;
    const auto counts = generate_plan_items(plan, "d", home.folders(), threads_with(rendering));
    const json::Value& written = plan.as_array()[0];
    std::vector<std::string> warnings;
    for (const auto& warning : written.find("qualityWarnings")->as_array()) warnings.push_back(warning.as_string());
    EXPECT_EQ(counts.local_quality_warnings, warnings.size()) << c.name;
    const auto named = std::ranges::find_if(warnings, [](const std::string& w) { return w.starts_with("标题或文案中的"); });
    const json::Value* listed = written.find("localQualityChecks")->find("undrawableCharacters");
    if (c.undrawable.empty()) {
      // With nothing undrawable the key is absent, not an empty list, and the score stays above
      // the cap.
      EXPECT_EQ(named, warnings.end()) << c.name;
      EXPECT_EQ(listed, nullptr) << c.name;
      EXPECT_GT(written.find("qualityScore")->as_unsigned(), 59u) << c.name;
      continue;
    }
    ASSERT_NE(named, warnings.end()) << c.name;
    // Builds the full warning, each character in its own brackets and in the order given. The
    // third case names U+10FFFD and then U+10FFFE, with nothing between the two brackets.
    std::string expected = "标题或文案中的";
    for (const auto& character : c.undrawable) expected += "「" + character + "」";
    EXPECT_EQ(*named, expected + "本机没有字体能显示，图上会是方框，请改写这几个字") << c.name;
    ASSERT_NE(listed, nullptr) << c.name;
    EXPECT_EQ(*listed, json::to_value(c.undrawable)) << c.name;
    // The plain case uses the same picture and scores above 59, so the cap here comes from the
    // undrawable characters alone.
    EXPECT_EQ(written.find("qualityScore")->as_unsigned(), 59u) << c.name;
  }
}

TEST(GenerationRun, LaterImagesAreComparedWithEarlierOnesOfThePlanAndOfTheRun) {
  RenderingHome home;
  const fs::path folder = home.listing_assets / "generated" / "d";
  fs::create_directories(folder);
  const fs::path earlier = folder / "earlier.png";
  // Split top and bottom, while the run's own pictures are split left and right, so the two
  // compositions are far apart.
  imaging::write_png_file(earlier, halves(800, 800, false)).value();
  json::Value plan = json::Value::array();
  // Marked as generated, but its file does not exist. The run must pass over it and still compare
  // with the next earlier image.
  plan.push_back(json::Value::object({{"status", "GENERATED"}, {"outputPath", (folder / "gone.png").string()}}));
  plan.push_back(json::Value::object({{"status", "GENERATED"}, {"outputPath", earlier.string()}}));
  // Both items fall into one batch and render at the same time, yet the comparison has to follow
  // plan order: the second is measured against the first, not the first against the second.
  plan.push_back(ready_item("scene", 1, "p"));
  plan.push_back(ready_item("scene", 2, "p"));
  StandInRendering rendering;
  rendering.picture = [](std::uint32_t w, std::uint32_t h) { return halves(w, h, true); };
  const auto counts = generate_plan_items(plan, "d", home.folders(), threads_with(rendering));
  EXPECT_EQ(counts.images_received, 2u);

  const json::Value& first = plan.as_array()[2];
  const json::Value& second = plan.as_array()[3];
  // The first is far from the earlier image; the second copies the first.
  const auto first_distance = first.find("localQualityChecks")->find("nearestCompositionDistance");
  // Checked before reading the number, since the field need not hold one when there is nothing to
  // compare with.
  ASSERT_TRUE(first_distance->is_integer()) << json::to_text(first);
  EXPECT_GT(first_distance->as_unsigned(), 25u);
  EXPECT_EQ(second.find("localQualityChecks")->find("nearestCompositionDistance")->as_unsigned(), 0u);
  const auto& warnings = second.find("qualityWarnings")->as_array();
  EXPECT_NE(std::ranges::find(warnings, json::Value("与前面图片构图过于相似，建议更换分镜后重试")), warnings.end());
  // Both pictures are identical, so their other warnings match and the similarity warning is the
  // one extra.
  EXPECT_EQ(first.find("qualityWarnings")->size() + 1, second.find("qualityWarnings")->size());
}

TEST(GenerationRun, APlanThatIsNoArrayIsLeftAsItIs) {
  RenderingHome home;
  // The object holds an item that is ready to render, so only the plan's outer type can keep it
  // from being picked up.
  json::Value plan = json::Value::object({{"0", ready_item("main", 1, "p")}});
  const json::Value before = plan;
  bool rendered = false;
  const auto counts = generate_plan_items(plan, "d", home.folders(), threads_with([&](const auto& job, const auto& dir) {
    rendered = true;
    return StandInRendering{}(job, dir);
  }));
  EXPECT_EQ(plan, before);
  EXPECT_FALSE(rendered);
  // The counts are unsigned, so a sum of zero means that all three are zero.
  EXPECT_EQ(counts.images_received + counts.generation_failures + counts.local_quality_warnings, 0u);
}

}  // namespace
}  // namespace lumora::listing_images
