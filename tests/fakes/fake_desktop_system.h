// A scripted desktop for tests of the code that finds, shows or starts
// another vendor's desktop program: the test sets the processes, windows,
// environment variables and existing files; the fake records what it was
// asked to do, in order.
//
//   testing::FakeDesktopSystem desktop;
//   desktop.running = {{.pid = 20, .executable_name = "AliWorkbench.exe"}};
//   ... run the code under test, then read desktop.asked
//
// Thread-safety: none; one test thread sets it up and runs the code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/desktop_windows.h"

namespace lumora::testing {

// A desktop whose processes, windows, environment and files a test sets,
// and which records what it was asked to do.
class FakeDesktopSystem final : public platform::DesktopSystem {
 public:
  std::vector<platform::DesktopProcess> running;
  std::vector<platform::DesktopWindow> windows;
  std::map<std::string, std::string> variables;
  std::set<std::string> files;
  Result<std::uint32_t> start_answer = 4711u;
  // What focusing answers: a desktop may refuse to let a program take the
  // foreground.
  bool focus_answer = false;

  // Icon texts of installed programs, by display name.
  std::map<std::string, std::vector<std::string>> program_icons;
  // Processes that exit when one of their windows is asked to close, or
  // when they are terminated; what terminating answers.
  std::set<std::uint32_t> exit_on_close;
  std::set<std::uint32_t> exit_on_terminate;
  bool terminate_answer = true;
  // Runs after a start with arguments that succeeded (a test opens the
  // started program's port here).
  std::function<void()> on_start;

  // "restore <handle>", "focus <handle>", "file <path>", "start <path>",
  // "start <path> <argument>...", "close <handle>", "terminate <pid> <code>"
  std::vector<std::string> asked;

  std::vector<platform::DesktopProcess> processes() override { return running; }
  std::vector<platform::DesktopWindow> top_level_windows() override { return windows; }
  bool restore_window(std::uint64_t handle) override {
    asked.push_back("restore " + std::to_string(handle));
    return true;
  }
  bool focus_window(std::uint64_t handle) override {
    asked.push_back("focus " + std::to_string(handle));
    return focus_answer;
  }
  std::optional<std::string> environment(const std::string& name) override {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  bool is_regular_file(const std::filesystem::path& path) override {
    asked.push_back("file " + path.string());
    return files.contains(path.string());
  }
  Result<std::uint32_t> start_program(const std::filesystem::path& path) override {
    asked.push_back("start " + path.string());
    return start_answer;
  }
  Result<std::uint32_t> start_program_with_arguments(const std::filesystem::path& path,
                                                     const std::vector<std::string>& arguments) override {
    std::string line = "start " + path.string();
    for (const std::string& argument : arguments) line += " " + argument;
    asked.push_back(line);
    if (start_answer && on_start) on_start();
    return start_answer;
  }
  bool post_close_request(std::uint64_t handle) override {
    asked.push_back("close " + std::to_string(handle));
    for (const platform::DesktopWindow& window : windows) {
      if (window.handle == handle && exit_on_close.contains(window.owner_pid)) end(window.owner_pid);
    }
    return true;
  }
  bool terminate_process(std::uint32_t pid, std::uint32_t exit_code) override {
    asked.push_back("terminate " + std::to_string(pid) + " " + std::to_string(exit_code));
    if (terminate_answer && exit_on_terminate.contains(pid)) end(pid);
    return terminate_answer;
  }
  std::vector<std::string> installed_program_icons(const std::string& display_name) override {
    auto found = program_icons.find(display_name);
    if (found == program_icons.end()) return {};
    return found->second;
  }

 private:
  void end(std::uint32_t pid) {
    std::erase_if(running, [&](const platform::DesktopProcess& process) { return process.pid == pid; });
  }
};

}  // namespace lumora::testing
