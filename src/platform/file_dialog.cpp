#include "platform/file_dialog.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "common/service_config.h"
#include "platform/child_process.h"

namespace lumora::platform {
namespace {

// How long a dialog that has answered may take to exit.
constexpr std::chrono::seconds kExitWait(5);

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// A filter's pattern list, each extension made safe for zenity's syntax.
// The dialog matches patterns case-sensitively on Linux, where cameras and
// phones name their pictures "IMG_0001.JPG": each letter matches either
// case, so "jpg" admits ".JPG" and ".Jpg" too, as the file picker of the
// seller's other desktops does.
std::string filter_argument(const FileFilter& filter) {
  std::string argument = filter.name.empty() ? "文件" : filter.name;
  argument += " |";
  for (const auto& extension : filter.extensions) {
    std::string pattern;
    for (char c : extension) {
      const auto byte = static_cast<unsigned char>(c);
      if (std::isalpha(byte)) {
        pattern += {'[', static_cast<char>(std::tolower(byte)), static_cast<char>(std::toupper(byte)), ']'};
      } else if (std::isdigit(byte)) {
        pattern.push_back(c);
      }
    }
    if (!pattern.empty()) argument += " *." + pattern;
  }
  return argument;
}

// A path given by the page, without control characters (which no file name
// the dialog could show holds).
std::string printable(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean.push_back(c);
  }
  return clean;
}

// One of the user's folders as `xdg-user-dir NAME` gives it (started with an
// argument vector); nothing when the tool is missing, fails or names no
// existing folder but the home folder itself (its answer for a folder the
// user has not set up).
std::optional<std::filesystem::path> user_folder(const std::string& name, const std::filesystem::path& home) {
  auto tool = locate_program("xdg-user-dir");
  if (!tool) return std::nullopt;
  ChildLaunch launch;
  launch.program_path = *tool;
  launch.arguments = {"xdg-user-dir", name};
  launch.capture_output = true;
  auto child = ChildProcess::start(launch);
  if (!child) return std::nullopt;
  auto answer = child->read_output(std::chrono::seconds(2));
  child->terminate(std::chrono::milliseconds(0));
  if (!answer) return std::nullopt;
  while (!answer->empty() && (answer->back() == '\n' || answer->back() == '\r')) answer->pop_back();
  std::filesystem::path folder(*answer);
  std::error_code ignored;
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ignored)) return std::nullopt;
  if (!home.empty() && std::filesystem::equivalent(folder, home, ignored)) return std::nullopt;
  return folder;
}

// Where a save dialog starts when the page names only a file: the user's
// pictures folder, else downloads, else the home folder (never the
// program's working folder); empty without a home.
std::filesystem::path save_folder() {
  const char* home_text = std::getenv("HOME");
  const std::filesystem::path home = home_text != nullptr ? home_text : "";
  for (const char* name : {"PICTURES", "DOWNLOAD"}) {
    if (auto folder = user_folder(name, home)) return *folder;
  }
  std::error_code ignored;
  if (home.is_absolute() && std::filesystem::is_directory(home, ignored)) return home;
  return {};
}

// What zenity puts between the paths of a multiple choice. A file name may
// hold a line break (any byte but "/" and NUL), so a line break cannot tell
// one path from the next; "//" can: the dialog answers normalised absolute
// paths, which never hold two slashes in a row.
constexpr std::string_view kPathSeparator = "\n//\n";

// The paths of the dialog's answer: zenity writes the chosen path (or the
// paths joined by kPathSeparator) and one line break. A name's own line
// breaks stay in it: "/home/u/a\nb.png" is one file, never "/home/u/a".
std::vector<std::string> answered_paths(std::string_view text, bool multiple) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string> paths;
  if (text.empty()) return paths;
  if (!multiple) {
    paths.emplace_back(text);
    return paths;
  }
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(kPathSeparator, from);
    const std::string_view path = text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (!path.empty()) paths.emplace_back(path);
    if (at == std::string_view::npos) break;
    from = at + kPathSeparator.size();
  }
  return paths;
}

// "10 分钟", "90 秒": whole minutes when the limit is one, else seconds
// (rounded up, at least one).
std::string duration_text(std::chrono::milliseconds limit) {
  using std::chrono::minutes;
  if (limit >= minutes(1) && limit % minutes(1) == std::chrono::milliseconds(0)) {
    return fmt::format("{} 分钟", limit / minutes(1));
  }
  return fmt::format("{} 秒", std::max<long long>(1, (limit.count() + 999) / 1000));
}

}  // namespace

Result<std::vector<std::string>> pick_files(const FileDialogOptions& options, const std::string& program) {
  if (!has_display()) return fail("没有可用的桌面显示，无法打开文件选择窗口");
  const bool save = options.mode == FileDialogMode::kSave;
  std::vector<std::string> arguments{program, "--file-selection"};
  if (save) {
    arguments.push_back("--save");
    arguments.push_back("--confirm-overwrite");
  }
  if (!options.title.empty()) arguments.push_back("--title=" + options.title);
  if (save && !options.default_path.empty()) {
    if (auto name = printable(options.default_path); !name.empty()) {
      if (name.find('/') == std::string::npos) {
        if (auto folder = save_folder(); !folder.empty()) name = (folder / name).string();
      }
      arguments.push_back("--filename=" + name);
    }
  }
  if (options.multiple && !save) {
    arguments.push_back("--multiple");
    arguments.push_back("--separator=" + std::string(kPathSeparator));
  }
  for (const auto& filter : options.filters) arguments.push_back("--file-filter=" + filter_argument(filter));

  const auto program_path = locate_program(program);
  if (!program_path) return fail(fmt::format("无法打开文件选择窗口: 找不到 {}", program));
  ChildLaunch launch;
  launch.program_path = *program_path;
  launch.arguments = std::move(arguments);
  launch.capture_output = true;
  launch.own_process_group = true;
  auto dialog = ChildProcess::start(launch);
  if (!dialog) return fail(fmt::format("无法打开文件选择窗口: {}", dialog.error()));

  const std::chrono::milliseconds limit = options.answer_limit.value_or(
      service_config().millis("file_dialog.answer_limit_ms", std::chrono::minutes(10)));
  std::optional<std::string> chosen;
  {
    // The dialog is its own process group; ending it closes its output, which
    // ends the read below at once.
    std::stop_callback close_dialog(options.stop, [pid = dialog->pid()] { ::kill(-pid, SIGTERM); });
    chosen = dialog->read_output(limit);
  }
  if (options.stop.stop_requested()) {
    dialog->terminate(std::chrono::milliseconds(500));
    return fail("程序正在关闭，文件选择窗口已关闭");
  }
  if (!chosen) {
    dialog->terminate(std::chrono::milliseconds(500));
    return fail(fmt::format("文件选择窗口 {}内没有选择，已自动关闭，请重新选择", duration_text(limit)));
  }
  // The answer is complete once the dialog closes its output; it exits
  // right after.
  if (!dialog->wait_exit(kExitWait)) {
    dialog->terminate(std::chrono::milliseconds(0));
    return fail("文件选择窗口意外结束");
  }
  dialog->terminate(std::chrono::milliseconds(0));  // reaps it
  const int status = dialog->exit_status().value_or(0);
  if (!WIFEXITED(status)) return fail("文件选择窗口意外结束");
  if (WEXITSTATUS(status) != 0) return std::vector<std::string>{};  // cancelled
  return answered_paths(*chosen, options.multiple && !save);
}

}  // namespace lumora::platform
