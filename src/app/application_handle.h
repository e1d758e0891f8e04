// The application handle: what a command's work may reach of the desktop
// program — the window shell (the main window and the windows a work opens
// itself), the main window's label, and the interactive lane for short
// window work that must not wait behind command bodies. Only the desktop
// program has one; under lumora-invoke a command that needs it answers
// kNoDesktopText (command_dispatcher.h).
//
// Thread-safety: every member may be called from any thread; the shell's
// own rules apply to its operations (window_shell.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/window_shell.h"

namespace lumora::app {

class CommandDispatcher;

class ApplicationHandle {
 public:
  // `shell` and `dispatcher` must outlive the handle.
  ApplicationHandle(shell::WindowShell& shell, std::string main_window_label, CommandDispatcher& dispatcher);

  shell::WindowShell& shell() const { return shell_; }
  std::string_view main_window_label() const { return main_window_label_; }

  // Runs `work` on the interactive lane; returns at once.
  void run_interactive(std::function<void()> work) const;

 private:
  shell::WindowShell& shell_;
  const std::string main_window_label_;
  CommandDispatcher& dispatcher_;
};

}  // namespace lumora::app
