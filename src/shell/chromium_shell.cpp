/*
 * Keeps a set of labelled windows, each a page in a Chromium process, with one running browser per
 * profile folder. create() reserves the label, gets or starts the folder's browser, opens and
 * hooks the page, registers the window and only then loads its address. The other calls look the
 * window up under mutex_ and work on it after the lock is released, so a slow browser does not
 * hold up the shell. Reports from a browser come in through the Lifeline and are matched by a
 * generation number, which tells a browser from its successor on the same folder. Events for the
 * owner are posted to events_thread_ and run there without mutex_.
 */
#include "shell/chromium_shell.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include "common/service_config.h"
#include "shell/browser.h"
#include "shell/page_session.h"
#include "shell/window_placement.h"

namespace lumora::shell {
namespace {

// Different spellings of one folder must give one key, or two browsers would be started on it:
// "/data/x/../a" and "/data/a" both become "/data/a", and symbolic links in the existing part are
// resolved. When resolving fails, the absolute path serves instead.
std::filesystem::path profile_key(const std::filesystem::path& folder) {
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(folder, ignored);
  auto canonical = std::filesystem::weakly_canonical(absolute, ignored);
  return (canonical.empty() ? absolute : canonical).lexically_normal();
}

std::string no_window(std::string_view label) { return "no window labelled " + std::string(label); }

// The page an application window starts on, until the shell has its hooks
// in place and loads the real address: a blank page with the window's title.
// The title is text, never markup: the characters HTML gives a meaning
// become character references, and the rest is percent-encoded.
std::string app_start_page(std::string_view title) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The bytes are taken as unsigned because UTF-8 bytes above 127 could be negative as plain char,
  // which std::isalnum does not accept and which would index kHex out of range.
  for (unsigned char c : title) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      encoded += static_cast<char>(c);
    } else if (std::string_view("<>&\"'").find(static_cast<char>(c)) != std::string_view::npos) {
      // Percent-encoding alone would not do, as the browser decodes it before it parses the HTML.
      // '&' (38) becomes "%26%2338%3B", which decodes to "&#38;" and is shown as a plain
      // ampersand.
      encoded += "%26%23" + std::to_string(c) + "%3B";  // &#NN;
    } else {
      encoded += '%';
      // High half first, then low half: byte 0xE5 gives kHex[14] and kHex[5], so "%E5".
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return "data:text/html;charset=utf-8,<title>" + encoded + "</title>";
}

// The switches that make the browser open `spec` as its application window.
std::vector<std::string> app_window_switches(const WindowOptions& spec) {
  // A width or height of zero or less is raised to 1, so the switch carries positive numbers: 0 by
  // 600 becomes "1,600".
  std::vector<std::string> switches = {
      "--app=" + app_start_page(spec.title),
      "--window-size=" + std::to_string(std::max(spec.width, 1)) + "," + std::to_string(std::max(spec.height, 1))};
  // The window appears as soon as the browser starts, before the shell can hide it, so a hidden
  // one is given a start position at kOffScreen on both axes.
  if (!spec.visible)
    switches.push_back("--window-position=" + std::to_string(kOffScreen) + "," + std::to_string(kOffScreen));
  return switches;
}

// A visible ordinary window with a title names its frame: a store's login
// window reads "店铺甲 · 登录" in the window list, not the platform's host.
// The browser gives that name only to the window it starts with, so such a
// window becomes its profile's first window when it starts the browser.
bool names_its_frame(const WindowOptions& spec) { return !spec.app_window && spec.visible && !spec.title.empty(); }

// The title goes in as it is, since it is a switch value and not part of a URL.
// browser_arguments() recognises "--window-name=" and replaces "--no-startup-window" with a blank
// first page; it refuses a title with a NUL byte, which fails the launch.
std::vector<std::string> named_window_switches(const WindowOptions& spec) {
  return {"--window-name=" + spec.title,
          "--window-size=" + std::to_string(std::max(spec.width, 1)) + "," + std::to_string(std::max(spec.height, 1))};
}

// A word not listed here, "normal" included, counts as kNormal.
WindowState state_named(std::string_view state) {
  if (state == "minimized") return WindowState::kMinimised;
  if (state == "maximized") return WindowState::kMaximised;
  if (state == "fullscreen") return WindowState::kFullscreen;
  return WindowState::kNormal;
}

}  // namespace

