/*
 * Runs a child to its end with its three standard streams tied to files in a temporary directory,
 * then reads the output files back. Files rather than pipes let the parent simply wait: a child
 * that writes a lot cannot block on a full pipe.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "support/temp_dir.h"

extern char** environ;

namespace lumora::testing {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                          const std::string& stdin_text) {
  TempDir capture;
  auto out_path = capture / "stdout";
  auto err_path = capture / "stderr";
  auto in_path = capture / "stdin";
  // The unnamed stream is closed at the end of this statement, so the input is on disk before the
  // child opens it.
  std::ofstream(in_path, std::ios::binary) << stdin_text;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_storage;
  // A variable given here replaces the inherited one: the child's getenv
  // would otherwise read whichever came first (an earlier test's TZ).
  const auto named_in_extra = [&](std::string_view entry) {
    // Only the part before the equals sign is compared, so TZ=UTC replaces an inherited TZ with
    // any value.
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& extra : extra_env) {
      if (std::string_view(extra).substr(0, extra.find('=')) == name) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!named_in_extra(*entry)) env_storage.emplace_back(*entry);
  }
  for (const auto& entry : extra_env) env_storage.push_back(entry);
  std::vector<char*> env;
  // Pointers are taken only once the storage is complete, since growing the vector could move the
  // strings.
  for (auto& entry : env_storage) env.push_back(entry.data());
  env.push_back(nullptr);

  ProcessResult result;
  pid_t pid = 0;
  // The program is named by path, as posix_spawn does not search PATH. If the spawn fails, the
  // exit code stays -1.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL, 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace lumora::testing
