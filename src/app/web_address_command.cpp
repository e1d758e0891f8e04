/*
 * Passes an address on to the platform's opener and turns the outcome into a text for the user. A
 * refused address and an opener that fails take the same error path.
 */
#include "app/web_address_command.h"

#include <fmt/format.h>

namespace lumora::app {

Result<std::string> open_web_address_in_browser(platform::DesktopOpener& opener, std::string_view address) {
  auto opened = platform::open_web_address(opener, address);
  if (!opened) return fail(fmt::format("{}：{}", kWebAddressNotOpened, opened.error()));
  return std::string(kWebAddressOpened);
}

Result<std::string> open_web_address_command(command::CommandContext&, std::string address) {
  platform::XdgOpener opener;
  return open_web_address_in_browser(opener, address);
}

}  // namespace lumora::app
