// An in-memory window shell for tests of the code that drives windows: it
// keeps labels, addresses, shown and window states, applies each window's
// navigation handler, answers scripts through a test-given evaluator, can
// be told to fail chosen operations, and keeps a journal of every call.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/window_shell.h"

namespace lumora::shell {

class FakeWindowShell final : public WindowShell {
 public:
  // Answers evaluate() with a value or an error of any kind; without one
  // every script gives null.
  using Evaluator = std::function<EvaluateResult(std::string_view label, std::string_view script)>;

  void set_evaluator(Evaluator evaluator);
  // Makes an operation ("create", "current_url", "navigate", "show", "hide",
  // "unminimise", "minimise", "maximise", "restore", "window_state",
  // "centre", "focus", "close", "evaluate", …) fail with `error`; an empty
  // error clears it. A failed evaluate is of kind kNotStarted.
  void fail_operation(const std::string& operation, std::string error);
  // "create <label> <url>", "navigate <label> <url>", "show <label>", …,
  // "evaluate <label> <script>", in call order.
  std::vector<std::string> journal() const;
  // The WindowOptions a window was created with.
  std::optional<WindowOptions> spec(std::string_view label) const;
  // Plays a page calling one of its bindings; false when there is none.
  bool call_binding(std::string_view label, const BindingCall& call);
  // Plays the page going away outside the shell.
  void drop(std::string_view label);
  // Plays the user changing the window's state (not journalled).
  void set_window_state(std::string_view label, WindowState state);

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
  // Journals "close_profile <folder>" and drops the folder's windows.
  Status close_profile(const std::filesystem::path& profile_dir) override;
  EvaluateResult evaluate(std::string_view label, std::string_view script,
                          std::chrono::seconds timeout) override;
  Status add_script_on_new_document(std::string_view label, std::string source) override;
  Status add_binding(std::string_view label, Binding binding) override;
  std::optional<ExecutionContext> context(std::string_view label, std::int64_t context_id) const override;

 private:
  struct Window {
    WindowOptions spec;
    std::string url;
    bool shown = false;
    WindowState state = WindowState::kNormal;
    WindowState before_minimised = WindowState::kNormal;
  };

  // Journals the call and gives the window, or the injected or lookup error.
  Result<Window*> enter(const std::string& operation, std::string_view label, std::string_view detail = {});
  Status set_shown(const std::string& operation, std::string_view label, std::optional<bool> shown);

  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> journal_;
  Evaluator evaluator_;
};

}  // namespace lumora::shell
