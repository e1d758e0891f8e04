/*
 * Runs one browser process over its DevTools pipe, from the first answer to the final kill. open()
 * wires the callbacks to the connection and returns a Browser only once the process has answered.
 * After that, targets are opened, found and closed by protocol calls that wait at most the call
 * timeout. A stop flag shared with the connection's close handler separates a requested end from
 * an unexpected one.
 */
#include "shell/browser.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "shell/window_placement.h"

namespace lumora::shell {

using json::Value;

Result<std::shared_ptr<Browser>> Browser::open(std::unique_ptr<BrowserProcess> process,
                                               std::filesystem::path profile_dir, bool headless,
                                               BrowserCallbacks callbacks, std::chrono::milliseconds start_timeout,
                                               std::chrono::milliseconds call_timeout) {
  auto transport = process->take_transport();
  if (!transport) return fail("the browser's DevTools pipe was already taken");
  std::shared_ptr<Browser> browser(new Browser(std::move(profile_dir), headless, call_timeout));
  browser->process_ = std::move(process);
  // The handler holds the flag and the callback but not the Browser, which owns this connection.
  // shutdown() raises the flag before it closes anything, so `exited` stays silent for a requested
  // end.
  browser->connection_ = std::make_shared<cdp::Connection>(
      std::move(transport), [stopping = browser->stopping_, exited = callbacks.exited](const std::string& reason) {
        if (!stopping->load() && exited) exited(reason);
      });
  if (callbacks.target_gone) {
    browser->connection_->subscribe("Target.detachedFromTarget", std::string(),
                                    [gone = callbacks.target_gone](const cdp::Event& event) {
                                      if (const auto* id = event.params.find("targetId"); id && id->is_string())
                                        gone(id->as_string());
                                    });
  }
  // The first call gets the start timeout, as the process may still be starting up.
  if (auto version = browser->connection_->call("Browser.getVersion", {}, {}, start_timeout); !version) {
    // Zero grace skips the polite Browser.close and goes on to terminate the process. The
    // destructor's own shutdown() then finds the flag set and returns.
    browser->shutdown(std::chrono::milliseconds(0));
    return fail("the browser did not answer: " + version.error());
  }
  return browser;
}

// This uses the default grace, so dropping the last reference can block for seconds.
Browser::~Browser() { shutdown(); }

Result<std::string> Browser::create_target(const NewTarget& target) {
  Value params = Value::object({{"url", "about:blank"},
                                {"newWindow", true},
                                {"background", !target.visible},
                                {"focus", target.visible},
                                {"width", std::max(target.width, 1)},
                                {"height", std::max(target.height, 1)}});
  if (!target.visible) {
    params["left"] = kOffScreen;
    params["top"] = kOffScreen;
  }
  auto created = LUMORA_TRY(connection_->call("Target.createTarget", std::move(params), {}, call_timeout_));
  const auto* id = created.find("targetId");
  if (id == nullptr || !id->is_string()) return fail("Target.createTarget gave no target");
  return id->as_string();
}

Result<std::string> Browser::startup_target(std::chrono::milliseconds wait) {
  // The browser announces its targets once discovery is on: those it has
  // before it answers, then each new one as it appears.
  struct Found {
    std::mutex mutex;
    std::condition_variable seen;
    std::string target;
  };
  // The handler shares ownership, so an event still being handled when this function returns has a
  // live object to write to.
  auto found = std::make_shared<Found>();
  // Subscribed before discovery is turned on, or the targets announced before that call's answer
  // would be missed.
  auto created = connection_->subscribe("Target.targetCreated", std::string(), [found](const cdp::Event& event) {
    const auto* info = event.params.find("targetInfo");
    if (info == nullptr || !info->is_object()) return;
    const auto* type = info->find("type");
    const auto* id = info->find("targetId");
    if (!type || type->string_if() != "page" || !id || !id->is_string()) return;
    std::lock_guard lock(found->mutex);
    // The first page wins; later ones do not replace it.
    if (found->target.empty()) found->target = id->as_string();
    found->seen.notify_all();
  });
  auto discovering = connection_->call("Target.setDiscoverTargets", Value::object({{"discover", true}}), {},
                                       call_timeout_);
  std::string target;
  if (discovering) {
    std::unique_lock lock(found->mutex);
    // The condition is tested before sleeping, so a page announced during the call above costs no
    // wait.
    found->seen.wait_for(lock, wait, [&] { return !found->target.empty(); });
    target = found->target;
  }
  // Cleanup comes before both error returns, so a failed or timed-out search leaves no
  // subscription behind.
  connection_->unsubscribe(created);
  // Discovery was only for this wait; a page that needs it turns it on again.
  connection_->post("Target.setDiscoverTargets", Value::object({{"discover", false}}), {});
  if (!discovering) return fail(discovering.error());
  if (target.empty()) return fail("the browser opened no window of its own");
  return target;
}

Status Browser::close_target(const std::string& target_id) {
  LUMORA_TRY(connection_->call("Target.closeTarget", Value::object({{"targetId", target_id}}), {}, call_timeout_));
  return {};
}

void Browser::shutdown(std::chrono::milliseconds grace) {
  // A second caller waits here until the first has finished, then returns at the flag, so the
  // browser is down for both.
  std::lock_guard lock(shutdown_mutex_);
  if (stopping_->exchange(true)) return;
  if (!connection_) return;
  // With the default grace, the request takes up to 1000 ms, the wait for the exit up to 3000 ms
  // more, and only then is the process terminated. A grace of 200 ms also limits the request to
  // 200 ms.
  if (connection_->is_open() && grace.count() > 0) {
    // The browser may close the pipe before it answers.
    (void)connection_->call("Browser.close", {}, {}, std::min(grace, std::chrono::milliseconds(1000)));
  }
  if (process_) {
    process_->wait_exit(grace);
    process_->terminate(std::chrono::milliseconds(500));
  }
  connection_->close();
}

}  // namespace lumora::shell
