/*
 * Finds the workbench by its executable name in the process list and either brings up a window of
 * the running program or starts an installed copy. When a process runs, the windows of the first
 * one are collected, screened by title, size and class, and the largest is restored and focused.
 * Only when none runs are the install paths tried, in a fixed order, so an open request does not
 * start a second copy beside a running one. State is not kept between calls: each one asks the
 * desktop system afresh.
 */
#include "sessions/qianniu_workbench.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

namespace lumora::sessions {
namespace {

constexpr std::string_view kNoWorkbenchText =
    "没有找到正在运行的千牛桌面工作台。千牛是 Windows 程序，这台 Linux 电脑上通常没有；装好并登录千牛后，再从软件打开客服。";
constexpr std::string_view kInstallFolder = "千牛工作台";
constexpr std::int32_t kMinimumWidth = 420;
constexpr std::int32_t kMinimumHeight = 260;

// Bytes outside A to Z pass through unchanged, so the UTF-8 bytes of Chinese text survive and can
// still be searched after lowering.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), ascii_lower);
  return lowered;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The ideographic space of Chinese titles counts as blank too.
constexpr std::string_view kIdeographicSpace = "\u3000";

// Each round takes at most one blank of either kind from each end, and the loop stops after a
// round that removes nothing. Mixed runs therefore go completely, such as a space, an ideographic
// space and a tab in a row. The ideographic space is several bytes long in UTF-8, so it is matched
// as a string and not by is_blank.
std::string_view trimmed(std::string_view text) {
  for (bool changed = true; changed;) {
    changed = false;
    if (!text.empty() && is_blank(text.front())) text.remove_prefix(1), changed = true;
    if (!text.empty() && is_blank(text.back())) text.remove_suffix(1), changed = true;
    if (text.starts_with(kIdeographicSpace)) text.remove_prefix(kIdeographicSpace.size()), changed = true;
    if (text.ends_with(kIdeographicSpace)) text.remove_suffix(kIdeographicSpace.size()), changed = true;
  }
  return text;
}

bool qualifies(const WorkbenchWindowInfo& window) {
  const std::string_view title = trimmed(window.title);
  if (title.empty()) return false;
  // Both limits are inclusive and both must hold: 420 x 260 passes, while 2000 x 259 is turned
  // down despite its larger area.
  if (window.width < kMinimumWidth || window.height < kMinimumHeight) return false;
  const std::string lowered_title = ascii_lowered(title);
  if (!lowered_title.contains("千牛工作台") && !lowered_title.contains("aliworkbench")) return false;
  const std::string lowered_class = ascii_lowered(window.class_name);
  return !lowered_class.contains("toolsavebits") && !lowered_class.contains("tooltip");
}

// The titled windows of one process whose box can be read, in the
// system's order.
std::vector<WorkbenchWindowInfo> windows_of(platform::DesktopSystem& system, std::uint32_t pid) {
  std::vector<WorkbenchWindowInfo> windows;
  for (const platform::DesktopWindow& window : system.top_level_windows()) {
    // A window without a box has no size to compare, so it is dropped here, before its edges are
    // read.
    if (window.owner_pid != pid || window.title.empty() || !window.box) continue;
    windows.push_back({.title = window.title,
                       .class_name = window.class_name,
                       .handle = window.handle,
                       .width = window.box->right - window.box->left,
                       .height = window.box->bottom - window.box->top});
  }
  return windows;
}

std::vector<std::filesystem::path> install_candidates(platform::DesktopSystem& system) {
  const std::string executable(desktop::kQianniuExecutable);
  std::vector<std::filesystem::path> candidates = {
      std::filesystem::path(fmt::format("D:\\{}\\{}", kInstallFolder, executable)),
      std::filesystem::path(fmt::format("C:\\{}\\{}", kInstallFolder, executable)),
  };
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
    // A variable that is not set adds no candidate, so the list holds two to four paths.
    if (auto folder = system.environment(variable)) {
      candidates.push_back(std::filesystem::path(*folder) / std::string(kInstallFolder) / executable);
    }
  }
  return candidates;
}

}  // namespace

std::vector<std::uint32_t> filter_workbench_processes(std::span<const platform::DesktopProcess> processes) {
  const std::string wanted = ascii_lowered(desktop::kQianniuExecutable);
  std::vector<std::uint32_t> pids;
  for (const platform::DesktopProcess& process : processes) {
    if (ascii_lowered(process.executable_name) == wanted) pids.push_back(process.pid);
  }
  return pids;
}

std::optional<WorkbenchWindowInfo> largest_workbench_window(std::span<const WorkbenchWindowInfo> windows) {
  std::optional<WorkbenchWindowInfo> chosen;
  std::int64_t chosen_area = 0;
  for (const WorkbenchWindowInfo& window : windows) {
    if (!qualifies(window)) continue;
    // The factors are widened before multiplying because a product of two 32-bit sizes may not fit
    // in 32 bits: 65536 x 65536 is already 2^32.
    const std::int64_t area = std::int64_t{window.width} * std::int64_t{window.height};
    // The strict comparison keeps the earlier window on a tie: of 800 x 600 and 600 x 800, both
    // 480000, the first listed stays chosen.
    if (!chosen || area > chosen_area) {
      chosen = window;
      chosen_area = area;
    }
  }
  return chosen;
}

std::vector<int> find_qianniu_workbench_pids(platform::DesktopSystem& system) {
  const std::vector<platform::DesktopProcess> processes = system.processes();
  std::vector<int> pids;
  for (std::uint32_t pid : filter_workbench_processes(processes)) pids.push_back(static_cast<int>(pid));
  return pids;
}

Result<desktop::QianniuOpenOutcome> open_qianniu_workbench(platform::DesktopSystem& system) {
  const std::vector<platform::DesktopProcess> processes = system.processes();
  const std::vector<std::uint32_t> running = filter_workbench_processes(processes);
  if (!running.empty()) {
    // Only the first process is looked at; windows of further workbench processes are not
    // considered, even when this one has none that qualifies.
    const std::uint32_t first = running.front();
    desktop::QianniuOpenOutcome outcome{.process_id = static_cast<int>(first), .executable_path = std::nullopt,
                               .started = false, .shown = false};
    const std::vector<WorkbenchWindowInfo> windows = windows_of(system, first);
    if (auto window = largest_workbench_window(windows)) {
      // Whether the desktop let the window come forward is not checked.
      (void)system.restore_window(window->handle);
      (void)system.focus_window(window->handle);
      outcome.shown = true;
    }
    // A running process without a qualifying window is still a success: the outcome carries its id
    // with shown left false, and nothing is started.
    return outcome;
  }

  for (const std::filesystem::path& candidate : install_candidates(system)) {
    if (!system.is_regular_file(candidate)) continue;
    auto started = system.start_program(candidate);
    // A failed start ends the search, so the error names the path that was actually tried; only
    // paths that are not regular files are passed over.
    if (!started) return fail(fmt::format("无法启动千牛桌面工作台（{}）：{}", candidate.string(), started.error()));
    // The new process's windows are not waited for or looked up, hence shown is false even though
    // the start succeeded.
    return desktop::QianniuOpenOutcome{.process_id = static_cast<int>(*started), .executable_path = candidate.string(),
                              .started = true, .shown = false};
  }
  return fail(std::string(kNoWorkbenchText));
}

}  // namespace lumora::sessions
