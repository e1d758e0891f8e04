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

  std::vector<std::string> asked;  // "restore <handle>", "focus <handle>", "file <path>", "start <path>"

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
};

}  // namespace lumora::testing
