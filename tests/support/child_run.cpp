/*
 * Forks a child that blocks on a pipe until the parent closes the write end, which gives tests a
 * process whose end they control. end() stops at the zombie stage, while reap() also collects the
 * child, and both may be called repeatedly.
 */
#include "support/child_run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/process_run.h"

namespace lumora::testing {

ChildRun::ChildRun() {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The child's own copy of the write end would keep the pipe open, and its read would never see
    // the end of input.
    close(pipe_ends[1]);
    char byte = 0;
    (void)read(pipe_ends[0], &byte, 1);
    _exit(0);
  }
  close(pipe_ends[0]);
  release_ = pipe_ends[1];
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return;
  }
  run_ = platform::process_run_of(pid_);
}

ChildRun::~ChildRun() { reap(); }

void ChildRun::end() {
  if (release_ >= 0) {
    close(release_);
    release_ = -1;
  }
  if (pid_ <= 0) return;
  const std::string stat_path = "/proc/" + std::to_string(pid_) + "/stat";
  for (int i = 0; i < 400; ++i) {
    std::ifstream stat(stat_path);
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // In the stat file the state letter follows the name's closing parenthesis. The loop polls for
    // about 2 seconds: 400 times 5 ms.
    if (text.find(") Z ") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the child did not end";
}

void ChildRun::reap() {
  if (release_ >= 0) {
    close(release_);
    release_ = -1;
  }
  if (pid_ <= 0) return;
  int status = 0;
  // Blocks until the child exits, so the pipe must be closed first.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string ended_process_run() {
  ChildRun child;
  std::string run = child.run();
  child.reap();
  return run;
}

}  // namespace lumora::testing
