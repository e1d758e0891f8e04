// The sellers' desktop clients as this computer's process table shows them
// (desktop/desktop_clients.h has the interface).
#pragma once

#include <filesystem>
#include <memory>

#include "desktop/desktop_clients.h"

namespace lumora::sessions {

// The clients of this computer, found through the process table.
desktop::DesktopClients& system_desktop_clients();

// The same over the process table under `proc_root` (tests give a folder
// of their own).
std::unique_ptr<desktop::DesktopClients> process_table_desktop_clients(std::filesystem::path proc_root);

}  // namespace lumora::sessions
