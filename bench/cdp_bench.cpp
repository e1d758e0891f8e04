// One Runtime.evaluate round trip in a page of a headless Chromium over the
// DevTools pipe, through the window shell (label lookup, command, reply
// routed back to the waiting caller).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/chromium_shell.h"

namespace {

using namespace std::chrono_literals;
using lumora::shell::ChromiumShell;
using lumora::shell::ChromiumShellOptions;

void BM_EvaluateRoundTrip(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::filesystem::path home = pattern;
  {
    ChromiumShellOptions options = ChromiumShellOptions::from_config();
    options.headless = true;
    ChromiumShell shell(options);
    lumora::shell::WindowOptions spec;
    spec.label = "bench";
    spec.profile_dir = home / "profile";
    spec.visible = false;
    if (auto created = shell.create(spec); !created) {
      state.SkipWithError(created.error().c_str());
    } else {
      for (auto _ : state) {
        auto value = shell.evaluate("bench", "1+1", 5s);
        if (!value) {
          state.SkipWithError(value.error().text.c_str());
          break;
        }
        benchmark::DoNotOptimize(value);
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_EvaluateRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
