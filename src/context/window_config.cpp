/*
 * Builds the main window's description by starting from the default options and setting its own
 * values over them.
 */
#include "context/window_config.h"

#include "platform/paths.h"

namespace lumora::context {

WindowConfig main_window_config() {
  WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.url = WindowUrl{WindowUrl::Kind::kApplicationPage, std::filesystem::path("index.html"), {}};
  // The x and y options stay unset, so no explicit position accompanies the centring.
  window.center = true;
  window.width = 1280;
  window.height = 820;
  window.min_width = 1000;
  window.min_height = 560;
  window.title = std::string(platform::kProductName);
  window.decorations = false;
  return window;
}

}  // namespace lumora::context
