// Run names: this process's is running, a run that ended (reaped or still a
// zombie) reads as ended, as does one from another boot or one whose id a
// later process took; anything that is not a run name cannot be told. A
// forked child is another run than its parent.
#include "platform/process_run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"

namespace lumora::platform {
namespace {

TEST(ProcessRun, TellsRunningRunsFromEndedOnes) {
  const std::string self = current_process_run();
  ASSERT_EQ(self, process_run_of(getpid()));
  EXPECT_EQ(process_run_state(self), ProcessRunState::kRunning);
  testing::ChildRun child;
  ASSERT_FALSE(child.run().empty());
  EXPECT_EQ(process_run_state(child.run()), ProcessRunState::kRunning);
  child.end();
  EXPECT_EQ(process_run_state(child.run()), ProcessRunState::kEnded) << "a zombie has ended";
  child.reap();
  EXPECT_EQ(process_run_state(child.run()), ProcessRunState::kEnded);

  const std::string boot = self.substr(0, self.find('/'));
  const std::string pid_part = "/" + std::to_string(getpid()) + "/";
  struct Case {
    std::string name;
    std::string run;
    ProcessRunState state;
  };
  const Case cases[] = {
      {"another boot", "00000000-0000-0000-0000-000000000000" + pid_part + "1", ProcessRunState::kEnded},
      {"this id, another start", boot + pid_part + "1", ProcessRunState::kEnded},
      {"random name", "run-0123456789abcdef", ProcessRunState::kUnknown},
      {"empty", "", ProcessRunState::kUnknown},
      {"no start", boot + pid_part, ProcessRunState::kUnknown},
      {"bad id", boot + "/-4/1", ProcessRunState::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(process_run_state(c.run), c.state);
  }
}

// Other processes' runs are looked at while those processes end: a run
// reaped between the opening of its status and the reading of it (which the
// system then answers with "no such process") has ended, and the looker
// goes on.
TEST(ProcessRun, ARunReapedWhileLookedAtHasEnded) {
  constexpr int kLookers = 4;
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    testing::ChildRun child;
    const std::string run = child.run();
    ASSERT_FALSE(run.empty());
    std::vector<ProcessRunState> seen(kLookers, ProcessRunState::kRunning);
    {
      std::vector<std::jthread> lookers;
      for (int i = 0; i < kLookers; ++i) {
        lookers.emplace_back([&, i] {
          while (seen[i] == ProcessRunState::kRunning) seen[i] = process_run_state(run);
        });
      }
      child.reap();
    }
    for (const ProcessRunState state : seen) EXPECT_EQ(state, ProcessRunState::kEnded);
  }
}

TEST(ProcessRun, AForkedChildIsAnotherRun) {
  const std::string parent = current_process_run();
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(answer[0]);
    const std::string own = current_process_run();
    (void)write(answer[1], own.data(), own.size());
    _exit(0);
  }
  close(answer[1]);
  std::string own;
  char buffer[256];
  for (ssize_t got; (got = read(answer[0], buffer, sizeof buffer)) > 0;) {
    own.append(buffer, static_cast<std::size_t>(got));
  }
  close(answer[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(own.empty());
  EXPECT_NE(own, parent);
  EXPECT_EQ(current_process_run(), parent);
}

}  // namespace
}  // namespace lumora::platform
