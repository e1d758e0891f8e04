#include "app/user_manual.h"

#include <system_error>

#include <fmt/format.h>

#include "app/app_state.h"

namespace lumora::app {

namespace fs = std::filesystem;

UserManualLocations user_manual_locations(const fs::path& resource_dir) {
  return UserManualLocations{
      // Without a resource folder there is no installed copy to look for.
      .installed = resource_dir.empty() ? fs::path() : resource_dir / kUserManualFileName,
      .development = fs::path(LUMORA_SOURCE_DIR) / "resources" / kUserManualFileName,
  };
}

Result<fs::path> find_user_manual(const UserManualLocations& locations) {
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

Result<std::string> open_user_manual_command(CommandContext& context) {
  platform::XdgOpener opener;
  return open_user_manual(opener, user_manual_locations(context.paths().resource_dir));
}

}  // namespace lumora::app
