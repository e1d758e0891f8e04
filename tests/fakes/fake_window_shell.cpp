/*
 * Imitates a window shell in memory: windows are records in a map, and operations change those
 * records and add a line to a journal. Most operations pass through enter, which writes the
 * journal, applies an injected failure and finds the window. Tests steer it from the side with an
 * evaluator, failures by operation name, binding calls and direct state changes, which leave no
 * journal line. One mutex guards all of it, but evaluators and binding handlers run after it is
 * released.
 */
#include "fakes/fake_window_shell.h"

namespace lumora::shell {

void FakeWindowShell::set_evaluator(Evaluator evaluator) {
  std::lock_guard lock(mutex_);
  evaluator_ = std::move(evaluator);
}

// The key is the operation name as the journal writes it, such as "show" or "close_profile". A
// failure stays in force for every later call until an empty error removes it.
void FakeWindowShell::fail_operation(const std::string& operation, std::string error) {
  std::lock_guard lock(mutex_);
  if (error.empty()) failures_.erase(operation);
  else failures_[operation] = std::move(error);
}

std::vector<std::string> FakeWindowShell::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

// Returns a copy of the current options, including scripts and bindings added after creation.
std::optional<WindowOptions> FakeWindowShell::spec(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return found->second.spec;
}

bool FakeWindowShell::call_binding(std::string_view label, const BindingCall& call) {
  // The handler is copied out under the lock and called after it, so it may call the shell again
  // or even close its own window.
  BindingHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return false;
    for (const auto& binding : found->second.spec.bindings) {
      // The loop goes on after a match, so of several bindings with one name the most recently
      // added is called.
      if (binding.name == call.name) handler = binding.handler;
    }
  }
  if (!handler) return false;
  handler(call);
  return true;
}

// Removes the window without a journal line and without regard to injected failures, unlike close.
// An unknown label is ignored.
void FakeWindowShell::drop(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto found = windows_.find(label); found != windows_.end()) windows_.erase(found);
}

// Changes the state alone; shown and before_minimised keep their values.
void FakeWindowShell::set_window_state(std::string_view label, WindowState state) {
  std::lock_guard lock(mutex_);
  if (auto found = windows_.find(label); found != windows_.end()) found->second.state = state;
}

// Called with mutex_ held.
Result<FakeWindowShell::Window*> FakeWindowShell::enter(const std::string& operation, std::string_view label,
                                                        std::string_view detail) {
  // The entry is written before any check, so refused calls show up in the journal too, for
  // example "focus main" for a window that does not exist.
  std::string entry = operation + " " + std::string(label);
  if (!detail.empty()) entry += " " + std::string(detail);
  journal_.push_back(std::move(entry));
  // An injected failure comes before the lookup, so it is reported even for an unknown label.
  if (auto failure = failures_.find(operation); failure != failures_.end()) return fail(failure->second);
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail("no window labelled " + std::string(label));
  // Points into windows_, so the caller may use it only while it holds mutex_ and the window is
  // not erased.
  return &found->second;
}

Status FakeWindowShell::create(const WindowOptions& spec) {
  std::lock_guard lock(mutex_);
  // Does the steps of enter by itself, because enter demands an existing window and here the label
  // must still be free.
  journal_.push_back("create " + spec.label + " " + spec.url);
  if (auto failure = failures_.find("create"); failure != failures_.end()) return fail(failure->second);
  if (windows_.contains(spec.label)) return fail("a window labelled " + spec.label + " is already open");
  Window window{spec, "about:blank", spec.visible};
  // A handler that refuses the address does not fail the creation: the window opens and stays at
  // about:blank. The handler runs with mutex_ held, unlike evaluators and binding handlers.
  if (!spec.url.empty() && (!spec.navigation_handler || spec.navigation_handler(spec.url))) window.url = spec.url;
  windows_.emplace(spec.label, std::move(window));
  return {};
}

