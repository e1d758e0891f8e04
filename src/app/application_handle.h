// The application handle: what a command's work may reach of the desktop
// program — the window shell (the main window and the windows a work opens
// itself), the main window's label, the sellers' desktop clients, the locks
// that serialise page work on account windows, and the interactive lane for
// short window work that must not wait behind command bodies, and the
// platform poll loop's cycle request. Only the
// desktop program has one; under lumora-invoke a command that needs it
// answers kNoDesktopText (command_dispatcher.h).
//
// Thread-safety: every member may be called from any thread; the shell's
// own rules apply to its operations (window_shell.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "sessions/desktop_clients.h"
#include "sessions/window_locks.h"
#include "shell/window_shell.h"
#include "stores/login_surfaces.h"

namespace lumora::app {

class CommandDispatcher;

class ApplicationHandle {
 public:
  // `shell`, `dispatcher` and `clients` must outlive the handle.
  ApplicationHandle(shell::WindowShell& shell, std::string main_window_label, CommandDispatcher& dispatcher,
                    sessions::DesktopClients& clients = sessions::system_desktop_clients());

  shell::WindowShell& shell() const { return shell_; }
  sessions::DesktopClients& desktop_clients() const { return clients_; }
  std::string_view main_window_label() const { return main_window_label_; }
  // The application's database file.
  const std::filesystem::path& database_path() const;
  // The per-window locks that serialise page work on account windows.
  sessions::WindowLocks& window_locks() const { return window_locks_; }

  // Runs `work` on the interactive lane; returns at once.
  void run_interactive(std::function<void()> work) const;

  // How a command asks the platform poll loop for a background cycle now;
  // set once by the program before any command runs. Requesting answers
  // true when it started a cycle, false when one was already queued or
  // running or no loop is set.
  void set_background_cycle_request(std::function<bool()> request) { cycle_request_ = std::move(request); }
  bool request_background_cycle() const { return cycle_request_ ? cycle_request_() : false; }

 private:
  shell::WindowShell& shell_;
  const std::string main_window_label_;
  CommandDispatcher& dispatcher_;
  sessions::DesktopClients& clients_;
  mutable sessions::WindowLocks window_locks_;
  std::function<bool()> cycle_request_;
};

class CommandContext;

// The login surfaces a command reaches: the handle's shell and clients in
// the desktop program; no shell and this computer's clients without it
// (lumora-invoke), where every window step sees no window.
stores::LoginSurfaces login_surfaces(const CommandContext& context);

}  // namespace lumora::app
