// The main window "main": the embedded front end on the application's own
// origin, the asset host, and the bridge through which the front end's calls
// reach the command layer.
//
// Every request of the window is answered from memory: the application's
// origin from the embedded files (pages with their security policy), the
// asset host from the asset folder. The bridge is a DevTools binding; a call
// is admitted only from the main frame of a page on the application's own
// origin, everything else is dropped before dispatch. Built-in window
// operations ("plugin:window|...") pass the permission table first. Calls
// are answered from the dispatcher's workers, never from the shell thread
// that delivered them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_dispatcher.h"
#include "common/json/value.h"
#include "common/result.h"
#include "context/application_context.h"
#include "platform/paths.h"
#include "shell/window_shell.h"

namespace lumora::app {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kIpcBindingName = "__lumoraIpc";

class MainWindow {
 public:
  MainWindow(shell::WindowShell& shell, CommandDispatcher& dispatcher, const context::ApplicationContext& context,
             platform::AppPaths paths, bool debugging_port = false);

  // Creates the window, shown or hidden.
  Status open(bool visible);
  // A second start of the program: show, unminimise, focus; each failure is
  // ignored and does not stop the next step.
  void bring_forward();

  // The window's answer to one front-end request (exposed for tests).
  shell::RequestDecision answer_request(const shell::InterceptedRequest& request) const;
  // One built-in window operation ("minimize", "is_maximized", …) on the
  // shell, after the permission check (exposed for tests).
  Result<json::Value> run_window_operation(std::string_view operation);

 private:
  void on_ipc_call(const shell::BindingCall& call);
  void run_call(std::int64_t id, std::string command, json::Value arguments);
  void resolve(std::int64_t id, const CommandAnswer& answer);

  shell::WindowShell& shell_;
  CommandDispatcher& dispatcher_;
  const context::ApplicationContext& context_;
  platform::AppPaths paths_;
  bool debugging_port_;
};

}  // namespace lumora::app
