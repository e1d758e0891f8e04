#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "packaging/packaging_support.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "support/window_properties.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The WM_CLASS class of every top-level window on `display`, one a line.
std::string window_classes(const std::string& display) {
  std::string classes;
  const std::regex window_class(R"re(WM_CLASS\(STRING\) = "[^"]*", "([^"]*)")re");
  for (const auto& property : top_level_window_property(display, "WM_CLASS")) {
    std::smatch value;
    if (std::regex_search(property, value, window_class)) classes += std::string(value[1]) + "\n";
  }
  return classes;
}

// The desktop groups the program's window under its menu entry only when the
// window's class is the entry's StartupWMClass.
TEST(MainWindow, ItsWindowClassIsTheMenuEntrysStartupClass) {
  const auto expected = desktop_value(kSourceDir / "packaging" / kEntryName, "StartupWMClass");
  ASSERT_TRUE(expected.has_value());
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  TempDir home;
  Started program({LUMORA_PROGRAM_PATH}, {"LUMORA_HOME=" + home.path().string(), "DISPLAY=" + display.name(),
                                         "PATH=/usr/bin:/bin", "HOME=" + home.path().string()});
  std::string classes;
  const bool found = eventually(
      [&] {
        classes = window_classes(display.name());
        return classes.find(*expected + "\n") != std::string::npos;
      },
      60s);
  EXPECT_TRUE(found) << "window classes:\n" << classes;
}

}  // namespace
}  // namespace lumora::testing
