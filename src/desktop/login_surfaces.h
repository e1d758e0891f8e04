// What login checks and login commands may reach outside the database: the
// window shell (login and background session windows, found by label) and
// the desktop clients. Without a desktop program there is no shell: every
// window step then sees no window.
#pragma once

#include "desktop/desktop_clients.h"
#include "shell/window_shell.h"

namespace lumora::desktop {

struct LoginSurfaces {
  shell::WindowShell* shell = nullptr;  // none: no window exists
  DesktopClients* clients = nullptr;  // always set

  DesktopClients& desktop_clients() const { return *clients; }
};

}  // namespace lumora::desktop
