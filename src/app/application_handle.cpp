/*
 * Answers the desktop interface by forwarding to the dispatcher: the database path is a reference
 * into its paths, and interactive work joins its interactive lane.
 */
#include "app/application_handle.h"

#include "app/command_dispatcher.h"

namespace lumora::app {

ApplicationHandle::ApplicationHandle(shell::WindowShell& shell, std::string main_window_label,
                                     CommandDispatcher& dispatcher, desktop::DesktopClients& clients)
    : shell_(shell), main_window_label_(std::move(main_window_label)), dispatcher_(dispatcher), clients_(clients) {}

// Runs before the members go, since close() waits for callbacks still under way.
ApplicationHandle::~ApplicationHandle() { close_account_windows(); }

const std::filesystem::path& ApplicationHandle::database_path() const { return dispatcher_.paths().database_path; }

void ApplicationHandle::run_interactive(std::function<void()> work) const {
  dispatcher_.post(command::Lane::kInteractive, std::move(work));
}

}  // namespace lumora::app