// Held through shared_ptr, so a call that has looked a window up can finish with it while another
// thread closes it and takes it out of windows_.
struct ChromiumShell::Window {
  std::string label;
  std::string title;
  // Set at the end of open_window(); it stays 0 when no profile holds the browser any more by
  // then.
  std::uint64_t generation = 0;  // of the browser it belongs to
  std::shared_ptr<Browser> browser;
  std::shared_ptr<PageSession> page;
  std::shared_ptr<WindowPlacement> placement;
};

// An entry is made on the first use of a folder and stays after its browser has gone, so later
// launches on that folder meet the same launch_mutex. A null browser means that none is
// registered.
struct ChromiumShell::Profile {
  // Held for a whole launch and taken before mutex_, which is locked only briefly inside it; keep
  // that order.
  std::mutex launch_mutex;  // one launch at a time per profile
  // Guarded by the shell's mutex_ (which the analysis cannot name here).
  std::shared_ptr<Browser> browser;
  // Changes only together with browser when a launch succeeds, so an exit report with another
  // number is not about the browser held here.
  std::uint64_t generation = 0;
  bool debugging_port = false;  // the running browser has one
};

// Lets browser callbacks reach the shell only while it exists.
struct ChromiumShell::Lifeline {
  // Held while a callback runs inside the shell, so the destructor cannot go on until that
  // callback has returned.
  std::mutex mutex;
  ChromiumShell* shell = nullptr;
};

ChromiumShellOptions ChromiumShellOptions::from_config() {
  const auto& config = service_config();
  ChromiumShellOptions options;
  options.chromium_path = config.text("shell.chromium_path", "/usr/bin/chromium");
  options.browser_log = config.text("shell.browser_log", "");
  options.start_timeout = config.millis("shell.start_timeout_ms", options.start_timeout);
  options.call_timeout = config.millis("shell.call_timeout_ms", options.call_timeout);
  options.navigate_wait = config.millis("shell.navigate_wait_ms", options.navigate_wait);
  // Taken from the environment and not from the configuration, unlike the values above.
  options.headless = headless_by_environment();
  return options;
}

ChromiumShell::ChromiumShell(ChromiumShellOptions options, ShellEvents events)
    : options_(std::move(options)), events_(std::move(events)), lifeline_(std::make_shared<Lifeline>()) {
  lifeline_->shell = this;
}

ChromiumShell::~ChromiumShell() {
  {
    // Waits for a callback in progress; later ones find a null shell and do nothing, so windows
    // closed by the destructor raise no events. The lock is given up before the shutdowns below,
    // which may themselves set off callbacks.
    std::lock_guard lock(lifeline_->mutex);
    lifeline_->shell = nullptr;
  }
  std::vector<std::shared_ptr<Browser>> browsers;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  {
    MutexLock lock(mutex_);
    // From here create() refuses new windows.
    closing_ = true;
    for (auto& [key, profile] : profiles_) {
      if (profile->browser) browsers.push_back(std::move(profile->browser));
    }
    // Taking the windows out under the lock lets them be destroyed after it is released.
    windows.swap(windows_);
  }
  std::vector<std::thread> closing;
  // One thread per browser, so the wait is about that of the slowest shutdown and not the sum of
  // them all. The threads refer to elements of browsers, so they must be joined before it goes.
  for (auto& browser : browsers) closing.emplace_back([&browser] { browser->shutdown(); });
  for (auto& thread : closing) thread.join();
}

