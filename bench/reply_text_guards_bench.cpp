// The clean-up of a reply before it goes out, on a model's reply that
// repeats a phrase the clean-up rewrites ("百分之百" again and again, "="
// again and again, a service gone wrong): the reply is copied once per
// phrase, not moved on at each place, so the clean-up grows with the
// reply's length and not with its square. Argument: the reply's characters
// (8 times the length should cost about 8 times the time), beside a reply of
// the same length with nothing to rewrite (the floor).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "pipeline/reply_text_guards.h"
#include "repeated_text.h"

namespace {

using namespace lumora;

using bench::repeated;

void clean(benchmark::State& state, std::string_view piece) {
  const std::string reply = repeated(piece, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto cleaned = pipeline::sanitize_outbound_text(reply);
    benchmark::DoNotOptimize(cleaned);
  }
}

void BM_CleanARepeatedAbsoluteClaim(benchmark::State& state) { clean(state, "百分之百"); }
BENCHMARK(BM_CleanARepeatedAbsoluteClaim)->Arg(20000)->Arg(160000)->Unit(benchmark::kMillisecond);

void BM_CleanARepeatedEqualsSign(benchmark::State& state) { clean(state, "="); }
BENCHMARK(BM_CleanARepeatedEqualsSign)->Arg(20000)->Arg(160000)->Unit(benchmark::kMillisecond);

void BM_CleanAReplyWithNothingToRewrite(benchmark::State& state) { clean(state, "您好，明天发货。"); }
BENCHMARK(BM_CleanAReplyWithNothingToRewrite)->Arg(20000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace
