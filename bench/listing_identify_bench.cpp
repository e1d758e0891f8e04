// The identify step of the draft generation command when the recognition
// cache already holds the seller's photo (goal ≤ 30 ms): the checks, the
// photo's digest, the cache read, the draft guard, the row and audit event
// in one immediate transaction after the unchanged-row check, the side task
// record and the operations snapshot written as the front end receives it.
// The media service points at a closed port, so a cache miss would fail
// loudly instead of being timed. Run beside 0 and 300 other drafts (each a
// 14-item plan); `answer_mb` is the answer's size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/application.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "db/connection.h"
#include "imaging/segmentation_model.h"
#include "listing/draft_generation.h"
#include "listing/recognition_cache.h"
#include "run_checks.h"
#include "temp_folder.h"

namespace {

namespace json = lumora::json;
using lumora::bench::make_temp_folder;
using lumora::bench::must;

std::string plan_text() {
  json::Array plan;
  for (int i = 1; i <= 14; ++i) {
    plan.push_back(
        json::Value::object({{"kind", i <= 5 ? "main" : "detail"},
                             {"index", i},
                             {"prompt", std::string(600, 'p')},
                             {"status", "GENERATED"},
                             {"outputRef", "asset://listing-assets/generated/x/" + std::to_string(i) + ".png"}}));
  }
  return json::to_text(json::Value(std::move(plan)));
}

void BM_IdentifyOnACacheHit(benchmark::State& state) {
  const int other_drafts = static_cast<int>(state.range(0));
  const std::filesystem::path folder = make_temp_folder();
  {
    auto paths = lumora::platform::resolve_app_paths_for_home(folder);
    must(paths.has_value());
    auto opened = lumora::app::open_application(*paths);
    must(opened.has_value());
    lumora::command::AppState& app = *opened->state;
    must(lumora::command::save_media_api_key(app, "media-bench-key").has_value());

    const std::filesystem::path photo = paths->listing_assets_dir() / "photo.jpg";
    std::filesystem::create_directories(photo.parent_path());
    std::ofstream(photo, std::ios::binary) << std::string(2 * 1024 * 1024, '\x5a');
    {
      auto connection = lumora::db::open_database(app.db_path());
      must(connection.has_value());
      must(lumora::db::run_sql_batch(*connection,
                                     "BEGIN; UPDATE settings SET media_base_url = 'http://127.0.0.1:9/v1', "
                                     "vision_model = 'bench-vision' WHERE id = 1; "
                                     "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
                                     "('s1', 'jd', '店', 't', 't');")
               .has_value());
      const std::string plan = plan_text();
      for (int i = 0; i < other_drafts; ++i) {
        must(lumora::db::execute_sql(*connection,
                                     "INSERT INTO listing_drafts (id, store_id, source_product_name, image_plan_json, "
                                     "status, created_at, updated_at) VALUES (?1, 's1', '保温杯', ?2, 'SAMPLE_READY', "
                                     "'t', 't')",
                                     {"draft-" + std::to_string(i), plan})
                 .has_value());
      }
      must(lumora::db::run_sql_batch(*connection, "COMMIT;").has_value());
      const auto digest = lumora::imaging::hash_local_file(photo);
      must(digest.has_value());
      lumora::ai_tasks::RecognizedListingPhoto product;
      product.product_name = "保温杯";
      product.brand = "象牌";
      product.model = "X3";
      product.visible_facts = {"容量500ml", "316不锈钢"};
      must(lumora::listing::write_recognition_cache(*connection,
                                                    lumora::listing::recognition_cache_key(*digest, "bench-vision"),
                                                    *digest, "bench-vision", product, std::nullopt)
               .has_value());
    }

    lumora::listing::GenerateListingDraftInput input;
    input.id = "listing-draft-bench";
    input.store_id = "s1";
    input.source_images = {"asset://listing-assets/photo.jpg"};
    const lumora::listing::WebReferenceServices services;
    std::size_t bytes = 0;
    for (auto _ : state) {
      auto snapshot = lumora::listing::run_listing_draft_generation(app, services, input);
      if (!snapshot) {
        state.SkipWithError(snapshot.error().c_str());
        break;
      }
      const std::string answer = json::to_text(*snapshot);
      bytes = answer.size();
      benchmark::DoNotOptimize(answer);
    }
    state.counters["answer_mb"] = static_cast<double>(bytes) / 1e6;
  }
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_IdentifyOnACacheHit)
    ->Arg(0)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
