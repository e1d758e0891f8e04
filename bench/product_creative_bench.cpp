// Product creative on a home opened as the program opens it (no process
// start). The creative part of a phase, everything but the listing chain,
// for a task of 14 images: the remaining phase's opening (preparation in
// one transaction, decision, side record) and its finish over 13 generated
// images read from a plan with real files (evidence, gate, the task, 13
// verifications, 14 decisions, 13 side records and the audit event in one
// transaction). And the task list over 500 such tasks with its JSON answer.
// Reports p50_us and p95_us; goals: the phase median ≤ 30 ms, the list of
// 500 tasks ≤ 100 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "db/execute.h"
#include "product_creative/creative_execution.h"
#include "product_creative/creative_repository.h"
#include "product_creative/creative_review_commands.h"
#include "opened_home.h"

namespace {

using namespace lumora;
using namespace lumora::product_creative;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kImages = 14;

using bench::check;

// An opened home with the store the tasks belong to.
struct BenchHome : bench::OpenedHome {
  BenchHome() {
    auto connection = db::open_database(paths.database_path);
    check(connection.has_value(), "open");
    check(db::execute(
              *connection,
              "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't')", {})
              .has_value(),
          "store");
  }
};

// A task whose sample passed and was confirmed: the first image PASSED,
// thirteen READY, facts and identity confirmed.
ProductCreativeTask confirmed_sample_task(const std::string& id) {
  ProductCreativeTask task;
  task.task_id = id;
  task.product_id = "p1";
  task.store_id = "s1";
  task.product_name = "象牌真空保温杯 X3";
  task.category = "杯具";
  task.source_image = "asset://listing-assets/photo.png";
  for (const char* key : {"brand", "model", "material", "capacity", "usage"}) {
    task.product_facts.push_back(
        {key, std::string("标签") + key, std::string("已确认的值 ") + key, "user_material", 0.9, true});
  }
  product_engine::ProductReferenceImage photo;
  photo.asset_ref = *task.source_image;
  photo.angle = "front";
  photo.primary = true;
  photo.rights_confirmed = true;
  photo.sha256 = std::string(64, 'a');
  task.product_dna.visual_identity.original_images.push_back(photo);
  task.product_dna.visual_identity.primary_image_hash = std::string(64, 'a');
  task.product_dna.confirmed = true;
  task.creative_plan.visual_style = "简约风";
  for (std::uint32_t n = 1; n <= kImages; ++n) {
    ProductCreativeImageTask image;
    image.image_task_id = id + "-image-" + std::to_string(n);
    image.image_number = n;
    image.usage = n == 1 ? "main" : "detail";
    image.purpose = "说明第 " + std::to_string(n) + " 个卖点";
    image.user_psychology_goal = "相信真实功能";
    image.scene = "干净台面";
    image.visual_style = "简约风";
    image.camera_angle = "正面";
    image.product_position = "居中";
    image.text_safe_area = "上方";
    image.forbidden_elements = {"错误品牌或型号", "无法核验的参数与功效"};
    image.required_facts = {"brand"};
    image.status = n == 1 ? "PASSED" : "READY";
    task.image_tasks.push_back(image);
  }
  task.status = ProductCreativeStatus::kReady;
  task.approval_status = ProductCreativeApprovalStatus::kApproved;
  task.execution_draft_id = "creative-execution-" + id;
  task.sample_confirmed_at = "2026-01-01T00:00:00+00:00";
  task.created_at = task.updated_at = "2026-01-01T00:00:00+00:00";
  return task;
}

// The executed draft's plan: the sample item, then thirteen generated
// items whose files exist in listing-assets and whose checks pass.
std::string generated_plan(const std::filesystem::path& assets) {
  std::filesystem::create_directories(assets / "generated");
  json::Array items;
  items.push_back(json::Value::object({{"kind", "main"}, {"index", 1}, {"status", "GENERATED"}}));
  for (std::uint32_t n = 2; n <= kImages; ++n) {
    const std::string name = "generated/image-" + std::to_string(n) + ".png";
    std::ofstream(assets / name) << "png bytes " << n;
    items.push_back(json::Value::object({
        {"kind", n <= 5 ? "main" : "detail"},
        {"index", n <= 5 ? n : n - 5},
        {"outputRef", "asset://listing-assets/" + name},
        {"outputPath", (assets / name).string()},
        {"qualityGate", "PASSED"},
        {"qualityWarnings", json::Value::array({"光线略暗"})},
        {"qualityChecks", json::Value::object({{"sameProduct", true},
                                               {"consistencyConfidence", 0.95},
                                               {"unexpectedText", false},
                                               {"textSafe", true},
                                               {"layoutQuality", true}})},
        {"qualityScore", 90},
        {"generationRoute", "SOURCE_COMPOSITE"},
        {"actualModel", "fake-image"},
    }));
  }
  return json::to_text(json::Value(std::move(items)));
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::ranges::sort(micros);
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

void BM_RemainingPhaseWithoutTheChain(benchmark::State& state) {
  BenchHome home;
  const std::string id = "creative-task-00000000000000000000000000000001";
  const ProductCreativeTask confirmed = confirmed_sample_task(id);
  const ExecutedDraft executed{generated_plan(home.paths.listing_assets_dir())};
  auto connection = db::open_database(home.paths.database_path);
  check(connection.has_value(), "open");
  std::vector<double> micros;
  for (auto _ : state) {
    check(save_creative_task(*connection, confirmed).has_value(), "reset");
    const auto start = Clock::now();
    auto prepared = begin_creative_remaining(home.paths, id);
    check(prepared.has_value(), "begin");
    auto finished = finish_creative_execution(home.paths, id, kRemainingStage, executed);
    check(finished.has_value() && finished->status == ProductCreativeStatus::kCompleted, "finish");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_RemainingPhaseWithoutTheChain)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ListFiveHundredTasks(benchmark::State& state) {
  BenchHome home;
  {
    auto connection = db::open_database(home.paths.database_path);
    check(connection.has_value(), "open");
    for (int i = 0; i < 500; ++i) {
      ProductCreativeTask task = confirmed_sample_task("creative-task-" + std::to_string(100000 + i));
      task.updated_at = "2026-01-01T00:00:" + std::to_string(10 + i % 50) + "+00:00";
      check(save_creative_task(*connection, task).has_value(), "save");
    }
  }
  auto context = home.context();
  std::vector<double> micros;
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto tasks = get_product_creative_tasks(context);
    check(tasks.has_value() && tasks->size() == 500, "list");
    answer_bytes = json::to_text(*tasks).size();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  report_percentiles(state, micros);
}
BENCHMARK(BM_ListFiveHundredTasks)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
