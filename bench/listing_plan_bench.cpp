// The image plan of one listing draft as the plan step builds it: 6 main
// images, 3 scene images and 12 detail screens with a brief for every main
// and detail position, 5 selling points, 8 fact texts (sizes and a weight),
// and a source photo, so the dimension screen gets its background prompt.
// Goal: ≤ 1 ms.
//  - BM_ListingStrategy: build_listing_strategy (the plan builder twice and
//    the scene relabelling), as the draft command calls it.
//  - BM_ListingImagePlan: one run of the plan builder alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "listing/listing_image_plan.h"

namespace {

using namespace lumora;

listing::ListingImagePlanInput bench_input() {
  listing::ListingImagePlanInput input;
  input.product_name = "Acme 声波电动牙刷 X3 Pro";
  input.category = "个护电器";
  input.selling_points = {"五档清洁模式", "磁悬浮声波马达", "IPX7 全身防水", "续航 60 天", "软毛护龈刷头"};
  input.fact_texts = {"尺寸：25x3x3cm", "净重 120g", "品牌：Acme",       "型号：X3 Pro",
                      "颜色：白色",     "充电：USB-C", "长 250mm 宽 30mm", "约 2 小时充满"};
  input.source_images = {"asset://listing-assets/0f0e1d2c-3b4a-4596-8877-665544332211.jpg"};
  input.platform = "淘宝";
  input.main_image_count = 6;
  input.detail_image_count = 12;
  input.image_style = "高级电商摄影、主体真实、排版清晰";
  for (std::string kind : {"main", "detail"}) {
    for (std::uint64_t index = 1; index <= (kind == "main" ? 6u : 12u); ++index) {
      ai_tasks::GeneratedListingImageBrief brief;
      brief.kind = kind;
      brief.index = index;
      brief.goal = "展示核心卖点";
      brief.scene = "浴室台面晨光";
      brief.composition = "主体居中偏右";
      brief.visual_focus = "刷头与机身";
      brief.headline = "清洁升级";
      brief.color_direction = "白色与浅蓝";
      brief.avoid = "夸张功效";
      input.image_briefs.push_back(brief);
    }
  }
  return input;
}

void BM_ListingStrategy(benchmark::State& state) {
  const listing::ListingImagePlanInput input = bench_input();
  for (auto _ : state) {
    json::Value plan = listing::build_listing_strategy(input, 3);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_ListingStrategy)->Unit(benchmark::kMicrosecond);

void BM_ListingImagePlan(benchmark::State& state) {
  const listing::ListingImagePlanInput input = bench_input();
  for (auto _ : state) {
    json::Value plan = listing::build_listing_image_plan(input);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_ListingImagePlan)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
