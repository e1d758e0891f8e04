#include "platform/file_dialog.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace lumora::platform {
namespace {

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// A filter's pattern list, each extension made safe for zenity's syntax.
std::string filter_argument(const FileFilter& filter) {
  std::string argument = filter.name.empty() ? "文件" : filter.name;
  argument += " |";
  for (const auto& extension : filter.extensions) {
    std::string clean;
    for (char c : extension) {
      if (std::isalnum(static_cast<unsigned char>(c))) clean.push_back(c);
    }
    if (!clean.empty()) argument += " *." + clean;
  }
  return argument;
}

std::vector<std::string> split_lines(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == separator || c == '\n') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

}  // namespace

Result<std::vector<std::string>> pick_files(const FileDialogOptions& options, const std::string& program) {
  if (!has_display()) return fail("没有可用的桌面显示，无法打开文件选择窗口");
  std::vector<std::string> arguments{program, "--file-selection"};
  if (!options.title.empty()) arguments.push_back("--title=" + options.title);
  if (options.multiple) {
    arguments.push_back("--multiple");
    arguments.push_back("--separator=\n");
  }
  for (const auto& filter : options.filters) arguments.push_back("--file-filter=" + filter_argument(filter));

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return fail(fmt::format("无法打开文件选择窗口: {}", std::strerror(errno)));
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(output[0]);
    ::close(output[1]);
    return fail(fmt::format("无法打开文件选择窗口: {}", std::strerror(errno)));
  }
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(output[1]);
  std::string chosen;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got > 0) chosen.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) break;
  }
  ::close(output[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return fail("文件选择窗口意外结束");
  if (WEXITSTATUS(status) == 127) return fail(fmt::format("无法打开文件选择窗口: 找不到 {}", program));
  if (WEXITSTATUS(status) != 0) return std::vector<std::string>{};  // cancelled
  auto paths = split_lines(chosen, '\n');
  if (!options.multiple && paths.size() > 1) paths.resize(1);
  return paths;
}

}  // namespace lumora::platform
