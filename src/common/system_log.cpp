#include "common/system_log.h"

#include <atomic>
#include <cstdio>

namespace lumora {
namespace {

std::atomic<bool> log_on{false};

}  // namespace

void enable_system_log() { log_on.store(true); }

bool system_log_enabled() { return log_on.load(); }

void log_system_text(std::string_view source, std::string_view original) {
  if (!log_on.load() || original.empty()) return;
  // One write per line, so lines of several threads do not interleave.
  std::fprintf(stderr, "lumora: %.*s said: %.*s\n", static_cast<int>(source.size()), source.data(),
               static_cast<int>(original.size()), original.data());
}

}  // namespace lumora
