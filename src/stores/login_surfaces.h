// What login checks and login commands may reach outside the database: the
// window shell (login and background session windows, found by label) and
// the desktop clients. Without a desktop program there is no shell: every
// window step then sees no window.
#pragma once

#include "sessions/desktop_clients.h"
#include "shell/window_shell.h"

namespace lumora::stores {

struct LoginSurfaces {
  shell::WindowShell* shell = nullptr;  // none: no window exists
  sessions::DesktopClients* clients = nullptr;

  sessions::DesktopClients& desktop_clients() const {
    return clients != nullptr ? *clients : sessions::system_desktop_clients();
  }
};

}  // namespace lumora::stores
