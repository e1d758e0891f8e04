// The Qianniu desktop workbench ("千牛工作台", AliWorkbench.exe), another
// vendor's program that serves Taobao and Tmall stores: this program only
// finds it among the running processes, brings its main window to the
// front, or starts it from its usual install folders when it is installed
// but not running. Nothing of it is read or scripted.
//
// The two matching functions are pure; the two routines work through the
// desktop seam they are given and share no state (any thread).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "desktop/desktop_clients.h"
#include "platform/desktop_windows.h"

namespace lumora::sessions {

// One top-level window of a workbench process, as the matching sees it.
struct WorkbenchWindowInfo {
  std::string title;
  std::string class_name;
  std::uint64_t handle = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The ids of the processes whose program name is "AliWorkbench.exe", ASCII
// case ignored and the whole name compared, in input order.
std::vector<std::uint32_t> filter_workbench_processes(std::span<const platform::DesktopProcess> processes);

// The window to bring forward: among the windows whose trimmed title is not
// empty and holds "千牛工作台" or "aliworkbench" (ASCII case ignored), that
// are at least 420 x 260 and whose class name holds neither "toolsavebits"
// nor "tooltip" (ASCII case ignored), the largest by area; the first listed
// of equal areas. None when no window qualifies.
std::optional<WorkbenchWindowInfo> largest_workbench_window(std::span<const WorkbenchWindowInfo> windows);

// The running workbench processes, in the system's order; never fails.
std::vector<int> find_qianniu_workbench_pids(platform::DesktopSystem& system);

// Shows the largest qualifying window of the first running workbench
// process, or, when none runs, starts the first of the install paths that
// exists ("D:\千牛工作台\AliWorkbench.exe", "C:\千牛工作台\AliWorkbench.exe",
// then the same folder under %ProgramFiles% and %ProgramFiles(x86)%). Fails
// with "未找到千牛桌面工作台（AliWorkbench.exe）。…" when no path exists and
// "无法启动千牛桌面工作台（<path>）：<system text>" when the start fails;
// later paths are then not tried.
Result<desktop::QianniuOpenOutcome> open_qianniu_workbench(platform::DesktopSystem& system);

}  // namespace lumora::sessions
