// The quality check on a model's reply that repeats one negated promise
// ("不会一定发货，" again and again, a service gone wrong): each promise
// phrase's places are read with the characters before them in one pass, so
// the check grows with the reply's length and not with its square.
// Argument: the reply's characters (compare the two: 8 times the length
// should cost about 8 times the time), beside a reply of the same length
// without a promise (the floor).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "pipeline/reply_quality.h"
#include "repeated_text.h"

namespace {

using namespace lumora;

using bench::repeated;

void check(benchmark::State& state, std::string_view piece) {
  const std::string reply = repeated(piece, static_cast<std::size_t>(state.range(0)));
  pipeline::ReplyContext context;
  for (auto _ : state) {
    auto checked = pipeline::check_reply_quality(reply, {}, context, /*skip_answer_check=*/false);
    benchmark::DoNotOptimize(checked);
  }
}

void BM_CheckARepeatedNegatedPromise(benchmark::State& state) { check(state, "不会一定发货，"); }
BENCHMARK(BM_CheckARepeatedNegatedPromise)->Arg(20000)->Arg(160000)->Unit(benchmark::kMillisecond);

// The floor: a reply of the same length with no promise phrase in it.
void BM_CheckAReplyWithoutPromises(benchmark::State& state) { check(state, "您好，明天发货。"); }
BENCHMARK(BM_CheckAReplyWithoutPromises)->Arg(20000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace
