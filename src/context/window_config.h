// The description of one window of the window shell: every option in the
// order the shell reads them, with the values a description that leaves the
// option out gets. The program has exactly one window, "main"
// (main_window_config); the front-end permissions are granted to its label.
//
// Options that only some desktop systems know (traffic lights, tabbing,
// activities...) are kept so the record is complete; the shell on this
// platform ignores them.
//
// Thread-safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumora::context {

// The page a window loads: a path into the embedded front-end files, or an
// outside address.
struct WindowUrl {
  enum class Kind : std::uint8_t { kApplicationPage, kExternal };
  Kind kind = Kind::kApplicationPage;
  std::filesystem::path page = "index.html";  // kApplicationPage
  std::string address;                          // kExternal

  friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

// A margin kept free when a window would overflow its monitor.
struct OverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const OverflowMargin&, const OverflowMargin&) = default;
};
// Either a flag (prevent overflow with no margin) or a margin.
using PreventOverflow = std::variant<bool, OverflowMargin>;

struct WindowPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct RgbaColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  friend bool operator==(const RgbaColour&, const RgbaColour&) = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<RgbaColour> colour;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

enum class WindowTheme : std::uint8_t { kLight, kDark };
enum class TitleBarStyle : std::uint8_t { kDefault, kTransparent, kOverlay };
enum class BackgroundThrottling : std::uint8_t { kDisabled, kSuspend, kThrottle };
enum class ScrollBarStyle : std::uint8_t { kDefault, kFluentOverlay };

// The 61 window options; the initialisers are the values of a description
// that leaves the option out.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;  // empty: the shell's own default title
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<WindowTheme> theme;  // absent: follow the system
  TitleBarStyle title_bar_style = TitleBarStyle::kDefault;
  std::optional<WindowPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<RgbaColour> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::filesystem::path> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::kDefault;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

inline constexpr std::string_view kMainWindowLabel = "main";

// The window "main": opened at start, centred, 1280 x 820, never smaller than
// 1000 x 560, titled "Lumora", without a native frame (the front end draws its
// own top bar); every other option as a description that leaves it out.
WindowConfig main_window_config();

}  // namespace lumora::context
