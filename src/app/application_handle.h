// The application handle: the desktop program's side of what a command's
// work may reach of the desktop (desktop/desktop_access.h). Only the
// desktop program has one; under lumora-invoke a command that needs it
// answers kNoDesktopText (command/command_context.h).
//
// The handle owns the gate of the account windows (the login and session
// windows the commands and the background cycle open): the program closes
// it in its closing order, and the destructor at the latest, so a callback
// of such a window that comes later does nothing.
//
// Thread-safety: every member may be called from any thread; the shell's
// own rules apply to its operations (window_shell.h). close_account_windows
// must not be called from inside an account window's callback.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/desktop_access.h"
#include "sessions/system_desktop_clients.h"
#include "shell/window_shell.h"

namespace lumora::app {

class CommandDispatcher;

class ApplicationHandle final : public desktop::DesktopAccess {
 public:
  // `shell`, `dispatcher` and `clients` must outlive the handle.
  ApplicationHandle(shell::WindowShell& shell, std::string main_window_label, CommandDispatcher& dispatcher,
                    desktop::DesktopClients& clients = sessions::system_desktop_clients());
  // Closes the account windows' gate.
  ~ApplicationHandle() override;
  ApplicationHandle(const ApplicationHandle&) = delete;
  ApplicationHandle& operator=(const ApplicationHandle&) = delete;

  shell::WindowShell& shell() const override { return shell_; }
  desktop::DesktopClients& desktop_clients() const override { return clients_; }
  std::string_view main_window_label() const override { return main_window_label_; }
  const std::filesystem::path& database_path() const override;
  desktop::WindowLocks& window_locks() const override { return window_locks_; }
  const std::shared_ptr<CallGate>& account_window_gate() const override { return account_window_gate_; }
  void run_interactive(std::function<void()> work) const override;

  // How a command asks the platform poll loop for a background cycle now;
  // set once by the program before any command runs. Requesting answers
  // true when it started a cycle, false when one was already queued or
  // running or no loop is set.
  void set_background_cycle_request(std::function<bool()> request) { cycle_request_ = std::move(request); }
  bool request_background_cycle() const override { return cycle_request_ ? cycle_request_() : false; }

  // Closing: the account windows' callbacks that come from now on do
  // nothing (a navigation is refused); waits for the ones under way.
  void close_account_windows() { account_window_gate_->close(); }

 private:
  shell::WindowShell& shell_;
  const std::string main_window_label_;
  CommandDispatcher& dispatcher_;
  desktop::DesktopClients& clients_;
  mutable desktop::WindowLocks window_locks_;
  std::function<bool()> cycle_request_;
  const std::shared_ptr<CallGate> account_window_gate_ = std::make_shared<CallGate>();
};

}  // namespace lumora::app
