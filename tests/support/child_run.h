// A forked child process that only waits to be told to end, for tests of
// what another process's run name says while that run is alive, a zombie,
// or gone. The child touches nothing but its pipe, so forking from a test
// with threads running is safe.
#pragma once

#include <sys/types.h>

#include <string>

namespace lumora::testing {

class ChildRun {
 public:
  ChildRun();  // a failed fork fails the test; run() is empty then
  ~ChildRun();  // ends and reaps the child
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // The child's run name (platform/process_run.h), read while it lives.
  const std::string& run() const { return run_; }

  // Tells the child to exit and waits until it is a zombie, not reaped.
  void end();
  // Ends the child if needed and reaps it.
  void reap();

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // closing it lets the child exit
  std::string run_;
};

// The run name of a child that has ended and been reaped.
std::string ended_process_run();

}  // namespace lumora::testing
