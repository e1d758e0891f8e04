// What login checks and login commands may reach outside the database: the
// window shell (login and background session windows, found by label) and
// the desktop clients. Without a desktop program there is no shell: every
// window step then sees no window.
#pragma once

#include <memory>

#include "common/call_gate.h"
#include "desktop/desktop_clients.h"
#include "shell/window_shell.h"

namespace lumora::desktop {

struct LoginSurfaces {
  shell::WindowShell* shell = nullptr;  // none: no window exists
  DesktopClients* clients = nullptr;  // always set
  // Passed by the callbacks of the windows built here
  // (DesktopAccess::account_window_gate); none: they pass no gate.
  std::shared_ptr<CallGate> window_gate = nullptr;

  DesktopClients& desktop_clients() const { return *clients; }
};

}  // namespace lumora::desktop
