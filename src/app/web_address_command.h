// Opening a web address that the front end shows inside outside text (an
// approval's basis, a channel's status, a note) in the user's own browser,
// never in the program's windows. Only http and https addresses with a host
// are handed to the desktop's opener; anything else is refused before a
// process starts.
//
// Thread-safety: both functions may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "app/command_dispatcher.h"
#include "common/result.h"
#include "platform/desktop_opener.h"

namespace lumora::app {

inline constexpr std::string_view kWebAddressOpened = "已在系统浏览器打开链接";
inline constexpr std::string_view kWebAddressNotOpened = "无法打开链接";

// Opens `address` through `opener`; the refusal or the opener's failure as
// kWebAddressNotOpened followed by the cause.
Result<std::string> open_web_address_in_browser(platform::DesktopOpener& opener, std::string_view address);

// The `open_web_address` command: the desktop's own opener.
Result<std::string> open_web_address_command(command::CommandContext& context, std::string address);

}  // namespace lumora::app
