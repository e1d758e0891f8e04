// Crash tests across processes: runs lumora-invoke with a service-settings
// file that names the step at which the writer stops itself
// ("test.stop_at", "test.stop_file"; see platform/durable_file.h), waits
// until it has stopped there and kills it, so the home is left exactly as a
// process killed at that instruction would leave it; or kills it after a
// delay the test draws, wherever it then is.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace lumora::testing {

// Runs `lumora-invoke --home HOME COMMAND ARGUMENTS` with
// LUMORA_SERVICE_OVERRIDES set to `overrides` (its output thrown away);
// returns true when it stopped itself and was then killed, false when it
// could not start or ended without stopping. `while_stopped`, when given,
// runs while the stopped process still lives, before the kill.
bool kill_invoke_when_stopped(const std::filesystem::path& home, const std::string& command,
                              const std::string& arguments, const std::filesystem::path& overrides,
                              const std::function<void()>& while_stopped = {});

struct InvokeEnd {
  bool started = false;
  bool killed = false;  // SIGKILL ended it; else it ended by itself first
  int exit_code = -1;   // when it ended by itself
};

// Runs `lumora-invoke --home HOME COMMAND ARGUMENTS` as above, runs
// `while_stopped` once it has stopped itself, then lets it go on to its end
// (a later stop at the same step goes on at once). Not started, or ended
// without stopping: started or exit_code tells.
InvokeEnd continue_invoke_when_stopped(const std::filesystem::path& home, const std::string& command,
                                       const std::string& arguments, const std::filesystem::path& overrides,
                                       const std::function<void()>& while_stopped);

// Runs `lumora-invoke --home HOME COMMAND ARGUMENTS` as above and kills it
// (SIGKILL) once `delay` has passed, unless it ended before.
InvokeEnd kill_invoke_after(const std::filesystem::path& home, const std::string& command,
                            const std::string& arguments, const std::filesystem::path& overrides,
                            std::chrono::microseconds delay);

// Runs `lumora-invoke --home HOME COMMAND ARGUMENTS` as above, calls
// `arrived` (which waits for an event of the test, a request reaching a
// fake, and tells whether it came) and kills it (SIGKILL) then.
InvokeEnd kill_invoke_when(const std::filesystem::path& home, const std::string& command,
                           const std::string& arguments, const std::filesystem::path& overrides,
                           const std::function<bool()>& arrived);

// The seed of a test's random kill delays: LUMORA_TEST_KILL_SEED when set
// (to run a failed round again), else a fresh one. Tests name it in their
// trace.
unsigned kill_seed();

// The kill delays of a test's random rounds: drawn evenly from 0 to `span`
// (a whole run left alone) from kill_seed(). Each draw comes with the text
// for the round's trace, which names the seed to run it again.
class RandomKillDelays {
 public:
  explicit RandomKillDelays(std::chrono::microseconds span);

  struct Draw {
    std::chrono::microseconds delay;
    std::string trace;  // "seed S, round R, killed after D µs of T"
  };
  Draw next(int round);

 private:
  unsigned seed_;
  std::chrono::microseconds span_;
  std::mt19937 random_;
  std::uniform_int_distribution<std::int64_t> delay_us_;
};

}  // namespace lumora::testing
