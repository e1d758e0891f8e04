#include "shell/app_browser_switches.h"

#include <fcntl.h>
#include <unistd.h>

namespace lumora::shell {

bool has_usable_render_node(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().string().starts_with("renderD")) continue;
    // The GPU process opens it read-write; a node this user may not open
    // (no "render" group) is as good as none.
    int fd = ::open(entry->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

std::vector<std::string> app_browser_switches(const std::filesystem::path& render_node_folder) {
  std::vector<std::string> switches(std::begin(kAppBrowserSwitches), std::end(kAppBrowserSwitches));
  if (!has_usable_render_node(render_node_folder))
    switches.insert(switches.end(), std::begin(kNoRenderNodeSwitches), std::end(kNoRenderNodeSwitches));
  return switches;
}

}  // namespace lumora::shell
