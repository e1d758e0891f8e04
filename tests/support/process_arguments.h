// The arguments the processes of this machine were started with, as Linux
// shows them in /proc/<pid>/cmdline (each argument ended by a NUL), for
// tests that look for a browser or a child by its command line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumora::testing {

// The arguments of process `pid`, in order; empty when they cannot be read
// (the process has ended, or is a kernel thread).
std::vector<std::string> process_arguments(pid_t pid);

struct RunningProcess {
  pid_t pid = 0;
  std::vector<std::string> arguments;
};

// Every process running now whose arguments can be read, in /proc's order.
std::vector<RunningProcess> running_processes();

}  // namespace lumora::testing
