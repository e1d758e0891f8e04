// A listing command's answer on a seller with many drafts: the version
// restore of one image (guard, one immediate transaction, audit event) and
// the operations snapshot it answers, read and written as the front end
// receives it, at 300 drafts of 14 plan items with 2 archived versions each
// (goal ≤ 200 ms), and at 10 versions each. Restoring twice swaps back, so
// every iteration does the same work. `answer_mb` is the answer's size; the
// answers keep each draft's text, and the first answer, which reads them all,
// is timed apart (`first_answer_ms`). Every image and version names a whole
// 800 × 800 PNG of the home's asset folder, which the restore reads to its
// last row before it brings a version back, as it does for the seller.
//
// The same restore answered to a window that names the revision of its last
// poll (`BM_RestoreAnswerSince`): what changed of the operations snapshot
// since, which the window merges into the snapshot it holds (`answer_kb`).
//
// The window's poll on the same home while one draft's images change: each
// iteration restores a version of one draft (not timed) and times the poll
// with the revision the window holds (`BM_PollAfterOneDraftChange/1`, the
// answer the window gets) or without one (`/0`, the whole answer, which a
// delta carried before it sent the drafts by item); `answer_kb` is its size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "app/program_answers.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "db/connection.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "listing/plan_item_versions.h"
#include "listing/review_commands.h"
#include "temp_folder.h"