Status ChromiumShell::create(const WindowOptions& spec) {
  if (spec.label.empty()) return fail("a window needs a label");
  if (spec.profile_dir.empty()) return fail("a window needs a profile folder");
  {
    MutexLock lock(mutex_);
    if (closing_) return fail("the window shell is closing");
    if (windows_.contains(spec.label) || std::ranges::find(reserved_, spec.label) != reserved_.end())
      return fail("a window labelled " + spec.label + " is already open");
    // The lock is not held while the browser starts, which can take long. The reservation keeps a
    // second create() with the same label out in the meantime, and each way out from here on must
    // remove it.
    reserved_.push_back(spec.label);
  }
  auto release = [&] {
    MutexLock lock(mutex_);
    std::erase(reserved_, spec.label);
  };
  // Stays empty unless browser_for() starts a browser that opens this window by itself.
  std::string startup_target;
  auto browser = browser_for(spec, startup_target);
  if (!browser) {
    release();
    return fail(browser.error());
  }
  auto window = open_window(spec, *browser, startup_target);
  if (!window) {
    release();
    return fail(window.error());
  }
  {
    MutexLock lock(mutex_);
    // The reservation turns into an entry under one lock, so the label is at no moment free for
    // another caller.
    std::erase(reserved_, spec.label);
    // Checked under mutex_ because an exit already handled has been through forget_windows() and
    // would not come back for this window. An exit handled later finds it registered.
    if (!(*browser)->is_open()) return fail("the browser ended while the window opened");
    windows_.emplace(spec.label, *window);
  }
  if (!spec.url.empty()) {
    // An application window leaves its start page as a link in it would:
    // the page comes in the frame that is already there, where a typed
    // address would first have the renderer make a new one.
    const auto arrival = spec.app_window ? PageSession::Arrival::kFollowed : PageSession::Arrival::kTyped;
    if (auto navigated = (*window)->page->navigate(spec.url, options_.navigate_wait, arrival); !navigated) {
      // The window never opened as far as the caller knows: no event.
      {
        MutexLock lock(mutex_);
        // The label may have been closed and given to another window during the navigation, so
        // only an entry that is still this very window is erased.
        if (auto found = windows_.find(spec.label); found != windows_.end() && found->second == *window)
          windows_.erase(found);
      }
      (void)(*browser)->close_target((*window)->page->target_id());
      return fail("cannot open " + spec.url + ": " + navigated.error());
    }
  }
  return {};
}

// Gives the folder's open browser or starts one. An application or named window that meets a
// running browser leaves startup_target empty, and open_window() then creates an ordinary target
// for it.
Result<std::shared_ptr<Browser>> ChromiumShell::browser_for(const WindowOptions& spec, std::string& startup_target) {
  auto key = profile_key(spec.profile_dir);
  std::shared_ptr<Profile> profile;
  {
    MutexLock lock(mutex_);
    auto& slot = profiles_[key];
    if (!slot) slot = std::make_shared<Profile>();
    profile = slot;
  }
  // A second caller for the same folder waits here and then finds the first one's browser below;
  // callers for other folders take other mutexes.
  std::lock_guard launching(profile->launch_mutex);
  std::uint64_t generation = 0;
  {
    MutexLock lock(mutex_);
    // The browser is reused as it runs: the switches and the debugging port asked for in spec
    // count only for the window that starts it.
    if (profile->browser && profile->browser->is_open()) return profile->browser;
    // Drawn before the launch because the callbacks carry it, and they can fire before the browser
    // is registered.
    generation = next_generation_++;
  }
  // The values are matched to the fields of BrowserLaunch by position, so a change of order there
  // must be followed here. The folder passed is the key itself.
  BrowserLaunch launch{options_.chromium_path, key, options_.headless, spec.browser_switches, spec.debugging_port,
                       options_.browser_log};
  if (spec.app_window) std::ranges::copy(app_window_switches(spec), std::back_inserter(launch.extra_switches));
  else std::ranges::copy(options_.account_browser_switches, std::back_inserter(launch.extra_switches));
  if (names_its_frame(spec)) std::ranges::copy(named_window_switches(spec), std::back_inserter(launch.extra_switches));
  // Started from the launcher thread, which lives as long as the shell: a
  // browser is killed when the thread that started it ends.
  auto process = LUMORA_TRY(launcher_.run([&] { return BrowserProcess::launch(launch); }));
  BrowserCallbacks callbacks;
  // The callbacks hold the Lifeline and copies of key and generation, not the shell, as the
  // browser may still call them after the shell has gone.
  callbacks.target_gone = [lifeline = lifeline_, key, generation](const std::string& target_id) {
    std::lock_guard lock(lifeline->mutex);
    if (lifeline->shell) lifeline->shell->on_target_gone(key, generation, target_id);
  };
  callbacks.exited = [lifeline = lifeline_, key, generation](const std::string& reason) {
    std::lock_guard lock(lifeline->mutex);
    if (lifeline->shell) lifeline->shell->on_browser_exited(key, generation, reason);
  };
  auto browser = Browser::open(std::move(process), key, options_.headless, std::move(callbacks),
                               options_.start_timeout, options_.call_timeout);
  if (!browser) return fail("cannot start the browser for " + key.string() + ": " + browser.error());
  if (spec.app_window || names_its_frame(spec)) {
    auto target = (*browser)->startup_target(options_.start_timeout);
    // The profile has not been given this browser yet, so after a failure the next create() starts
    // afresh.
    if (!target) {
      (*browser)->shutdown(std::chrono::milliseconds(0));
      return fail("cannot start the browser for " + key.string() + ": " + target.error());
    }
    startup_target = std::move(*target);
  }
  MutexLock lock(mutex_);
  // Registered only once it is ready. An exit before this point matches no profile entry and is
  // ignored; create() notices it through is_open().
  profile->browser = *browser;
  profile->generation = generation;
  profile->debugging_port = spec.debugging_port;
  return *browser;
}

