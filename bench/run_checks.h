// Small helpers the benchmarks share: stopping at once when a set-up step
// fails (a benchmark of a broken run measures nothing), and the process's
// peak resident size so far.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace lumora::bench {

inline void must(bool ok) {
  if (!ok) std::abort();
}

// The same, naming the step that failed on standard error.
inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "set-up failed: %s\n", what);
    std::abort();
  }
}

// The peak resident set size of this process so far, in MiB.
inline double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace lumora::bench
