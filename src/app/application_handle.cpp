#include "app/application_handle.h"

#include "app/command_dispatcher.h"

namespace lumora::app {

ApplicationHandle::ApplicationHandle(shell::WindowShell& shell, std::string main_window_label,
                                     CommandDispatcher& dispatcher)
    : shell_(shell), main_window_label_(std::move(main_window_label)), dispatcher_(dispatcher) {}

void ApplicationHandle::run_interactive(std::function<void()> work) const {
  dispatcher_.post(Lane::kInteractive, std::move(work));
}

}  // namespace lumora::app
