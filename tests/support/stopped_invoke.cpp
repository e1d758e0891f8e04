/*
 * Runs lumora-invoke as a child process and kills it, or lets it go on, at a chosen moment. The
 * four runners share spawn_invoke and differ in what they wait for: a stop the child makes itself,
 * a delay, or a callback. The wait status then tells how the child ended. RandomKillDelays draws
 * repeatable delays from a seed the environment can fix.
 */
#include "support/stopped_invoke.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace lumora::testing {

namespace {

// Starts `lumora-invoke --home HOME COMMAND ARGUMENTS` with the overrides
// file in its environment and its output thrown away; -1 when it could not.
pid_t spawn_invoke(const std::filesystem::path& home, const std::string& command, const std::string& arguments,
                   const std::filesystem::path& overrides) {
  // argv holds bare pointers into these strings, so args must stay unchanged until the spawn.
  std::vector<std::string> args{LUMORA_INVOKE_PATH, "--home", home.string(), command, arguments};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string environment = "LUMORA_SERVICE_OVERRIDES=" + overrides.string();
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // An inherited entry is dropped: with two of the same name, a lookup commonly finds the
    // earlier one and would miss ours.
    if (!std::string_view(*variable).starts_with("LUMORA_SERVICE_OVERRIDES=")) envp.push_back(*variable);
  }
  envp.push_back(const_cast<char*>(environment.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, LUMORA_INVOKE_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

}  // namespace

bool kill_invoke_when_stopped(const std::filesystem::path& home, const std::string& command,
                              const std::string& arguments, const std::filesystem::path& overrides,
                              const std::function<void()>& while_stopped) {
  const pid_t child = spawn_invoke(home, command, arguments, overrides);
  if (child < 0) return false;
  int status = 0;
  // WUNTRACED makes the wait return at a stop too; without it a child that stopped itself would
  // block the test.
  if (::waitpid(child, &status, WUNTRACED) != child) return false;
  const bool stopped = WIFSTOPPED(status);
  if (stopped && while_stopped) while_stopped();
  ::kill(child, SIGKILL);
  // SIGKILL ends even a stopped process; this second wait reaps it, so it is gone before the
  // caller looks at the home.
  if (stopped) ::waitpid(child, &status, 0);
  return stopped;
}

InvokeEnd continue_invoke_when_stopped(const std::filesystem::path& home, const std::string& command,
                                       const std::string& arguments, const std::filesystem::path& overrides,
                                       const std::function<void()>& while_stopped) {
  const pid_t child = spawn_invoke(home, command, arguments, overrides);
  if (child < 0) return {};
  bool stopped_once = false;
  int status = 0;
  // Every stop is resumed, but the callback runs at the first alone; the loop leaves once the wait
  // reports an end.
  while (::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status)) {
    if (!stopped_once) while_stopped();
    stopped_once = true;
    ::kill(child, SIGCONT);
  }
  // Without a stop exit_code stays -1 even if the child exited with 0, so a caller expecting 0
  // notices the missed step.
  if (!stopped_once) return {.started = true};
  return {.started = true, .exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

InvokeEnd kill_invoke_after(const std::filesystem::path& home, const std::string& command,
                            const std::string& arguments, const std::filesystem::path& overrides,
                            std::chrono::microseconds delay) {
  const pid_t child = spawn_invoke(home, command, arguments, overrides);
  if (child < 0) return {};
  std::this_thread::sleep_for(delay);
  // A child that ended first is a zombie until reaped: its id is not reused.
  ::kill(child, SIGKILL);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return {};
  // The status shows which came first: a child that had already exited with 3 gives killed false
  // and exit_code 3.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return {.started = true, .killed = true};
  return {.started = true, .exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

InvokeEnd kill_invoke_when(const std::filesystem::path& home, const std::string& command,
                           const std::string& arguments, const std::filesystem::path& overrides,
                           const std::function<bool()>& arrived) {
  const pid_t child = spawn_invoke(home, command, arguments, overrides);
  if (child < 0) return {};
  const bool came = arrived();
  ::kill(child, SIGKILL);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return {};
  // When the event did not come, a child ended by this kill is reported with killed false and
  // exit_code -1.
  if (came && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return {.started = true, .killed = true};
  return {.started = true, .exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

unsigned kill_seed() {
  if (const char* given = std::getenv("LUMORA_TEST_KILL_SEED"); given != nullptr && *given != '\0') {
    return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  }
  return std::random_device{}();
}

RandomKillDelays::RandomKillDelays(std::chrono::microseconds span)
    : seed_(kill_seed()), span_(span), random_(seed_), delay_us_(0, span.count()) {}

// The round only labels the trace. The delay depends on the draws before it, so repeating round 3
// means drawing the earlier rounds first under the same seed.
RandomKillDelays::Draw RandomKillDelays::next(int round) {
  const std::chrono::microseconds delay(delay_us_(random_));
  return {delay, fmt::format("seed {}, round {}, killed after {} µs of {}", seed_, round, delay.count(), span_.count())};
}

}  // namespace lumora::testing