bool FakeWindowShell::contains(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::vector<std::string> FakeWindowShell::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

Result<std::string> FakeWindowShell::current_url(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto* window = LUMORA_TRY(enter("current_url", label));
  return window->url;
}

Status FakeWindowShell::navigate(std::string_view label, std::string_view url) {
  std::lock_guard lock(mutex_);
  auto* window = LUMORA_TRY(enter("navigate", label, url));
  // A refused navigation still returns success and leaves the old address in place, so a test sees
  // the refusal through current_url.
  if (!window->spec.navigation_handler || window->spec.navigation_handler(url)) window->url = std::string(url);
  return {};
}

// Without a value for shown, the call is journalled and checked but changes nothing; centre and
// focus use it that way.
Status FakeWindowShell::set_shown(const std::string& operation, std::string_view label, std::optional<bool> shown) {
  std::lock_guard lock(mutex_);
  auto* window = LUMORA_TRY(enter(operation, label));
  if (shown) window->shown = *shown;
  return {};
}

Status FakeWindowShell::show(std::string_view label) { return set_shown("show", label, true); }
Status FakeWindowShell::hide(std::string_view label) { return set_shown("hide", label, false); }

Status FakeWindowShell::unminimise(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto* window = LUMORA_TRY(enter("unminimise", label));
  // A window that is not minimised keeps its state, so the call cannot turn a maximised window
  // into a normal one.
  if (window->state == WindowState::kMinimised) window->state = window->before_minimised;
  return {};
}

Status FakeWindowShell::minimise(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto* window = LUMORA_TRY(enter("minimise", label));
  // Remembers the state only on the first of several calls. Maximised, minimised twice and then
  // unminimised gives maximised again; without the test the second call would store kMinimised.
  if (window->state != WindowState::kMinimised) window->before_minimised = window->state;
  window->state = WindowState::kMinimised;
  return {};
}

Status FakeWindowShell::maximise(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto* window = LUMORA_TRY(enter("maximise", label));
  window->state = WindowState::kMaximised;
  // Maximising also shows a hidden window, whereas minimise and restore leave shown alone.
  window->shown = true;
  return {};
}

Status FakeWindowShell::restore(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto* window = LUMORA_TRY(enter("restore", label));
  window->state = WindowState::kNormal;
  return {};
}

// Queries such as this one and current_url are journalled and can be made to fail, while contains
// and is_visible leave no trace.
Result<WindowState> FakeWindowShell::window_state(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto* window = LUMORA_TRY(enter("window_state", label));
  return window->state;
}

Status FakeWindowShell::centre(std::string_view label) { return set_shown("centre", label, std::nullopt); }
Status FakeWindowShell::focus(std::string_view label) { return set_shown("focus", label, std::nullopt); }

bool FakeWindowShell::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  // Goes by shown alone, so a minimised window that was not hidden still counts as visible.
  return found != windows_.end() && found->second.shown;
}

Status FakeWindowShell::close(std::string_view label) {
  std::lock_guard lock(mutex_);
  LUMORA_TRY(enter("close", label));
  // enter has already found the label under the same lock, so find cannot return end() here. With
  // an injected failure the window stays open.
  windows_.erase(windows_.find(label));
  return {};
}

Status FakeWindowShell::close_profile(const std::filesystem::path& profile_dir) {
  std::lock_guard lock(mutex_);
  journal_.push_back("close_profile " + profile_dir.string());
  if (auto failure = failures_.find("close_profile"); failure != failures_.end()) return fail(failure->second);
  // Closes every window whose options name this directory. Finding none is a success as well.
  std::erase_if(windows_, [&](const auto& entry) { return entry.second.spec.profile_dir == profile_dir; });
  return {};
}

// The time-out parameter is unnamed and has no effect; an evaluator that wants to imitate a
// time-out returns that error itself.
EvaluateResult FakeWindowShell::evaluate(std::string_view label, std::string_view script, std::chrono::seconds) {
  Evaluator evaluator;
  {
    std::lock_guard lock(mutex_);
    // An injected failure or an unknown label: nothing reached a page.
    if (auto entered = enter("evaluate", label, script); !entered)
      return std::unexpected(EvaluateError{EvaluateErrorKind::kNotStarted, entered.error()});
    // Copied under the lock, so set_evaluator may replace it while this call is still running.
    evaluator = evaluator_;
  }
  // Outside the lock: an evaluator may call the shell.
  if (!evaluator) return json::Value();
  return evaluator(label, script);
}

Status FakeWindowShell::add_script_on_new_document(std::string_view label, std::string source) {
  std::lock_guard lock(mutex_);
  auto* window = LUMORA_TRY(enter("add_script_on_new_document", label));
  // The source is stored with the window's options, where spec shows it; the fake does not run it.
  window->spec.new_document_scripts.push_back(std::move(source));
  return {};
}

Status FakeWindowShell::add_binding(std::string_view label, Binding binding) {
  std::lock_guard lock(mutex_);
  // The name goes into the journal before the binding is moved into the options, where
  // call_binding will look it up.
  auto* window = LUMORA_TRY(enter("add_binding", label, binding.name));
  window->spec.bindings.push_back(std::move(binding));
  return {};
}

// No execution contexts are modelled, so the answer is none for every label and id.
std::optional<ExecutionContext> FakeWindowShell::context(std::string_view, std::int64_t) const { return std::nullopt; }

}  // namespace lumora::shell
