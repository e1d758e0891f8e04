// Reads one X property of every top-level window on a display, as the
// desktop's window list sees them (xwininfo for the windows, xprop for the
// property).
#pragma once

#include <string>
#include <vector>

namespace lumora::testing {

// The text xprop prints for `property` of each top-level window on
// `display` ("WM_NAME(UTF8_STRING) = \"…\""), one entry a window.
std::vector<std::string> top_level_window_property(const std::string& display, const std::string& property);

}  // namespace lumora::testing
