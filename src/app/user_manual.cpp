/*
 * Finds the manual on disk and hands it to the desktop: folders become candidate paths, the first
 * that is a regular file wins, and its path goes to the opener. No result is kept, so a later call
 * looks at the disk again.
 */
#include "app/user_manual.h"

#include <system_error>

#include <fmt/format.h>

#include "command/app_state.h"
#include "platform/paths.h"

namespace lumora::app {

namespace fs = std::filesystem;

// An empty folder must stay an empty path: joined with the file name it would become a relative
// path, looked up in the working directory.
UserManualLocations user_manual_locations(const fs::path& resource_dir, const fs::path& development_dir) {
  // Without a folder there is no copy to look for there.
  auto in = [](const fs::path& folder) { return folder.empty() ? fs::path() : folder / kUserManualFileName; };
  return UserManualLocations{.installed = in(resource_dir), .development = in(development_dir)};
}

UserManualLocations user_manual_locations(const fs::path& resource_dir) {
  return user_manual_locations(resource_dir, platform::build_tree_resource_dir(platform::current_executable_dir()));
}

Result<fs::path> find_user_manual(const UserManualLocations& locations) {
  // With the error_code overloads a missing or unreadable path does not throw; it counts as no
  // file and the next candidate is tried.
  std::error_code error;
  if (fs::is_regular_file(locations.installed, error)) return locations.installed;
  if (fs::is_regular_file(locations.development, error)) return locations.development;
  return fail(std::string(kUserManualMissing));
}

Result<std::string> open_user_manual(platform::DesktopOpener& opener, const UserManualLocations& locations) {
  const fs::path manual = LUMORA_TRY(find_user_manual(locations));
  auto opened = platform::open_local_file(opener, manual);
  if (!opened) return fail(fmt::format("{}: {}", kUserManualNotOpened, opened.error()));
  return fmt::format("已打开：{}", manual.string());
}

Result<std::string> open_user_manual_command(command::CommandContext& context) {
  platform::XdgOpener opener;
  return open_user_manual(opener, user_manual_locations(context.paths().resource_dir));
}

}  // namespace lumora::app
