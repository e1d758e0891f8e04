#include "platform/desktop_windows.h"

#include <cstdlib>
#include <system_error>

#include "platform/process_table.h"

namespace lumora::platform {
namespace {

constexpr std::string_view kNoWindowsProgramsText = "本机桌面不能启动 Windows 程序";

class LinuxDesktopSystem final : public DesktopSystem {
 public:
  explicit LinuxDesktopSystem(std::filesystem::path proc_root) : proc_root_(std::move(proc_root)) {}

  // A Windows program run under a compatibility layer keeps its own name
  // in its first argument, while its program link names the loader; the
  // first argument is therefore preferred.
  std::vector<DesktopProcess> processes() override {
    std::vector<DesktopProcess> listed;
    for (const ProcessEntry& process : list_processes(proc_root_)) {
      std::string_view name = program_base_name(process.first_argument);
      if (name.empty() && process.executable_path) name = program_base_name(*process.executable_path);
      listed.push_back({.pid = static_cast<std::uint32_t>(process.pid),
                        .executable_name = std::string(name),
                        .executable_path = process.executable_path});
    }
    return listed;
  }

  std::vector<DesktopWindow> top_level_windows() override { return {}; }
  bool restore_window(std::uint64_t) override { return false; }
  bool focus_window(std::uint64_t) override { return false; }

  std::optional<std::string> environment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  // A relative path (a Windows drive path reads as one here) would be
  // looked up in the working folder: it is never taken as there.
  bool is_regular_file(const std::filesystem::path& path) override {
    if (!path.is_absolute()) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
  }

  Result<std::uint32_t> start_program(const std::filesystem::path&) override {
    return fail(std::string(kNoWindowsProgramsText));
  }

  Result<std::uint32_t> start_program_with_arguments(const std::filesystem::path&,
                                                     const std::vector<std::string>&) override {
    return fail(std::string(kNoWindowsProgramsText));
  }

  bool post_close_request(std::uint64_t) override { return false; }
  bool terminate_process(std::uint32_t, std::uint32_t) override { return false; }
  std::vector<std::string> installed_program_icons(const std::string&) override { return {}; }

 private:
  const std::filesystem::path proc_root_;
};

}  // namespace

std::unique_ptr<DesktopSystem> linux_desktop_system(std::filesystem::path proc_root) {
  return std::make_unique<LinuxDesktopSystem>(std::move(proc_root));
}

}  // namespace lumora::platform