namespace {

namespace json = lumora::json;
using lumora::bench::make_temp_folder;

constexpr int kDrafts = 300;

// One plan item as the generation run leaves it, with `versions` archived
// states before it.
std::string picture_path(std::string_view kind, int index) {
  return "generated/listing-draft-x/" + std::string(kind) + "-" + std::to_string(index) + ".png";
}

json::Value plan_item(std::string_view kind, int index, int versions) {
  const std::string output = "asset://listing-assets/" + picture_path(kind, index);
  json::Value item = json::Value::object({
      {"kind", kind},
      {"index", index},
      {"required", true},
      {"platform", "京东"},
      {"width", 800},
      {"height", 800},
      {"aspectRatio", "800:800"},
      {"layoutTemplate", "feature_focus"},
      {"headline", "长效保温 12 小时"},
      {"supportingCopy", "316 不锈钢内胆，真空断热"},
      {"prompt", std::string(600, 'p')},
      {"backgroundPrompt", "浅灰色摄影棚背景，柔和侧光，无文字"},
      {"renderStrategy", "SOURCE_COMPOSITE"},
      {"preserveSourcePixels", true},
      {"sourceRef", "asset://listing-assets/photo-1.jpg"},
      {"generationRoute", "SOURCE_COMPOSITE"},
      {"status", "GENERATED"},
      {"error", json::Value()},
      {"outputRef", output},
      {"outputPath", picture_path(kind, index)},
      {"qualityScore", 86},
      {"qualityWarnings", json::Value::array({"边缘略有锯齿"})},
      {"qualityGate", "PASSED"},
      {"qualityChecks", json::Value::object({{"sameProduct", true}, {"consistencyConfidence", 0.93},
                                             {"briefMatch", true}, {"textSafe", true},
                                             {"reviewedAt", "2026-01-01T00:00:00.000Z"}})},
      {"commercialFusionQuality", json::Value::object({{"groundingScore", 80}, {"shadowContactScore", 78},
                                                       {"lightingMatchScore", 75}, {"materialBlendScore", 82},
                                                       {"edgeIntegrityScore", 90}, {"issues", json::Value::array()}})},
      {"generatedAt", "2026-01-01T00:00:00.000Z"},
  });
  json::Array archived;
  for (int v = 0; v < versions; ++v) archived.push_back(lumora::listing::snapshot_plan_item_version(item, "更亮一些"));
  item.as_object()["previousVersions"] = json::Value(std::move(archived));
  return item;
}

// The pictures the plan names, one for each of its 14 images.
void write_pictures(const std::filesystem::path& assets_dir) {
  if (!lumora::imaging::start_image_library()) std::abort();
  lumora::imaging::RgbaImage image(800, 800, {240, 240, 236, 255});
  for (std::uint32_t y = 0; y < 800; ++y) {
    for (std::uint32_t x = 200; x < 600; ++x) image.set(x, y, {static_cast<std::uint8_t>(x % 97), 60, 90, 255});
  }
  auto png = lumora::imaging::encode_png(image);
  if (!png) std::abort();
  const auto write = [&](std::string_view kind, int index) {
    const std::filesystem::path file = assets_dir / picture_path(kind, index);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << *png;
  };
  for (int i = 1; i <= 5; ++i) write("main", i);
  write("scene", 1);
  for (int i = 1; i <= 8; ++i) write("detail", i);
}

std::string plan_text(int versions) {
  json::Array plan;
  for (int i = 1; i <= 5; ++i) plan.push_back(plan_item("main", i, versions));
  plan.push_back(plan_item("scene", 1, versions));
  for (int i = 1; i <= 8; ++i) plan.push_back(plan_item("detail", i, versions));
  return json::to_text(json::Value(std::move(plan)));
}

// The command's own work, or the snapshot answer alone on a fresh
// connection, or both as the front end receives them.
enum class Part { kWhole, kWholeSince, kCommandOnly, kSnapshotOnly, kPollHeld, kPollWhole };

void run_restore_answer(benchmark::State& state, Part part) {
  const int versions = static_cast<int>(state.range(0));
  const std::filesystem::path folder = make_temp_folder();
  {
    auto paths = lumora::platform::resolve_app_paths_for_home(folder);
    if (!paths) std::abort();
    auto opened = lumora::app::open_application(*paths);
    if (!opened) std::abort();
    write_pictures(paths->listing_assets_dir());
    {
      auto connection = lumora::db::open_database(opened->state->db_path());
      if (!connection) std::abort();
      const std::string plan = plan_text(versions);
      if (!lumora::db::run_sql_batch(*connection,
                                     "BEGIN; INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
                                     "('s1', 'jd', '店', 't', 't');")) {
        std::abort();
      }
      for (int i = 0; i < kDrafts; ++i) {
        if (!lumora::db::execute_sql(*connection,
                                     "INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, "
                                     "image_plan_json, status, created_at, updated_at) VALUES (?1, 's1', '保温杯', "
                                     "'{\"_listing_workflow\":{\"stage\":\"SAMPLE_CONFIRMED\"}}', ?2, "
                                     "'READY_FOR_REVIEW', ?3, ?3)",
                                     {"draft-" + std::to_string(i), plan, "2026-01-01T00:00:" + std::to_string(i)})) {
          std::abort();
        }
      }
      if (!lumora::db::run_sql_batch(*connection, "COMMIT;")) std::abort();
    }
    lumora::app::DesktopAnswers answers;
    lumora::command::CommandContext context(opened->state->paths(), opened->state.get(), nullptr, &answers);
    // The running program's answers keep the drafts they wrote (its polls
    // answer the snapshot from the start): the first answer reads them all
    // (`first_answer_ms`), the timed ones what changed since.
    {
      auto connection = lumora::db::open_database(opened->state->db_path());
      if (!connection) std::abort();
      const auto started = std::chrono::steady_clock::now();
      auto first = answers.snapshot_text(lumora::command::SnapshotKind::kOperations, *opened->state, *connection);
      if (!first) std::abort();
      state.counters["first_answer_ms"] =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }

    std::size_t bytes = 0;
    std::string held;  // the revision the window holds
    if (part == Part::kPollHeld || part == Part::kPollWhole || part == Part::kWholeSince) {
      auto first = answers.poll(*opened->state, std::nullopt);
      if (!first) std::abort();
      held = first->revision;
    }
    for (auto _ : state) {
      if (part == Part::kPollHeld || part == Part::kPollWhole) {
        state.PauseTiming();
        auto restored = lumora::listing::restore_listing_image_version(
            context, lumora::listing::RestoreListingImageVersionInput{"draft-7", "detail", 3});
        if (!restored) {
          state.SkipWithError(restored.error().c_str());
          break;
        }
        state.ResumeTiming();
        auto polled = answers.poll(*opened->state, part == Part::kPollHeld ? std::optional<std::string_view>(held)
                                                                           : std::nullopt);
        if (!polled || !polled->text) {
          state.SkipWithError(polled ? "no answer" : polled.error().c_str());
          break;
        }
        held = polled->revision;
        bytes = polled->text->size();
        benchmark::DoNotOptimize(*polled->text);
        continue;
      }
      if (part == Part::kSnapshotOnly) {
        auto connection = lumora::db::open_database(opened->state->db_path());
        if (!connection) std::abort();
        auto answer = answers.snapshot_text(lumora::command::SnapshotKind::kOperations, *opened->state, *connection);
        if (!answer) std::abort();
        bytes = answer->size();
        benchmark::DoNotOptimize(*answer);
        continue;
      }
      auto restored = lumora::listing::restore_listing_image_version(
          context, lumora::listing::RestoreListingImageVersionInput{"draft-7", "detail", 3});
      if (!restored) {
        state.SkipWithError(restored.error().c_str());
        break;
      }
      if (part == Part::kCommandOnly) continue;
      auto answer = part == Part::kWholeSince
                        ? answers.snapshot_since(restored->kind, *opened->state, restored->connection, held)
                        : answers.snapshot_text(restored->kind, *opened->state, restored->connection);
      if (!answer) {
        state.SkipWithError(answer.error().c_str());
        break;
      }
      if (part == Part::kWholeSince && !answer->starts_with(R"({"operations_since":)")) {
        state.SkipWithError("the whole snapshot was answered");
        break;
      }
      bytes = answer->size();
      benchmark::DoNotOptimize(*answer);
    }
    if (part == Part::kPollHeld || part == Part::kPollWhole || part == Part::kWholeSince) {
      state.counters["answer_kb"] = static_cast<double>(bytes) / 1e3;
    } else {
      state.counters["answer_mb"] = static_cast<double>(bytes) / 1e6;
    }
    state.counters["versions"] = versions;
  }
  std::filesystem::remove_all(folder);
}

void BM_RestoreAnswerWithSnapshot(benchmark::State& state) { run_restore_answer(state, Part::kWhole); }
void BM_RestoreAnswerSince(benchmark::State& state) { run_restore_answer(state, Part::kWholeSince); }
void BM_RestoreCommandOnly(benchmark::State& state) { run_restore_answer(state, Part::kCommandOnly); }
void BM_OperationsSnapshotOnly(benchmark::State& state) { run_restore_answer(state, Part::kSnapshotOnly); }
void BM_PollAfterOneDraftChange(benchmark::State& state) {
  run_restore_answer(state, state.range(1) != 0 ? Part::kPollHeld : Part::kPollWhole);
}

BENCHMARK(BM_RestoreAnswerWithSnapshot)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RestoreAnswerSince)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RestoreCommandOnly)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OperationsSnapshotOnly)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PollAfterOneDraftChange)
    ->ArgNames({"versions", "held"})
    ->Args({10, 1})
    ->Args({10, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
