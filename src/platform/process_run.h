// A name for one run of a process on this computer, and the test whether
// the run it names is still going. Rows that a process leaves in the shared
// database while it works (a claim on a buyer message's key) carry this
// name, so another process can tell a holder that was killed from one that
// is merely slow, without waiting for the row's lease to lapse.
//
// The name is "<boot id>/<process id>/<start time in clock ticks>" as /proc
// gives them: a process id may be reused, the pair with the start time is
// not, and the boot id keeps names from before a restart of the computer
// apart from those after it.
//
// Thread-safety: no shared state beyond a cache of this process's own name
// (rebuilt in a forked child); callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora::platform {

// This process's run name; a random name that no liveness test understands
// when /proc cannot be read.
std::string current_process_run();

// The run name of a process that is running now; empty when /proc has no
// readable entry for it.
std::string process_run_of(int pid);

enum class ProcessRunState : std::uint8_t {
  kRunning,  // the named run still exists
  kEnded,    // it ended (or is a zombie waiting to be reaped), or the computer restarted since
  kUnknown,  // not a run name, or /proc could not tell
};

ProcessRunState process_run_state(std::string_view run);

}  // namespace lumora::platform
