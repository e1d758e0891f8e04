#include "shell/page_session.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "common/base64.h"
#include "common/json/member.h"
#include "common/json/writer.h"

namespace lumora::shell {
namespace {

using json::Value;

void report(std::string_view what) {
  std::fprintf(stderr, "lumora: %.*s\n", static_cast<int>(what.size()), what.data());
}

// Runs a caller's hook; an exception is reported and treated as `fallback`.
template <class F, class T>
auto guarded(F&& hook, T fallback) -> T {
  try {
    return hook();
  } catch (const std::exception& error) {
    report(std::string("a page hook failed: ") + error.what());
  } catch (...) {
    report("a page hook failed");
  }
  return fallback;
}

}  // namespace

Result<std::shared_ptr<PageSession>> PageSession::attach(std::shared_ptr<cdp::Connection> connection,
                                                         std::string target_id, PageHooks hooks,
                                                         std::shared_ptr<std::atomic<bool>> shown,
                                                         std::chrono::milliseconds call_timeout) {
  auto attached = LUMORA_TRY(connection->call("Target.attachToTarget",
                                              Value::object({{"targetId", target_id}, {"flatten", true}}), {},
                                              call_timeout));
  std::string session_id = json::string_member(attached, "sessionId").value_or("");
  if (session_id.empty()) return fail("Target.attachToTarget gave no session");
  std::shared_ptr<PageSession> page(new PageSession(std::move(connection), std::move(target_id),
                                                    std::move(session_id), std::move(hooks), std::move(shown),
                                                    call_timeout));
  page->subscribe_events();
  return page;
}

PageSession::PageSession(std::shared_ptr<cdp::Connection> connection, std::string target_id, std::string session_id,
                         PageHooks hooks, std::shared_ptr<std::atomic<bool>> shown,
                         std::chrono::milliseconds call_timeout)
    : connection_(std::move(connection)),
      target_id_(std::move(target_id)),
      session_id_(std::move(session_id)),
      call_timeout_(call_timeout),
      shown_(std::move(shown)),
      navigation_handler_(std::move(hooks.navigation_handler)),
      return_from_refused_pages_(hooks.return_from_refused_pages && navigation_handler_),
      popup_handler_(std::move(hooks.popup_handler)),
      request_routes_(std::move(hooks.request_routes)),
      request_thread_(hooks.request_thread),
      dismiss_all_dialogs_(hooks.dismiss_all_dialogs),
      pending_scripts_(std::move(hooks.new_document_scripts)),
      has_first_document_script_(static_cast<bool>(hooks.first_document_script)),
      first_document_script_(std::move(hooks.first_document_script)) {
  for (auto& binding : hooks.bindings) bindings_.insert_or_assign(std::move(binding.name), std::move(binding.handler));
}

PageSession::~PageSession() {
  for (auto id : subscriptions_) connection_->unsubscribe(id);
}

void PageSession::subscribe_events() {
  std::weak_ptr<PageSession> self = weak_from_this();
  auto on = [&](const char* method, void (PageSession::*member)(const Value&)) {
    subscriptions_.push_back(connection_->subscribe(method, session_id_, [self, member](const cdp::Event& event) {
      if (auto page = self.lock()) ((*page).*member)(event.params);
    }));
  };
  on("Runtime.executionContextCreated", &PageSession::on_context_created);
  on("Runtime.executionContextDestroyed", &PageSession::on_context_destroyed);
  subscriptions_.push_back(
      connection_->subscribe("Runtime.executionContextsCleared", session_id_, [self](const cdp::Event&) {
        if (auto page = self.lock()) page->on_contexts_cleared();
      }));
  on("Runtime.bindingCalled", &PageSession::on_binding_called);
  on("Fetch.requestPaused", &PageSession::on_request_paused);
  on("Page.javascriptDialogOpening", &PageSession::on_dialog);
  if (return_from_refused_pages_) on("Page.frameNavigated", &PageSession::on_frame_navigated);
  if (has_first_document_script_) on("Page.frameNavigated", &PageSession::on_main_frame_committed);
  if (popup_handler_) {
    on("Page.windowOpen", &PageSession::on_window_open);
    // The browser announces new targets on its own session, not the page's.
    subscriptions_.push_back(
        connection_->subscribe("Target.targetCreated", std::string(), [self](const cdp::Event& event) {
          if (auto page = self.lock()) page->on_target_created(event.params);
        }));
  }
  // A detached session's evaluations get no answer: they end at once.
  subscriptions_.push_back(
      connection_->subscribe("Target.detachedFromTarget", std::string(), [self](const cdp::Event& event) {
        if (auto page = self.lock()) page->on_detached(event.params);
      }));
}

// Everything here is in place before the first document loads: the target
// sits on its start page until the caller navigates. The commands go out
// together and are answered together once the page's renderer runs; the
// browser takes them in the order sent, so a script or binding is in place
// before the page's own scripts whatever the answers' timing.
Status PageSession::install_hooks() {
  std::vector<cdp::Command> commands;
  auto add = [&](std::string method, Value params, std::string session) {
    commands.push_back(cdp::Command{std::move(method), std::move(params), std::move(session)});
  };
  add("Page.enable", {}, session_id_);
  add("Runtime.enable", {}, session_id_);
  // Windows the page opens are found by their opener as they appear.
  if (popup_handler_) add("Target.setDiscoverTargets", Value::object({{"discover", true}}), {});
  Value patterns = Value::array();
  if (navigation_handler_)
    patterns.push_back(Value::object({{"urlPattern", "*"}, {"resourceType", "Document"}}));
  for (const auto& route : request_routes_) {
    Value pattern = Value::object({{"urlPattern", route.url_pattern}});
    if (!route.resource_type.empty()) pattern["resourceType"] = route.resource_type;
    patterns.push_back(std::move(pattern));
  }
  if (patterns.size() > 0) add("Fetch.enable", Value::object({{"patterns", std::move(patterns)}}), session_id_);
  std::vector<std::string> scripts;
  std::vector<std::string> names;
  std::function<std::string()> first_script;
  {
    MutexLock lock(mutex_);
    scripts.swap(pending_scripts_);
    first_script.swap(first_document_script_);
    for (const auto& [name, handler] : bindings_) names.push_back(name);
  }
  std::optional<std::size_t> first_script_at;
  if (first_script) {
    if (auto source = first_script(); !source.empty()) {
      first_script_at = commands.size();
      add("Page.addScriptToEvaluateOnNewDocument", Value::object({{"source", std::move(source)}}), session_id_);
    }
  }
  for (auto& source : scripts)
    add("Page.addScriptToEvaluateOnNewDocument", Value::object({{"source", std::move(source)}}), session_id_);
  for (const auto& name : names) add("Runtime.addBinding", Value::object({{"name", name}}), session_id_);
  auto outcomes = connection_->call_all(std::move(commands), call_timeout_);
  for (const auto& outcome : outcomes) {
    if (!outcome) return fail(outcome.error());
  }
  if (first_script_at) {
    MutexLock lock(mutex_);
    first_document_script_id_ = json::string_member(*outcomes[*first_script_at], "identifier").value_or("");
  }
  return {};
}

// The first-document script has run once the main frame commits a document
// other than the page a window starts on (the application window's titled
// start page, a new window's blank one), which may still be committing as
// the hooks go in.
void PageSession::on_main_frame_committed(const Value& params) {
  const auto* frame = params.find("frame");
  if (frame == nullptr || frame->find("parentId") != nullptr) return;
  const std::string url = json::string_member(*frame, "url").value_or("");
  if (url.starts_with("data:") || url == "about:blank") return;
  std::string identifier;
  {
    MutexLock lock(mutex_);
    identifier.swap(first_document_script_id_);
  }
  if (!identifier.empty())
    connection_->post("Page.removeScriptToEvaluateOnNewDocument", Value::object({{"identifier", identifier}}),
                      session_id_);
}

Status PageSession::navigate(std::string_view url, std::chrono::milliseconds wait, Arrival arrival) {
  Value params = Value::object({{"url", url}});
  if (arrival == Arrival::kFollowed) params["transitionType"] = "link";
  auto answer = connection_->call("Page.navigate", std::move(params), session_id_, wait);
  if (answer) return {};
  // Only a refusal of the command itself (an invalid address, a closed
  // page) is an error; a navigation that is slow, refused by the handler or
  // ends on an error page was still requested.
  if (answer.error().starts_with("Page.navigate timed out")) return {};
  return fail(answer.error());
}

Result<std::string> PageSession::current_url() {
  auto info = LUMORA_TRY(connection_->call("Target.getTargetInfo", Value::object({{"targetId", target_id_}}), {},
                                           call_timeout_));
  const auto* target = info.find("targetInfo");
  if (target == nullptr || !target->is_object()) return fail("Target.getTargetInfo gave no target");
  return json::string_member(*target, "url").value_or("");
}

namespace {

EvaluateResult evaluate_error(EvaluateErrorKind kind, std::string text) {
  return std::unexpected(EvaluateError{kind, std::move(text)});
}

std::string timed_out_text(std::chrono::milliseconds timeout) {
  return "the page script gave no answer within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s";
}

// The thrown value's description ("Error: boom\n    at …"), or the
// protocol's summary when there is none.
std::string thrown_text(const Value& details) {
  if (const auto* exception = details.find("exception")) {
    if (auto description = json::string_member(*exception, "description").value_or(""); !description.empty()) {
      return description;
    }
    if (const auto* value = exception->find("value"); value && value->is_string()) return value->as_string();
  }
  return json::string_member(details, "text").value_or("");
}

}  // namespace

EvaluateResult PageSession::evaluate(std::string_view script, std::chrono::milliseconds timeout) {
  auto pending = std::make_shared<PendingEvaluation>();
  {
    MutexLock lock(evaluations_mutex_);
    if (detached_) return evaluate_error(EvaluateErrorKind::kNotStarted, "the page is closed");
    evaluations_.push_back(pending);
  }
  struct Unregister {
    PageSession* page;
    const PendingEvaluation* pending;
    ~Unregister() {
      MutexLock lock(page->evaluations_mutex_);
      std::erase_if(page->evaluations_, [&](const auto& entry) { return entry.get() == pending; });
    }
  } unregister{this, pending.get()};
  // A link that is already closed sends nothing; one that closes from here
  // on may have carried the script, and counts as the page going away.
  if (!connection_->is_open())
    return evaluate_error(EvaluateErrorKind::kNotStarted,
                          "DevTools connection closed: " + connection_->closed_reason());

  connection_->post(
      "Runtime.evaluate",
      Value::object({{"expression", script}, {"returnByValue", true}, {"awaitPromise", false}}), session_id_,
      [pending](Result<Value> answer) {
        MutexLock lock(pending->mutex);
        pending->answer = std::move(answer);
        pending->settled.notify_all();
      },
      timeout);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(pending->mutex);
  while (!pending->answer && !pending->gone) {
    if (!pending->settled.wait_until(pending->mutex, deadline)) break;
  }
  if (!pending->answer) {
    if (pending->gone) return evaluate_error(EvaluateErrorKind::kPageGone, "the page closed while its script ran");
    return evaluate_error(EvaluateErrorKind::kTimedOut, timed_out_text(timeout));
  }
  auto& answer = *pending->answer;
  if (!answer) {
    const std::string& error = answer.error();
    if (error.starts_with("Runtime.evaluate timed out"))
      return evaluate_error(EvaluateErrorKind::kTimedOut, timed_out_text(timeout));
    // The browser refuses a command for a session it no longer has before
    // handing it to any page.
    if (error.find("Session with given id not found") != std::string::npos)
      return evaluate_error(EvaluateErrorKind::kNotStarted, error);
    // Anything else (the document navigated away, the target closed, the
    // link ended) came after the script was sent.
    return evaluate_error(EvaluateErrorKind::kPageGone, error);
  }
  if (const auto* details = answer->find("exceptionDetails"))
    return evaluate_error(EvaluateErrorKind::kThrew, "the page script threw: " + thrown_text(*details));
  // Undefined comes back without a value, as does a value that cannot be
  // copied out of the page: both give null.
  const auto* result = answer->find("result");
  if (result == nullptr) return Value();
  if (const auto* value = result->find("value")) return *value;
  return Value();
}

void PageSession::on_detached(const Value& params) {
  if (json::string_member(params, "sessionId").value_or("") != session_id_) return;
  MutexLock lock(evaluations_mutex_);
  detached_ = true;
  for (const auto& pending : evaluations_) {
    MutexLock pending_lock(pending->mutex);
    pending->gone = true;
    pending->settled.notify_all();
  }
}

Status PageSession::add_script_on_new_document(std::string source) {
  LUMORA_TRY(connection_->call("Page.addScriptToEvaluateOnNewDocument", Value::object({{"source", std::move(source)}}),
                               session_id_, call_timeout_));
  return {};
}

Status PageSession::add_binding(Binding binding) {
  if (binding.name.empty()) return fail("a binding needs a name");
  {
    MutexLock lock(mutex_);
    bindings_.insert_or_assign(binding.name, std::move(binding.handler));
  }
  LUMORA_TRY(connection_->call("Runtime.addBinding", Value::object({{"name", binding.name}}), session_id_,
                               call_timeout_));
  return {};
}

std::optional<ExecutionContext> PageSession::context(std::int64_t id) const {
  MutexLock lock(mutex_);
  if (auto found = contexts_.find(id); found != contexts_.end()) return found->second;
  return std::nullopt;
}

void PageSession::on_request_paused(const Value& params) {
  InterceptedRequest request;
  request.request_id = json::string_member(params, "requestId").value_or("");
  request.resource_type = json::string_member(params, "resourceType").value_or("");
  request.frame_id = json::string_member(params, "frameId").value_or("");
  if (const auto* details = params.find("request"); details && details->is_object()) {
    request.url =
        json::string_member(*details, "url").value_or("") + json::string_member(*details, "urlFragment").value_or("");
    request.method = json::string_member(*details, "method").value_or("");
    if (const auto* headers = details->find("headers"); headers && headers->is_object()) {
      for (const auto& [name, value] : headers->as_object())
        request.headers.emplace_back(name, value.is_string() ? value.as_string() : json::to_text(value));
    }
  }
  request.main_frame = request.frame_id == target_id_;
  if (request.request_id.empty()) return;

  if (navigation_handler_ && request.main_frame && request.resource_type == "Document") {
    bool allowed = guarded([&] { return navigation_handler_(request.url); }, false);
    if (!allowed) {
      // An aborted navigation leaves the current document in place, where
      // any other error reason would replace it with an error page.
      answer_request(request.request_id, FailRequest{"Aborted"});
      return;
    }
  }
  for (const auto& route : request_routes_) {
    if (!route.resource_type.empty() && route.resource_type != request.resource_type) continue;
    if (!url_pattern_matches(route.url_pattern, request.url)) continue;
    if (request_thread_ == nullptr) {
      answer_request(request.request_id,
                     guarded([&] { return route.handler(request); }, RequestDecision(FailRequest{"Failed"})));
      return;
    }
    // The task holds no reference to the session, so the session never
    // ends on that thread.
    request_thread_->post([connection = connection_, session_id = session_id_, self = weak_from_this(),
                           handler = route.handler, request = std::move(request)] {
      send_request_answer(connection, session_id, self, request.request_id,
                          guarded([&] { return handler(request); }, RequestDecision(FailRequest{"Failed"})));
    });
    return;
  }
  answer_request(request.request_id, Continue{});
}

void PageSession::answer_request(const std::string& request_id, const RequestDecision& decision) {
  send_request_answer(connection_, session_id_, weak_from_this(), request_id, decision);
}

void PageSession::send_request_answer(const std::shared_ptr<cdp::Connection>& connection,
                                      const std::string& session_id, std::weak_ptr<PageSession> self,
                                      const std::string& request_id, const RequestDecision& decision) {
  std::string method;
  Value params = Value::object({{"requestId", request_id}});
  if (const auto* response = std::get_if<Fulfil>(&decision)) {
    method = "Fetch.fulfillRequest";
    params["responseCode"] = response->status;
    Value headers = Value::array();
    for (const auto& [name, value] : response->headers)
      headers.push_back(Value::object({{"name", name}, {"value", value}}));
    params["responseHeaders"] = std::move(headers);
    params["body"] = base64_encode(response->body);
  } else if (const auto* refusal = std::get_if<FailRequest>(&decision)) {
    method = "Fetch.failRequest";
    params["errorReason"] = refusal->reason;
  } else {
    method = "Fetch.continueRequest";
  }
  // A request left paused would hang its page: when the answer is refused
  // (a bad header, an unknown reason) the request is failed instead.
  connection->post(method, std::move(params), session_id,
                    [self = std::move(self), request_id, method](Result<Value> outcome) {
                      if (outcome || method == "Fetch.failRequest") return;
                      report("a request answer was refused: " + outcome.error());
                      if (auto page = self.lock())
                        page->connection_->post("Fetch.failRequest",
                                                Value::object({{"requestId", request_id}, {"errorReason", "Failed"}}),
                                                page->session_id_);
                    });
}

void PageSession::on_dialog(const Value& params) {
  if (!dismiss_all_dialogs_ && shown_->load()) return;  // the user answers it
  // Leaving a page must not be held up by its beforeunload question; any
  // other dialog is dismissed (alert closed, confirm and prompt cancelled).
  bool accept = json::string_member(params, "type").value_or("") == "beforeunload";
  connection_->post("Page.handleJavaScriptDialog", Value::object({{"accept", accept}}), session_id_);
}

void PageSession::on_frame_navigated(const Value& params) {
  const auto* frame = params.find("frame");
  if (frame == nullptr || !frame->is_object() || json::string_member(*frame, "parentId")) return;
  if (json::string_member(*frame, "id").value_or("") != target_id_) return;
  const std::string url =
      json::string_member(*frame, "url").value_or("") + json::string_member(*frame, "urlFragment").value_or("");
  if (guarded([&] { return navigation_handler_(url); }, false)) {
    last_allowed_url_ = url;
    returning_ = false;
    return;
  }
  // A page that cannot come back (the allowed address itself fails to load)
  // is sent back once, not in a loop.
  if (last_allowed_url_.empty() || returning_) return;
  returning_ = true;
  report("the window showed a refused address and goes back to " + last_allowed_url_);
  connection_->post("Page.navigate", Value::object({{"url", last_allowed_url_}}), session_id_);
}

void PageSession::on_window_open(const Value& params) {
  // The browser also reports a window its popup blocker stopped: only one a
  // person asked for (a click) is handed on.
  const auto* gesture = params.find("userGesture");
  if (gesture == nullptr || gesture->bool_if() != true) return;
  const std::string url = json::string_member(params, "url").value_or("");
  guarded([&] { popup_handler_(url); return true; }, false);
}

void PageSession::on_target_created(const Value& params) {
  const auto* info = params.find("targetInfo");
  if (info == nullptr || !info->is_object()) return;
  if (json::string_member(*info, "openerId").value_or("") != target_id_) return;
  const std::string id = json::string_member(*info, "targetId").value_or("");
  if (id.empty() || id == target_id_) return;
  connection_->post("Target.closeTarget", Value::object({{"targetId", id}}), std::string());
}

void PageSession::on_context_created(const Value& params) {
  const auto* description = params.find("context");
  if (description == nullptr || !description->is_object()) return;
  ExecutionContext context;
  auto id = description->find("id");
  if (id == nullptr || !id->int_if()) return;
  context.id = *id->int_if();
  context.origin = json::string_member(*description, "origin").value_or("");
  if (const auto* aux = description->find("auxData"); aux && aux->is_object()) {
    context.frame_id = json::string_member(*aux, "frameId").value_or("");
    if (const auto* is_default = aux->find("isDefault"); is_default && is_default->bool_if())
      context.is_default = *is_default->bool_if();
  }
  context.main_frame = context.frame_id == target_id_;
  MutexLock lock(mutex_);
  contexts_.insert_or_assign(context.id, std::move(context));
}

void PageSession::on_context_destroyed(const Value& params) {
  const auto* id = params.find("executionContextId");
  if (id == nullptr || !id->int_if()) return;
  MutexLock lock(mutex_);
  contexts_.erase(*id->int_if());
}

void PageSession::on_contexts_cleared() {
  MutexLock lock(mutex_);
  contexts_.clear();
}

void PageSession::on_binding_called(const Value& params) {
  BindingCall call;
  call.name = json::string_member(params, "name").value_or("");
  call.payload = json::string_member(params, "payload").value_or("");
  if (const auto* id = params.find("executionContextId"); id && id->int_if()) call.context_id = *id->int_if();
  BindingHandler handler;
  {
    MutexLock lock(mutex_);
    auto found = bindings_.find(call.name);
    if (found == bindings_.end()) return;
    handler = found->second;
    if (auto context = contexts_.find(call.context_id); context != contexts_.end()) {
      call.origin = context->second.origin;
      call.frame_id = context->second.frame_id;
      call.main_frame = context->second.main_frame;
    }
  }
  if (handler) guarded([&] { handler(call); return true; }, false);
}

}  // namespace lumora::shell
