// The image studio view's refresh (every 3 s while a run is active) on a
// home opened as the program opens it (no process start): 200 tasks of 15
// plan items, 20 materials and 10 assets each. The task list command with
// its JSON answer, and the list followed by one cost hint per task (the
// view asks one for every planned task), with a seller media key and a
// shared service on disk. Run on one core (`taskset -c 0`).
// Reports p50_us and p95_us; goals: the list ≤ 50 ms, the list plus 200
// hints ≤ 150 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cloud_client/shared_image_service.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "db/connection.h"
#include "image_studio/studio_commands.h"
#include "image_studio/studio_task_table.h"
#include "opened_home.h"

namespace {

using namespace lumora;
using namespace lumora::image_studio;
using Clock = std::chrono::steady_clock;

// Both the number of tasks saved by StudioHome and the length that listed_ids demands of the
// answer, so one edit changes the two together.
constexpr int kTasks = 200;

using bench::check;

// Builds one finished task from its number alone. Only the id, the asset names that contain the
// id, and updated_at differ between tasks; number 0 gets an id ending in 1, as the number is
// raised by one and padded to 32 hex digits.
ImageStudioTask planned_task(int number) {
  ImageStudioTask task;
  task.id = fmt::format("image-studio-{:032x}", number + 1);
  task.platform = "淘宝";
  task.product_name = "罗技 M330 静音无线鼠标";
  task.source_image_path = "/home/seller/photos/mouse-front.jpg";
  task.source_images.push_back({"/home/seller/photos/mouse-front.jpg", std::nullopt, "front", true, "user_photo",
                                std::nullopt});
  ImageStudioFacts facts;
  facts.product_name = task.product_name;
  facts.category = "电脑外设";
  facts.brand = "罗技";
  facts.model = "M330";
  facts.material = "ABS 塑料";
  facts.function = "无线静音点击";
  facts.usage = "办公与家用";
  facts.selling_points = {"静音点击", "24 个月续航", "人体工学"};
  facts.confidence = 0.92;
  task.facts = facts;
  // Plan indexes start at 1: items 1 to 5 are "main" and 6 to 15 are "detail".
  // BM_ListWithCostHints expects an imageCount of 15, so a change to this bound has to be made
  // there too.
  for (std::uint32_t index = 1; index <= 15; ++index) {
    task.plan.push_back({index, index <= 5 ? "main" : "detail", "展示产品卖点与质感", "浅木纹桌面，柔和侧光",
                         "45 度俯拍，主体居中", "鼠标侧键与滚轮", "静音点击 安静办公", "90% 噪音降低，专注不被打扰",
                         "1:1", "front_45", "不要出现品牌以外的文字", "静音", "官方参数", "实拍场景", "GENERATED"});
  }
  task.status = ImageStudioStatus::kCompleted;
  // The asset's URL and its path on disk end in the same name, such as "<task id>/3-main.png" for
  // index 3.
  for (std::uint32_t index = 1; index <= 10; ++index) {
    const std::string name = fmt::format("{}/{}-{}.png", task.id, index, "main");
    task.remaining_assets.push_back({"main", index, "asset://listing-assets/generated/image-studio/" + name,
                                     "/home/seller/.local/share/lumora/listing-assets/generated/image-studio/" + name,
                                     "参考图编辑模型出图；商品一致性检查通过", std::nullopt, false, "user_photo",
                                     "你的实拍图", "与整套风格一致"});
  }
  for (int index = 0; index < 20; ++index) {
    task.knowledge.materials.push_back({"front", "整机实拍", ImageStudioProvenance::kEcommerce, "电商同款图",
                                        "item.jd.com", fmt::format("/tmp/references/{}.jpg", index),
                                        "公开商品页同款图，角度与实拍一致", 0.86});
  }
  task.knowledge.identity_source = "实拍图识别 + 公开资料核验 + 客户确认";
  task.counts = {5, 2, 1, 2, 1};
  task.created_at = "2026-12-01T08:00:00.123+00:00";
  // The number becomes minutes and seconds, so each task has its own time: 125 gives 09:02:05, and
  // the last of 200 gives 09:03:19. Numbers from 3600 on would run past minute 59.
  task.updated_at = fmt::format("2026-12-01T09:{:02}:{:02}.5+00:00", number / 60, number % 60);
  return task;
}

// Fills the opened home before any timing starts. The base class is constructed first, so its
// paths and state are ready for use here. The tasks go in over a connection local to the
// constructor, while the key and the shared service are saved through the opened state.
struct StudioHome : bench::OpenedHome {
  StudioHome() {
    auto connection = db::open_database(paths.database_path);
    check(connection.has_value(), "open");
    for (int number = 0; number < kTasks; ++number) {
      check(save_image_studio_task(*connection, planned_task(number)).has_value(), "save");
    }
    check(command::save_media_api_key(*opened.state, "sk-seller-media").has_value(), "media key");
    check(cloud_client::save_shared_image_service_cache(
              *opened.state,
              {"https://shared.example.com/v1", "Kwai-Kolors/Kolors", "vision", "edit", "economy", "2026-12-01"},
              "sk-shared")
              .has_value(),
          "shared service");
  }
};

// Sorts the caller's samples in place and reads the percentiles by index, without interpolation.
// With 50 samples p50 is micros[25] and p95 is micros[47]; with no samples neither counter is set.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::ranges::sort(micros);
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

// Runs the list command and parses its answer as the view would, so a caller that times this call
// pays for the JSON parse too. The ids are copied into strings of their own because the parsed
// document ends with this function.
std::vector<std::string> listed_ids(command::CommandContext& context, std::size_t& answer_bytes) {
  auto answer = list_image_studio_tasks(context);
  check(answer.has_value(), "list");
  answer_bytes = answer->text.size();
  auto parsed = json::parse(answer->text);
  check(parsed.has_value() && parsed->as_array().size() == kTasks, "list size");
  std::vector<std::string> ids;
  for (const json::Value& task : parsed->as_array()) ids.push_back(task.find("id")->as_string());
  return ids;
}

// Times the command alone, without parsing its answer. The home is built ahead of the loop and
// shared by all iterations, and each iteration adds one sample, from which the percentiles are
// taken.
void BM_TaskList(benchmark::State& state) {
  StudioHome home;
  auto context = home.context();
  std::vector<double> micros;
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto answer = list_image_studio_tasks(context);
    check(answer.has_value(), "list");
    answer_bytes = answer->text.size();
    // The sample is taken while the answer is still alive, so freeing its text is not part of it.
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  report_percentiles(state, micros);
}
// The fixed count gives exactly 50 samples and spares the library's trial runs to find a count,
// each of which would build the home again.
BENCHMARK(BM_TaskList)->Unit(benchmark::kMillisecond)->Iterations(50);

// One sample covers a whole refresh: a single list call with its parse, then 200 hints in
// sequence. The range expression is evaluated once, so the list is not fetched again for each id.
void BM_ListWithCostHints(benchmark::State& state) {
  StudioHome home;
  auto context = home.context();
  std::vector<double> micros;
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The view parses the list and asks a hint for every planned task.
    for (const std::string& id : listed_ids(context, answer_bytes)) {
      auto hint = get_image_studio_cost_hint(context, id);
      // The expected 15 matches the task's plan items, not its 10 assets.
      check(hint.has_value() && hint->find("imageCount")->as_unsigned() == 15, "hint");
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report_percentiles(state, micros);
}
// With 20 samples the p95 index is 19, the slowest one, so a single slow refresh sets that figure.
BENCHMARK(BM_ListWithCostHints)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
