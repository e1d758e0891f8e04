// The one way the back end reads or drives a platform page: a script is run
// in a web-view window of the shell and its value comes back as JSON. A
// script may end with an object or with the JSON text of one; both come back
// as the object.
//
// Thread-safety: blocks the calling thread for up to the time-out; call it
// from worker threads (command bodies, background jobs), never from a shell
// thread. Several windows may be scripted at once from different threads.
#pragma once

#include <chrono>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "shell/window_shell.h"

namespace lumora::shell {

// Runs `script` (a synchronous expression) in the window's page and waits at
// most `timeout` whole seconds for its value. A string value is read as JSON
// text once more. A script that threw gives null, as if it returned nothing:
// callers look for the fields they need and treat a missing one as "no".
// Fails with one of these texts (the page is left as it is, nothing is
// retried; after a time-out the script may still have run):
//   "无法执行平台页面适配器: <shell's text>"  the script never reached the page
//   "平台页面适配器等待结果超时"              no value in time, or the page went away
//   "页面探针内容无效: <parser's message>"    a string value that is not JSON
Result<json::Value> run_page_script(shell::WindowShell& shell, std::string_view label, std::string_view script,
                                    std::chrono::seconds timeout);

}  // namespace lumora::shell
