// Starting other programs: the one place this program forks and execs.
//
// A child is started from an argument vector (never through a shell) with
// a chosen set of descriptors: stdin from /dev/null, stdout and stderr to a
// log file or /dev/null (or stdout to a pipe the caller reads), and the
// caller's descriptors placed on 3, 4, … for the child to use. Nothing else
// of ours is inherited. A failed exec is reported through a close-on-exec
// pipe before start() returns, so "the program does not start" is an error
// of start() and not an exit status to be guessed at later.
//
// Every wait takes a time limit; a ChildProcess that is dropped ends and
// reaps its child, so no zombie is left behind.
//
// Thread-safety: start() and locate_program() may be called from any thread.
// A ChildProcess belongs to one thread at a time. With
// die_with_parent_thread the child is killed when the thread that called
// start() ends (not the process): start such a child from a thread that
// lives as long as the child should.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumora::platform {

struct ChildLaunch {
  // The program to execute, as a path (see locate_program for a bare name).
  std::string program_path;
  // The argument vector, argv[0] first.
  std::vector<std::string> arguments;
  // Our descriptors the child receives as 3, 4, … in this order, open
  // across exec; they stay open (and ours) in this process.
  std::vector<int> passed_fds;
  // stdout and stderr are appended to this file (created 0600); empty
  // sends them to /dev/null.
  std::filesystem::path output_log;
  // stdout goes to a pipe read through ChildProcess::read_output instead;
  // stderr still follows output_log.
  bool capture_output = false;
  // The child leads a process group of its own, and terminate() signals the
  // whole group (helpers it started go with it).
  bool own_process_group = false;
  // The child is sent SIGKILL when the calling thread ends.
  bool die_with_parent_thread = false;
  // The program runs as a grandchild in a session of its own, adopted by
  // init: it outlives this process and there is nothing to wait for (the
  // intermediate child is reaped inside start()).
  bool detached = false;
};

// The full path of `program`: as given when it holds a '/', else the first
// executable regular file of that name in `search_path` (a PATH-style list;
// the process's PATH when not given, an empty entry being the current
// folder). Fails with "<program>: " and errno_text(ENOENT).
Result<std::string> locate_program(const std::string& program,
                                   const std::optional<std::string>& search_path = std::nullopt);

class ChildProcess {
 public:
  // Starts the program. On failure errno_text of the step that failed (the
  // exec included): a missing file, no permission, not a program…
  // Callers add their own prefix.
  static Result<ChildProcess> start(const ChildLaunch& launch);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the child at once if it still runs (terminate with no grace).
  ~ChildProcess();

  // The child's process id; 0 for a detached child.
  pid_t pid() const { return pid_; }

  // Reads the captured stdout to its end (the child closing it, usually by
  // exiting). Returns nothing when `limit` passes first; what was read so
  // far is then dropped. An empty text without capture_output.
  std::optional<std::string> read_output(std::chrono::milliseconds limit);

  // Waits up to `limit` for the child to exit by itself; true when it has.
  // The child is not reaped, so its process group stays reserved until
  // terminate() has swept it.
  bool wait_exit(std::chrono::milliseconds limit);

  // Ends the child: SIGTERM (to its group when it has one), SIGKILL to what
  // is left after `grace`, then reaps it. Idempotent.
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  // The wait status (as waitpid gives it) once the child was reaped;
  // nothing before, and nothing for a detached child.
  std::optional<int> exit_status() const { return status_; }

 private:
  ChildProcess(pid_t pid, int output_fd, bool group) : pid_(pid), output_fd_(output_fd), group_(group) {}
  void close_output();

  pid_t pid_ = 0;
  int output_fd_ = -1;
  bool group_ = false;
  bool reaped_ = false;
  std::optional<int> status_;
};

}  // namespace lumora::platform
