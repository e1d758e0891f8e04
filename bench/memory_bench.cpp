// Memory of the whole program at rest: the desktop program (test build) with
// its main window, idle for 10 s, then the proportional set size (PSS, from
// /proc/<pid>/smaps_rollup) of the program and every descendant, in total
// and per Chromium process type, and the private part of the total. A
// second case adds three profile browsers with one hidden window each on
// about:blank, started the way a platform account's browser is. Headless unless run under a display (xvfb-run -a).
// Goal: main window alone <= 300 MB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/browser_process.h"
#include "shell/chromium_shell.h"
#include "support/desktop_program.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using lumora::bench::make_temp_folder;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Children of every process, from /proc/<pid>/stat.
std::map<pid_t, std::vector<pid_t>> children_by_parent() {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

std::vector<pid_t> descendants(pid_t root) {
  auto children = children_by_parent();
  std::vector<pid_t> found;
  std::vector<pid_t> stack{root};
  while (!stack.empty()) {
    pid_t pid = stack.back();
    stack.pop_back();
    for (pid_t child : children[pid]) {
      found.push_back(child);
      stack.push_back(child);
    }
  }
  return found;
}

// A helper's type from its command line ("renderer", "gpu-process",
// "utility/NetworkService", …). Chromium later rewrites the command line
// into a title without it, so types are taken while processes start.
std::string process_type(pid_t pid) {
  auto arguments = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  for (auto& c : arguments) c = c == '\0' ? ' ' : c;
  std::istringstream words(arguments);
  std::string first;
  words >> first;
  std::string word;
  std::string type;
  std::string sub_type;
  while (words >> word) {
    if (word.starts_with("--type=")) type = word.substr(7);
    if (word.starts_with("--utility-sub-type=")) sub_type = word.substr(word.rfind('.') + 1);
  }
  if (!type.empty()) return sub_type.empty() ? type : type + "/" + sub_type;
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename().string();
  if (program.find("crashpad") != std::string::npos) return "crashpad";
  if (program == "chromium" && first.ends_with("/chromium")) return "browser?";  // or a child not yet started
  return {};
}

struct Footprint {
  double pss = 0;  // shared pages split between the processes that map them
  double uss = 0;  // pages of this process alone
};

Footprint footprint(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  Footprint megabytes;
  auto value = [&](std::size_t at) { return std::stod(line.substr(at)) / 1024.0; };
  while (std::getline(in, line)) {
    if (line.starts_with("Pss:")) megabytes.pss = value(4);
    if (line.starts_with("Private_Clean:")) megabytes.uss += value(14);
    if (line.starts_with("Private_Dirty:")) megabytes.uss += value(14);
  }
  return megabytes;
}

// Waits `idle` while noting the type of every new descendant of `root`,
// then reports the PSS of all of them as counters; `named` pids count as
// `named_type`.
void measure_after(benchmark::State& state, pid_t root, std::chrono::seconds idle, std::set<pid_t> named = {},
                   const std::string& named_type = "program") {
  std::map<pid_t, std::string> types;
  auto deadline = std::chrono::steady_clock::now() + idle;
  while (std::chrono::steady_clock::now() < deadline) {
    for (pid_t pid : descendants(root)) {
      auto& type = types[pid];
      if (type.empty() || type == "browser?" || type == "zygote") {
        auto seen = process_type(pid);
        if (!seen.empty()) type = seen;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  double total = 0;
  double private_total = 0;
  std::map<std::string, std::pair<double, int>> by_type;
  for (pid_t pid : descendants(root)) {
    auto measured = footprint(pid);
    double pss = measured.pss;
    private_total += measured.uss;
    std::string type = named.contains(pid) ? named_type : types[pid];
    if (type == "browser?") type = "browser";
    if (type.empty()) type = "other";
    total += pss;
    by_type[type].first += pss;
    by_type[type].second += 1;
  }
  state.counters["total_MB"] = total;
  // PSS falls when other programs on the machine run the same Chromium
  // (they share its pages); the private part does not depend on them.
  state.counters["private_MB"] = private_total;
  int processes = 0;
  for (const auto& [type, sum] : by_type) {
    state.counters[type + "_MB"] = sum.first;
    state.counters[type + "_n"] = sum.second;
    processes += sum.second;
  }
  state.counters["processes"] = processes;
}

std::string display_for_program() {
  const char* display = std::getenv("DISPLAY");
  if (lumora::shell::headless_by_environment() || display == nullptr) return {};
  return display;
}

// The program with its main window, plus as many profile browsers holding a
// hidden blank window as the argument says.
void BM_IdleMainWindow(benchmark::State& state) {
  for (auto _ : state) {
    auto home = make_temp_folder();
    {
      lumora::testing::DesktopProgram program(home, {}, display_for_program());
      if (auto attached = program.attach(); !attached) {
        state.SkipWithError(attached.error().c_str());
        break;
      }
      lumora::shell::ChromiumShell profiles(lumora::shell::ChromiumShellOptions::from_config(), {});
      for (int i = 0; i < state.range(0); ++i) {
        lumora::shell::WindowSpec spec;
        spec.label = "profile-" + std::to_string(i);
        spec.visible = false;
        spec.profile_dir = home / ("profile-" + std::to_string(i));
        spec.browser_switches.assign(std::begin(lumora::shell::kBackgroundPageSwitches),
                                     std::end(lumora::shell::kBackgroundPageSwitches));
        if (auto created = profiles.create(spec); !created) state.SkipWithError(created.error().c_str());
      }
      measure_after(state, getpid(), 10s, {program.pid()});
    }
    std::filesystem::remove_all(home);
  }
}

// A whole program with its browsers per run: one run each, a few seconds long.
BENCHMARK(BM_IdleMainWindow)->ArgName("profiles")->Arg(0)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
