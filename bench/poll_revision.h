// What the benchmarks read of the front end's poll answer, and the timed
// poll right after an untimed step.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "command/command_context.h"
#include "sessions/poll_platform_sessions.h"

namespace lumora::bench {

// The revision an answer of the front end's poll names (its last member).
inline std::string poll_revision_of(const std::string& answer) {
  constexpr std::string_view kMember = ",\"revision\":\"";
  auto at = answer.rfind(kMember);
  if (at == std::string::npos) {
    std::fputs("bench: a poll answer without its revision\n", stderr);
    std::abort();
  }
  at += kMember.size();
  return answer.substr(at, answer.find('"', at) - at);
}

// Each iteration runs `step` untimed, then times the poll with the revision
// the previous answer named, as the front end's tick sends it.
template <class Step>
void time_polls_after(benchmark::State& state, command::CommandContext& context, std::string revision,
                      Step&& step) {
  for (auto _ : state) {
    state.PauseTiming();
    step();
    state.ResumeTiming();
    auto answer = sessions::poll_platform_sessions(context, revision);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
    state.PauseTiming();
    if (answer) revision = poll_revision_of(answer->text);
    state.ResumeTiming();
  }
}

}  // namespace lumora::bench
