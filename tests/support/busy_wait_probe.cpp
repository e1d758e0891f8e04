#include "support/busy_wait_probe.h"

#include <sqlite3.h>

#include <cassert>
#include <condition_variable>
#include <mutex>

namespace lumora::testing {
namespace {

std::mutex g_mutex;
std::condition_variable g_slept;
std::int64_t g_sleeps = 0;
sqlite3_vfs g_counting{};
sqlite3_vfs* g_base = nullptr;  // the default layer the copy was made of
bool g_active = false;

int counting_sleep(sqlite3_vfs* vfs, int microseconds) {
  {
    std::lock_guard lock(g_mutex);
    ++g_sleeps;
  }
  g_slept.notify_all();
  (void)vfs;
  return g_base->xSleep(g_base, microseconds);
}

}  // namespace

BusyWaitProbe::BusyWaitProbe() {
  assert(!g_active && "one probe at a time");
  g_active = true;
  if (g_base == nullptr) g_base = sqlite3_vfs_find(nullptr);
  g_counting = *g_base;
  g_counting.zName = "lumora-busy-wait-probe";
  g_counting.xSleep = counting_sleep;
  {
    std::lock_guard lock(g_mutex);
    g_sleeps = 0;
  }
  sqlite3_vfs_register(&g_counting, 1);
}

BusyWaitProbe::~BusyWaitProbe() {
  // Connections opened under the probe keep using its copy, which stays
  // valid (it and the layer it calls are static); only new connections go
  // back to the default.
  sqlite3_vfs_register(g_base, 1);
  sqlite3_vfs_unregister(&g_counting);
  g_active = false;
}

std::int64_t BusyWaitProbe::sleeps() const {
  std::lock_guard lock(g_mutex);
  return g_sleeps;
}

bool BusyWaitProbe::wait_for_a_sleep(std::int64_t seen, std::chrono::milliseconds limit) const {
  std::unique_lock lock(g_mutex);
  return g_slept.wait_for(lock, limit, [seen] { return g_sleeps > seen; });
}

}  // namespace lumora::testing
