// The window shell over Debian's Chromium: one browser per profile folder,
// started on first use with --remote-debugging-pipe, and a registry that
// maps each window label to its browser and page. Windows of one profile
// share its browser. A browser that ends on its own is noticed at once:
// its windows leave the registry and are reported closed, then the browser
// is reported (ShellEvents), so that the program can open its main window
// again.
//
// Thread-safety: as WindowShell. Events run on the shell's own event
// thread, one at a time; they may call the shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "shell/browser_process.h"
#include "shell/task_thread.h"
#include "shell/window_shell.h"

namespace lumora::shell {

class Browser;
class PageSession;
class WindowPlacement;

struct ChromiumShellOptions {
  std::filesystem::path chromium_path = "/usr/bin/chromium";
  bool headless = true;
  std::filesystem::path browser_log;  // empty discards the browsers' output
  std::chrono::milliseconds start_timeout{20'000};
  std::chrono::milliseconds call_timeout{10'000};
  // How long navigate() waits for the browser to take a navigation up.
  std::chrono::milliseconds navigate_wait{3'000};
  // Test builds only: further switches for every browser that is not started
  // for an application window (the platform accounts' browsers; never the
  // main window's). Tests point platform hosts at a loopback page server
  // with them (--host-resolver-rules, --ignore-certificate-errors-spki-list).
  std::vector<std::string> account_browser_switches;

  // From the service configuration ("shell.chromium_path",
  // "shell.browser_log", "shell.start_timeout_ms", "shell.call_timeout_ms",
  // "shell.navigate_wait_ms") and the environment (headless_by_environment).
  static ChromiumShellOptions from_config();
};

class ChromiumShell final : public WindowShell {
 public:
  explicit ChromiumShell(ChromiumShellOptions options = ChromiumShellOptions::from_config(), ShellEvents events = {});
  // Closes every browser (no events are reported for them).
  ~ChromiumShell() override;

  Status create(const WindowOptions& spec) override;
  bool contains(std::string_view label) const override;
  std::vector<std::string> labels() const override;
  Result<std::string> current_url(std::string_view label) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimise(std::string_view label) override;
  Status minimise(std::string_view label) override;
  Status maximise(std::string_view label) override;
  Status restore(std::string_view label) override;
  Result<WindowState> window_state(std::string_view label) override;
  Status centre(std::string_view label) override;
  Status focus(std::string_view label) override;
  bool is_visible(std::string_view label) const override;
  Status close(std::string_view label) override;
  EvaluateResult evaluate(std::string_view label, std::string_view script,
                          std::chrono::seconds timeout) override;
  Status add_script_on_new_document(std::string_view label, std::string source) override;
  Status add_binding(std::string_view label, Binding binding) override;
  std::optional<ExecutionContext> context(std::string_view label, std::int64_t context_id) const override;

  bool headless() const { return options_.headless; }
  // The loopback debugging address of a running browser that was started
  // with a debugging port (WindowOptions::debugging_port).
  Result<DebuggingAddress> debugging_address(const std::filesystem::path& profile_dir);
  Status close_profile(const std::filesystem::path& profile_dir) override;

 private:
  struct Window;
  struct Profile;
  struct Lifeline;

  Result<std::shared_ptr<Window>> find(std::string_view label) const EXCLUDES(mutex_);
  // The profile's running browser, or one started for `spec`; a browser
  // started for an application window gives that window's page in
  // `startup_target`.
  Result<std::shared_ptr<Browser>> browser_for(const WindowOptions& spec, std::string& startup_target)
      EXCLUDES(mutex_);
  Result<std::shared_ptr<Window>> open_window(const WindowOptions& spec, const std::shared_ptr<Browser>& browser,
                                              const std::string& startup_target) EXCLUDES(mutex_);
  void on_target_gone(const std::filesystem::path& profile, std::uint64_t generation, const std::string& target_id)
      EXCLUDES(mutex_);
  void on_browser_exited(const std::filesystem::path& profile, std::uint64_t generation, const std::string& reason)
      EXCLUDES(mutex_);
  // Takes the windows of a browser out of the registry.
  std::vector<std::shared_ptr<Window>> forget_windows(const Browser* browser) EXCLUDES(mutex_);

  const ChromiumShellOptions options_;
  const ShellEvents events_;
  std::shared_ptr<Lifeline> lifeline_;

  // Also guards each Profile's browser, generation and debugging_port.
  mutable Mutex mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_ GUARDED_BY(mutex_);
  std::vector<std::string> reserved_ GUARDED_BY(mutex_);  // labels whose creation is under way
  std::map<std::filesystem::path, std::shared_ptr<Profile>> profiles_ GUARDED_BY(mutex_);
  std::uint64_t next_generation_ GUARDED_BY(mutex_) = 1;

  bool closing_ GUARDED_BY(mutex_) = false;  // set by the destructor

  // Answers the application windows' requests off their browser's event
  // thread (see PageHooks::request_thread). Stopped after the others: a
  // page's request answers hold nothing but the browser's connection.
  TaskThread requests_thread_{"shell-requests"};
  // Declared last: stopped first, while the registry still exists; the
  // events thread before the launcher, since an event may open a window.
  TaskThread launcher_{"shell-launcher"};
  TaskThread events_thread_{"shell-events"};
  // Keeps windows at their minimum size; it only calls the browsers.
  TaskThread windows_thread_{"shell-windows"};
};

}  // namespace lumora::shell