Result<std::shared_ptr<ChromiumShell::Window>> ChromiumShell::open_window(const WindowOptions& spec,
                                                                          const std::shared_ptr<Browser>& browser,
                                                                          const std::string& startup_target) {
  // One flag shared by the page session and the placement, so both see the same visibility.
  auto shown = std::make_shared<std::atomic<bool>>(spec.visible);
  // The application window is already there: the shell takes it over.
  std::string target = startup_target;
  if (target.empty()) target = LUMORA_TRY(browser->create_target(NewTarget{spec.width, spec.height, spec.visible}));
  PageHooks hooks{.navigation_handler = spec.navigation_handler,
                  .return_from_refused_pages = spec.return_from_refused_pages,
                  .popup_handler = spec.popup_handler,
                  .request_routes = spec.request_routes,
                  .new_document_scripts = spec.new_document_scripts,
                  .first_document_script = spec.first_document_script,
                  .bindings = spec.bindings,
                  .dismiss_all_dialogs = browser->headless(),
                  .request_thread = spec.request_routes.empty() ? nullptr : &requests_thread_};
  auto page = PageSession::attach(browser->connection(), target, std::move(hooks), shown, options_.call_timeout);
  // The target exists by now, so this and the later failures close it; otherwise a page would stay
  // open that no label reaches.
  if (!page) {
    (void)browser->close_target(target);
    return fail(page.error());
  }
  auto window = std::make_shared<Window>();
  window->label = spec.label;
  window->title = spec.title;
  window->browser = browser;
  window->page = *page;
  window->placement = std::make_shared<WindowPlacement>(browser->connection(), target, (*page)->session_id(), shown,
                                                        options_.call_timeout);
  // A window the browser opened by itself has its size from the command
  // line, which a profile's saved placement may override. A window that
  // cannot be placed is still a working window where the browser put it.
  // It is placed while its hooks go in: both wait for the page's renderer,
  // and both are done before the first navigation.
  {
    // The thread uses window and spec by reference. It is joined at the end of this block at the
    // latest, before either can go.
    std::jthread placing;
    if (!startup_target.empty() || (spec.visible && spec.centred)) {
      placing = std::jthread(
          [&] { (void)window->placement->settle(spec.width, spec.height, spec.centred); });
    }
    if (auto installed = (*page)->install_hooks(); !installed) {
      // Placing must be over before the target it works on is closed.
      if (placing.joinable()) placing.join();
      (void)browser->close_target(target);
      return fail(installed.error());
    }
  }
  if (spec.min_width > 0 || spec.min_height > 0) {
    window->placement->keep_minimum_size(spec.min_width, spec.min_height,
                                         [lifeline = lifeline_](std::function<void()> check) {
                                           // The check is posted through the Lifeline because the
                                           // placement may ask for it after the shell has gone; it
                                           // is then dropped.
                                           std::lock_guard lock(lifeline->mutex);
                                           if (lifeline->shell) lifeline->shell->windows_thread_.post(std::move(check));
                                         });
  }
  {
    MutexLock lock(mutex_);
    for (const auto& [key, profile] : profiles_) {
      // Looked up by the browser's identity, as this function is not told the number.
      if (profile->browser == browser) window->generation = profile->generation;
    }
  }
  return window;
}

