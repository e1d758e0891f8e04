// What a command's work may reach of the desktop program: the window shell
// (the main window and the windows a work opens itself), the main window's
// label, the sellers' desktop clients, the locks that serialise page work on
// account windows, the gate the account windows' callbacks pass, the
// interactive lane for short window work that must not wait behind command
// bodies, and the platform poll loop's cycle request.
// Only the desktop program has one; under lumora-invoke there is none and a
// command that needs it answers that no desktop window is available.
//
// Thread-safety: every member may be called from any thread; the shell's own
// rules apply to its operations (window_shell.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/call_gate.h"
#include "desktop/desktop_clients.h"
#include "desktop/window_locks.h"
#include "shell/window_shell.h"

namespace lumora::desktop {

class DesktopAccess {
 public:
  virtual ~DesktopAccess() = default;

  virtual shell::WindowShell& shell() const = 0;
  virtual DesktopClients& desktop_clients() const = 0;
  virtual std::string_view main_window_label() const = 0;
  // The application's database file.
  virtual const std::filesystem::path& database_path() const = 0;
  // The per-window locks that serialise page work on account windows.
  virtual WindowLocks& window_locks() const = 0;
  // The gate that the callbacks of the login and session windows pass
  // (shell::gated_navigation); the program closes it before it destroys
  // what they may reach.
  virtual const std::shared_ptr<CallGate>& account_window_gate() const = 0;
  // Runs `work` on the interactive lane; returns at once.
  virtual void run_interactive(std::function<void()> work) const = 0;
  // Asks the platform poll loop for a background cycle now: true when it
  // started one, false when one was already queued or running or no loop
  // is set.
  virtual bool request_background_cycle() const = 0;
};

}  // namespace lumora::desktop
