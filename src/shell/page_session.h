// One page (a DevTools target) attached through a flattened session of its
// browser's connection: script evaluation, navigation, the current address,
// and the page hooks (navigation policy with the return from refused pages,
// the closing of the windows the page opens, request interception, scripts
// on new documents, bindings, execution-context tracking, dismissal of
// JavaScript dialogs while the window is hidden).
//
// Thread-safety: every member may be called from any thread except the
// connection's event thread (where the hooks run). The hooks run one at a
// time on that thread; the request routes' answers, when the hooks name a
// thread for them, run on that thread instead, in the order the requests
// came, so that an answer with a large body (the front end's script) never
// holds up the events behind it (a binding's call).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/connection.h"
#include "common/json/value.h"
#include "common/mutex.h"
#include "common/result.h"
#include "shell/page_hooks.h"
#include "shell/task_thread.h"
#include "shell/window_shell.h"

namespace lumora::shell {

struct PageHooks {
  NavigationHandler navigation_handler;
  // See WindowOptions.
  bool return_from_refused_pages = false;
  PopupHandler popup_handler;
  std::vector<RequestRoute> request_routes;
  std::vector<std::string> new_document_scripts;
  // A script for the main frame's next document only, asked for as the
  // hooks go in (an empty text: none); it runs before the scripts above and
  // is taken away once the main frame has committed a document.
  std::function<std::string()> first_document_script;
  std::vector<Binding> bindings;
  // Dismiss every dialog, shown window or not (no one could answer it).
  bool dismiss_all_dialogs = false;
  // Where the request routes are answered (the event thread when none);
  // it outlives the session.
  TaskThread* request_thread = nullptr;
};

class PageSession : public std::enable_shared_from_this<PageSession> {
 public:
  // Attaches to the target; `shown` is the window's shown state, shared
  // with its placement. The hooks take effect with install_hooks().
  static Result<std::shared_ptr<PageSession>> attach(std::shared_ptr<cdp::Connection> connection,
                                                     std::string target_id, PageHooks hooks,
                                                     std::shared_ptr<std::atomic<bool>> shown,
                                                     std::chrono::milliseconds call_timeout);
  // Puts the hooks in place; once, before the first navigation, while the
  // target still shows its start page. Other commands for the page may go
  // meanwhile (the window's placement).
  Status install_hooks();
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_id_; }

  // How a navigation comes to its address. kTyped is an address given to
  // the window, which the browser opens in a new browsing context group,
  // with a frame (and, across sites, a renderer) of its own. kFollowed goes
  // on in the current group and frame, as a link in the page would: for an
  // application window leaving its own start page, whose frame and
  // renderer are of no use to anyone else.
  enum class Arrival { kTyped, kFollowed };

  // Requests the navigation and waits at most `wait` for the browser to take
  // it up; a navigation still under way after that, or one refused by the
  // navigation handler, counts as requested.
  Status navigate(std::string_view url, std::chrono::milliseconds wait, Arrival arrival = Arrival::kTyped);
  Result<std::string> current_url();
  // See WindowShell::evaluate. A wait ends early when the page's session
  // is detached (the page closed, or the browser went away).
  EvaluateResult evaluate(std::string_view script, std::chrono::milliseconds timeout);

  Status add_script_on_new_document(std::string source);
  Status add_binding(Binding binding);
  std::optional<ExecutionContext> context(std::int64_t id) const;

 private:
  PageSession(std::shared_ptr<cdp::Connection> connection, std::string target_id, std::string session_id,
              PageHooks hooks, std::shared_ptr<std::atomic<bool>> shown, std::chrono::milliseconds call_timeout);

  void subscribe_events();
  void on_request_paused(const json::Value& params);
  void answer_request(const std::string& request_id, const RequestDecision& decision);
  // Sends `decision` for the paused request; callable from any thread.
  static void send_request_answer(const std::shared_ptr<cdp::Connection>& connection, const std::string& session_id,
                                  std::weak_ptr<PageSession> self, const std::string& request_id,
                                  const RequestDecision& decision);
  void on_dialog(const json::Value& params);
  void on_main_frame_committed(const json::Value& params);
  void on_frame_navigated(const json::Value& params);
  void on_window_open(const json::Value& params);
  void on_target_created(const json::Value& params);
  void on_context_created(const json::Value& params);
  void on_context_destroyed(const json::Value& params);
  void on_contexts_cleared();
  void on_binding_called(const json::Value& params);
  void on_detached(const json::Value& params);

  // One evaluation waiting for its answer.
  struct PendingEvaluation {
    Mutex mutex;
    CondVar settled;
    std::optional<Result<json::Value>> answer GUARDED_BY(mutex);
    bool gone GUARDED_BY(mutex) = false;
  };

  std::shared_ptr<cdp::Connection> connection_;
  const std::string target_id_;
  const std::string session_id_;
  const std::chrono::milliseconds call_timeout_;
  std::shared_ptr<std::atomic<bool>> shown_;
  const NavigationHandler navigation_handler_;
  const bool return_from_refused_pages_;
  const PopupHandler popup_handler_;
  const std::vector<RequestRoute> request_routes_;
  TaskThread* const request_thread_;
  const bool dismiss_all_dialogs_;

  mutable Mutex mutex_;
  std::map<std::string, BindingHandler, std::less<>> bindings_ GUARDED_BY(mutex_);
  std::map<std::int64_t, ExecutionContext> contexts_ GUARDED_BY(mutex_);
  std::vector<std::string> pending_scripts_ GUARDED_BY(mutex_);  // new-document scripts until install()
  const bool has_first_document_script_;
  std::function<std::string()> first_document_script_ GUARDED_BY(mutex_);  // until install()
  // The first-document script's identifier until the main frame commits.
  std::string first_document_script_id_ GUARDED_BY(mutex_);
  std::vector<cdp::SubscriptionId> subscriptions_;
  // The main frame's last committed address that the navigation handler
  // allows, and whether a return to it is under way (event thread only).
  std::string last_allowed_url_;
  bool returning_ = false;

  Mutex evaluations_mutex_;
  std::vector<std::shared_ptr<PendingEvaluation>> evaluations_ GUARDED_BY(evaluations_mutex_);
  bool detached_ GUARDED_BY(evaluations_mutex_) = false;
};

}  // namespace lumora::shell
