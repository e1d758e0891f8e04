// The main window "main": the embedded front end on the application's own
// origin, the asset host, and the bridge through which the front end's calls
// reach the command layer.
//
// Every request of the window is answered from memory: the application's
// origin from the embedded files (pages with their security policy), the
// asset host from the asset folder. The bridge is a DevTools binding; a call
// is admitted only from the main frame of a page on the application's own
// origin, everything else is dropped before dispatch. Built-in window
// operations ("plugin:window|...") pass the permission table first.
//
// The window stays on the application: a main-frame navigation to any other
// address (the asset host, a web page) is refused and the page stays as it
// was; a page the browser shows without a request (about:blank) sends the
// window back to the application. Windows the page opens itself are closed
// at once; a web address they were opened for goes to the system browser
// through "open_web_address".
//
// Every admitted call whose id can be read is answered exactly once: a call
// without a command name or with arguments that are not an object gets an
// "无效的调用：…" answer; a payload without a readable id has nobody to
// answer and is dropped. Window operations and answers run on the
// dispatcher's interactive lane, the file dialog on the outside lane,
// commands on their own lanes — never on the shell thread that delivered
// the call. An answer whose delivery fails is sent once more (the page
// ignores a second answer to the same call); the page also gives up on a
// call it has waited on too long, so a lost answer never blocks it for good.
//
// The window's first document gets the page's first full load, read while
// the browser started (app/first_load_document.h): as a script that runs
// before the document's own when that read is done by the time the window's
// hooks go in, or else in the document itself when it is done by the time
// the document is asked for; any later document gets nothing.
//
// The shell keeps the window's page hooks, and the lanes the work they post,
// for as long as they like: every one of them passes the window's CallGate
// first, and the destructor closes it, so a page request or a call that
// arrives while the program closes never reaches a destroyed window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>
#include <string_view>

#include "app/command_dispatcher.h"
#include "common/call_gate.h"
#include "common/json/value.h"
#include "common/mutex.h"
#include "common/result.h"
#include "context/application_context.h"
#include "platform/file_dialog.h"
#include "platform/paths.h"
#include "shell/window_shell.h"

namespace lumora::app {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kIpcBindingName = "__lumoraIpc";
inline constexpr std::string_view kCallWithoutCommand = "无效的调用：缺少命令名";
inline constexpr std::string_view kCallArgumentsNotObject = "无效的调用：参数必须是 JSON 对象";

// Asks the user for files to open or a path to save to; the chosen paths,
// empty when cancelled.
using FilePicker = std::function<Result<std::vector<std::string>>(const platform::FileDialogOptions&)>;

class MainWindow {
 public:
  // `pick_files` answers "plugin:dialog|open" and "plugin:dialog|save" (the
  // desktop's dialog when not given).
  MainWindow(shell::WindowShell& shell, CommandDispatcher& dispatcher, const context::ApplicationContext& context,
             platform::AppPaths paths, bool debugging_port = false, FilePicker pick_files = {});
  // Stops taking calls and waits for the hooks and lane work under way; the
  // ones that come later do nothing.
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window, shown or hidden.
  Status open(bool visible);
  // A second start of the program: show, unminimise, focus; each failure is
  // ignored and does not stop the next step.
  void bring_forward();
  // Closing: calls that arrive from now on are dropped; answers still go
  // out, without the second try; an open file dialog is closed.
  void stop_taking_calls();

  // The window's answer to one front-end request (exposed for tests).
  shell::RequestDecision answer_request(const shell::InterceptedRequest& request) const;
  // True once the window's first document went out with the page's first
  // full load (in it or beside it): the call that answered it came before
  // the program's poll loop existed, so the background cycle it asks for is
  // asked again afterwards.
  bool first_load_went_with_document() const { return first_load_sent_.load(); }
  // One built-in window operation ("minimize", "is_maximized", …) on the
  // shell, after the permission check (exposed for tests).
  Result<json::Value> run_window_operation(std::string_view operation);

 private:
  void on_ipc_call(const shell::BindingCall& call);
  // A built-in "plugin:…|…" call, on the lane on_ipc_call chose for it.
  void run_call(std::int64_t id, std::string command, json::Value arguments);
  void resolve(std::int64_t id, const command::CommandAnswer& answer);
  // The first document of the window's first opening gets the page's first
  // full load, once; nothing else changes.
  shell::RequestDecision with_first_load(const shell::InterceptedRequest& request, shell::RequestDecision decision);
  // The same load as a script for the window's first document, asked for as
  // its hooks go in; empty when the load is not read yet or goes with the
  // document.
  std::string first_load_before_document();
  // Runs `work` on the lane when the window still exists by then.
  void post(command::Lane lane, std::function<void()> work);

  shell::WindowShell& shell_;
  CommandDispatcher& dispatcher_;
  const context::ApplicationContext& context_;
  platform::AppPaths paths_;
  bool debugging_port_;
  FilePicker pick_files_;
  std::atomic<bool> taking_calls_{true};
  // Until the first opening's first document, or the end of that opening.
  Mutex first_load_mutex_;
  bool first_load_wanted_ GUARDED_BY(first_load_mutex_) = true;
  // A load read as the hooks went in, too large for a script: the document's.
  std::optional<std::string> first_load_for_document_ GUARDED_BY(first_load_mutex_);
  std::atomic<bool> first_load_sent_{false};
  std::stop_source closing_;  // closes an open file dialog at close
  // Passed by everything the shell and the lanes call back; closed last.
  const std::shared_ptr<CallGate> gate_ = std::make_shared<CallGate>();
};

}  // namespace lumora::app
