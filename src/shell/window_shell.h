// The window shell: labelled browser windows, each showing one page, each
// belonging to a profile folder (cookies, storage and cache). Windows of one
// profile share one browser and see each other's cookies; profiles are
// isolated from each other.
//
// Every operation may be called from any worker thread and returns a
// Result whose error text callers put into their own messages. None may be
// called from a page hook (page_hooks.h) of the same window.
//
// ChromiumShell (chromium_shell.h) is the real implementation;
// FakeWindowShell (tests/fakes/fake_window_shell.h) serves tests of the callers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "shell/page_hooks.h"

namespace lumora::shell {

struct WindowOptions {
  std::string label;
  std::string url{};  // first address; empty stays on about:blank
  // An application window starts on a page of this title; a visible
  // ordinary window that starts its profile's browser shows it on its frame
  // in place of the page's title. Other windows show the page's title.
  std::string title{};
  int width = 1120;
  int height = 760;
  // A visible window is placed on screen; a hidden one is created off screen
  // and never takes the focus.
  bool visible = true;
  // Visible windows open centred on their screen.
  bool centred = false;
  // A smaller size is set back (0: no minimum).
  int min_width = 0;
  int min_height = 0;
  std::filesystem::path profile_dir{};
  // The browser's own application window: no tab strip, address bar or
  // browser menus, only the native frame around the page. It is the window
  // the profile's browser starts with, so only the window that starts the
  // browser can be one; with the browser already running it opens as an
  // ordinary window.
  bool app_window = false;
  // Applied when this window starts its profile's browser; a browser that
  // already runs keeps the switches it was started with.
  std::vector<std::string> browser_switches{};
  bool debugging_port = false;  // likewise; for tests only

  NavigationHandler navigation_handler{};  // none: every address is allowed
  // The navigation handler also covers what the main frame shows without a
  // request it could refuse (about:blank, a blob): when such an address
  // commits that the handler refuses, the window goes back to the last
  // allowed address it showed (once, until an allowed one commits again).
  bool return_from_refused_pages = false;
  PopupHandler popup_handler{};  // none: the page may open windows of its own
  std::vector<RequestRoute> request_routes{};
  std::vector<std::string> new_document_scripts{};  // run before any page script of every document
  // Asked for as the window's hooks go in: a script that runs before those
  // above in the main frame's next document only (an empty text: none).
  std::function<std::string()> first_document_script{};
  std::vector<Binding> bindings{};
};

// The desktop's state of a window, as the browser reports it. A hidden
// window (off screen) is kNormal.
enum class WindowState { kNormal, kMinimised, kMaximised, kFullscreen };

enum class WindowCloseReason {
  kClosed,         // by close()
  kTargetGone,     // the page was closed outside the shell (the user closed the window)
  kBrowserExited,  // the profile's browser ended
};

struct ShellEvents {
  // A window left the registry; runs on a shell thread that may call back
  // into the shell.
  std::function<void(const std::string& label, WindowCloseReason reason)> window_closed;
  // A profile's browser ended without being asked to (crash or kill); its
  // windows were reported closed just before.
  std::function<void(const std::filesystem::path& profile_dir, const std::string& reason)> browser_exited;
};

// Why a page script evaluation gave no value, in the terms a caller needs
// to decide whether the script's effects (a click, a sent message) may have
// happened.
enum class EvaluateErrorKind {
  kNotStarted,  // never reached the page: unknown label, window or browser already closed
  kTimedOut,    // no answer within the wait: the script may have run, and may still be running
  kThrew,       // the script ran and threw; what it did before the throw stays done
  kPageGone,    // the page, its document or its browser went away while waiting: it may have run
};

struct EvaluateError {
  EvaluateErrorKind kind = EvaluateErrorKind::kNotStarted;
  std::string text;  // for the caller's own message

  // False only when the script certainly did not run.
  bool may_have_run() const { return kind != EvaluateErrorKind::kNotStarted; }
};

using EvaluateResult = Result<json::Value, EvaluateError>;

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Opens a window: starts the profile's browser when needed, attaches the
  // hooks, then loads the first address. Fails for a label in use.
  virtual Status create(const WindowOptions& spec) = 0;
  virtual bool contains(std::string_view label) const = 0;
  virtual std::vector<std::string> labels() const = 0;

  // The address the page shows (its committed address).
  virtual Result<std::string> current_url(std::string_view label) = 0;
  // Returns once the navigation was requested, not when the page has loaded.
  // A navigation refused by the window's handler counts as done.
  virtual Status navigate(std::string_view label, std::string_view url) = 0;

  virtual Status show(std::string_view label) = 0;
  // Moves the window off screen; the page keeps running.
  virtual Status hide(std::string_view label) = 0;
  // Brings a minimised window back to the state it had before; any other
  // state is kept.
  virtual Status unminimise(std::string_view label) = 0;
  virtual Status minimise(std::string_view label) = 0;
  virtual Status maximise(std::string_view label) = 0;
  // Leaves the maximised, minimised or full-screen state for the normal one.
  virtual Status restore(std::string_view label) = 0;
  virtual Result<WindowState> window_state(std::string_view label) = 0;
  virtual Status centre(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  // The shown/hidden state the shell keeps; false for an unknown label.
  virtual bool is_visible(std::string_view label) const = 0;
  // Closes the window; its profile folder stays.
  virtual Status close(std::string_view label) = 0;
  // Ends the browser of a profile folder, so nothing holds the folder open;
  // its windows leave the registry (reported closed). Nothing to do when no
  // browser runs for it. The folder stays.
  virtual Status close_profile(const std::filesystem::path& profile_dir) = 0;

  // Runs a script in the page's top document and gives its completion value
  // as JSON. Promises are not awaited; undefined and a value that cannot be
  // copied give null. A thrown script is an error of kind kThrew (unlike a
  // WebView2 host, which gives null: page-sending code must tell "ran and
  // failed" from "returned nothing"); the other kinds say whether it ran.
  // kTimedOut when no answer came within `timeout` (whole seconds); a late
  // answer is dropped.
  virtual EvaluateResult evaluate(std::string_view label, std::string_view script,
                                  std::chrono::seconds timeout) = 0;

  // Adds a script that runs before the page's own in every later document.
  virtual Status add_script_on_new_document(std::string_view label, std::string source) = 0;
  virtual Status add_binding(std::string_view label, Binding binding) = 0;
  // The execution context of the window's page with that id, while it exists.
  virtual std::optional<ExecutionContext> context(std::string_view label, std::int64_t context_id) const = 0;
};

}  // namespace lumora::shell
