// The illustrated user manual: a PDF that comes with the installation and
// opens offline in the user's default viewer from the settings view.
//
// The installed copy sits in the resource folder; a program run from its
// build tree falls back to the copy in the source tree's resources/ folder.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/command_dispatcher.h"
#include "common/result.h"
#include "platform/desktop_opener.h"

namespace lumora::app {

inline constexpr std::string_view kUserManualFileName = "露墨客服使用说明书.pdf";
inline constexpr std::string_view kUserManualMissing = "安装包中未找到图文使用说明书";
inline constexpr std::string_view kUserManualNotOpened = "无法打开图文使用说明书";

// Where the manual may be, in the order they are tried.
struct UserManualLocations {
  std::filesystem::path installed;    // <resource folder>/露墨客服使用说明书.pdf
  std::filesystem::path development;  // <development folder>/露墨客服使用说明书.pdf
};

// The locations for a resource folder and a development folder (either may
// be empty: no copy is looked for there).
UserManualLocations user_manual_locations(const std::filesystem::path& resource_dir,
                                          const std::filesystem::path& development_dir);
// As above, the development copy being the one beside this program when it
// runs from the build tree (platform::build_tree_resource_dir).
UserManualLocations user_manual_locations(const std::filesystem::path& resource_dir);

// The copy to open: the installed one when it is a file, else the
// development one, else kUserManualMissing.
Result<std::filesystem::path> find_user_manual(const UserManualLocations& locations);

// Hands the manual to the desktop and returns "已打开：<path>"; the opener
// not starting gives "无法打开图文使用说明书: " and the cause. Whether the
// viewer then shows it is not observed.
Result<std::string> open_user_manual(platform::DesktopOpener& opener, const UserManualLocations& locations);

// The command "open_user_manual", with the application's resource folder and the
// desktop's opener.
Result<std::string> open_user_manual_command(command::CommandContext& context);

}  // namespace lumora::app