// The returned pointer keeps the window alive after the lock is released, so callers use it
// without mutex_; it may have been closed by then.
Result<std::shared_ptr<ChromiumShell::Window>> ChromiumShell::find(std::string_view label) const {
  MutexLock lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail(no_window(label));
  return found->second;
}

// A label that create() has only reserved does not count yet.
bool ChromiumShell::contains(std::string_view label) const {
  MutexLock lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::vector<std::string> ChromiumShell::labels() const {
  MutexLock lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

Result<std::string> ChromiumShell::current_url(std::string_view label) {
  auto window = LUMORA_TRY(find(label));
  return window->page->current_url();
}

Status ChromiumShell::navigate(std::string_view label, std::string_view url) {
  auto window = LUMORA_TRY(find(label));
  return window->page->navigate(url, options_.navigate_wait);
}

// In this and the following calls an unknown label returns the error of find(), and the placement
// does its work outside mutex_.
Status ChromiumShell::show(std::string_view label) { return LUMORA_TRY(find(label))->placement->show(); }
Status ChromiumShell::hide(std::string_view label) { return LUMORA_TRY(find(label))->placement->hide(); }
Status ChromiumShell::unminimise(std::string_view label) { return LUMORA_TRY(find(label))->placement->unminimise(); }
Status ChromiumShell::minimise(std::string_view label) { return LUMORA_TRY(find(label))->placement->minimise(); }
Status ChromiumShell::maximise(std::string_view label) { return LUMORA_TRY(find(label))->placement->maximise(); }
Status ChromiumShell::restore(std::string_view label) { return LUMORA_TRY(find(label))->placement->restore(); }
Status ChromiumShell::centre(std::string_view label) { return LUMORA_TRY(find(label))->placement->centre(); }
Status ChromiumShell::focus(std::string_view label) { return LUMORA_TRY(find(label))->placement->focus(); }

Result<WindowState> ChromiumShell::window_state(std::string_view label) {
  auto window = LUMORA_TRY(find(label));
  auto bounds = LUMORA_TRY(window->placement->current());
  return state_named(bounds.state);
}

// False for an unknown label too, so it cannot tell a hidden window from a closed one.
bool ChromiumShell::is_visible(std::string_view label) const {
  auto window = find(label);
  return window && (*window)->placement->shown();
}

Status ChromiumShell::close(std::string_view label) {
  std::shared_ptr<Window> window;
  {
    MutexLock lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return fail(no_window(label));
    window = std::move(found->second);
    // Removed before its target is closed, so the target-gone report that may follow finds nothing
    // and the owner gets one event, kClosed.
    windows_.erase(found);
  }
  Status closed;
  // With the browser already ended there is nothing to close and the result stays a success. The
  // event below is sent even when closing the target fails.
  if (window->browser->is_open()) closed = window->browser->close_target(window->page->target_id());
  events_thread_.post([this, window = std::move(window)] {
    if (events_.window_closed) events_.window_closed(window->label, WindowCloseReason::kClosed);
  });
  return closed;
}

EvaluateResult ChromiumShell::evaluate(std::string_view label, std::string_view script,
                                       std::chrono::seconds timeout) {
  auto window = find(label);
  // Has its own error kind, so the caller can tell that the script did not run at all.
  if (!window) return std::unexpected(EvaluateError{EvaluateErrorKind::kNotStarted, window.error()});
  // A timeout below one second, zero included, is raised to one second.
  return (*window)->page->evaluate(script, std::max(timeout, std::chrono::seconds(1)));
}

Status ChromiumShell::add_script_on_new_document(std::string_view label, std::string source) {
  return LUMORA_TRY(find(label))->page->add_script_on_new_document(std::move(source));
}

Status ChromiumShell::add_binding(std::string_view label, Binding binding) {
  return LUMORA_TRY(find(label))->page->add_binding(std::move(binding));
}

std::optional<ExecutionContext> ChromiumShell::context(std::string_view label, std::int64_t context_id) const {
  auto window = find(label);
  if (!window) return std::nullopt;
  return (*window)->page->context(context_id);
}

Result<DebuggingAddress> ChromiumShell::debugging_address(const std::filesystem::path& profile_dir) {
  auto key = profile_key(profile_dir);
  {
    MutexLock lock(mutex_);
    auto found = profiles_.find(key);
    if (found == profiles_.end() || !found->second->browser) return fail("no browser runs for " + key.string());
    // Without a port the browser writes no DevToolsActivePort file, and the read below would wait
    // its full time for nothing.
    if (!found->second->debugging_port)
      return fail("the browser for " + key.string() + " was started without a debugging port");
  }
  // Outside mutex_, as it may wait up to ten seconds for the file.
  return read_devtools_active_port(key, std::chrono::milliseconds(10'000));
}

Status ChromiumShell::close_profile(const std::filesystem::path& profile_dir) {
  auto key = profile_key(profile_dir);
  std::shared_ptr<Browser> browser;
  {
    MutexLock lock(mutex_);
    auto found = profiles_.find(key);
    // No browser for the folder counts as success, so closing twice does no harm.
    if (found == profiles_.end() || !found->second->browser) return {};
    // Once the profile's pointer is empty, on_browser_exited() ignores this browser's exit, so a
    // wanted shutdown is not reported as browser_exited.
    browser = std::move(found->second->browser);
  }
  // Comes before the shutdown, so targets that vanish during it match no window and each window is
  // reported once, as kClosed.
  auto windows = forget_windows(browser.get());
  browser->shutdown();
  events_thread_.post([this, windows = std::move(windows)] {
    if (!events_.window_closed) return;
    for (const auto& window : windows) events_.window_closed(window->label, WindowCloseReason::kClosed);
  });
  return {};
}

// Takes the browser's windows out of windows_ and hands them over, leaving the events to the
// caller. The pointer is only compared, not followed.
std::vector<std::shared_ptr<ChromiumShell::Window>> ChromiumShell::forget_windows(const Browser* browser) {
  std::vector<std::shared_ptr<Window>> forgotten;
  MutexLock lock(mutex_);
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (it->second->browser.get() == browser) {
      forgotten.push_back(std::move(it->second));
      // erase() gives the next position, so only the other branch advances.
      it = windows_.erase(it);
    } else {
      ++it;
    }
  }
  return forgotten;
}

// The folder is not needed: generations are numbered across the whole shell, so the number and the
// target id settle which window is meant.
void ChromiumShell::on_target_gone(const std::filesystem::path&, std::uint64_t generation,
                                   const std::string& target_id) {
  std::shared_ptr<Window> gone;
  {
    MutexLock lock(mutex_);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (it->second->generation == generation && it->second->page->target_id() == target_id) {
        gone = std::move(it->second);
        windows_.erase(it);
        break;
      }
    }
  }
  if (!gone) return;  // closed by close(), or not registered yet
  // This runs with the Lifeline's mutex held. Calling the owner from here would let a slow handler
  // block other callbacks and the destructor.
  events_thread_.post([this, gone = std::move(gone)] {
    if (events_.window_closed) events_.window_closed(gone->label, WindowCloseReason::kTargetGone);
  });
}

void ChromiumShell::on_browser_exited(const std::filesystem::path& profile, std::uint64_t generation,
                                      const std::string& reason) {
  std::shared_ptr<Browser> browser;
  {
    MutexLock lock(mutex_);
    auto found = profiles_.find(profile);
    // Nothing to do for a browser that was not registered, has been replaced by a newer one, or
    // was already taken out by close_profile() or the destructor.
    if (found == profiles_.end() || found->second->generation != generation || !found->second->browser) return;
    browser = std::move(found->second->browser);
  }
  auto windows = forget_windows(browser.get());
  // The dead browser is reaped and released on the events thread, never on
  // its own connection's thread, which is the one running this.
  events_thread_.post([this, browser = std::move(browser), windows = std::move(windows), profile, reason] {
    // No grace period, since the process has already ended.
    browser->shutdown(std::chrono::milliseconds(0));
    if (events_.window_closed) {
      // The windows are reported before the browser, so by the time of browser_exited the owner
      // has heard of each window that went with it.
      for (const auto& window : windows) events_.window_closed(window->label, WindowCloseReason::kBrowserExited);
    }
    if (events_.browser_exited) events_.browser_exited(profile, reason);
  });
}

}  // namespace lumora::shell
