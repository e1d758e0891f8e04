// Outbox worker processes for the tests that run several on one database
// file: forked children that wait for a start signal, then pass until a pass
// finds nothing left to take.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "db/connection.h"
#include "runtime/outbox_worker.h"

namespace lumora::runtime {

// Waits for the child; its exit code, or 128 + the signal that ended it.
inline int wait_for(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A worker process: passes until one finds nothing left to take. Exits 0,
// or 1 when a pass fails. It starts when `start` can be read.
inline pid_t start_worker_process(const std::filesystem::path& database, int start) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  char go = 0;
  if (::read(start, &go, 1) != 1) ::_exit(2);
  auto connection = db::open_database(database);
  if (!connection) ::_exit(1);
  const OutboxWorkerConfig config{.owner = outbox_worker_owner(), .lease_seconds = 120, .after_claim = {}};
  while (true) {
    auto report = run_outbox_worker_pass(*connection, config);
    if (!report) ::_exit(1);
    if (report->total == 0) ::_exit(0);
  }
}

}  // namespace lumora::runtime
