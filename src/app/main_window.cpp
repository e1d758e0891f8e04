#include "app/main_window.h"

#include <fmt/format.h>

#include "common/json/json.h"
#include "context/app_configuration.h"
#include "context/embedded_tables.h"
#include "context/frontend_permissions.h"
#include "platform/file_dialog.h"
#include "shell/app_browser_switches.h"
#include "shell/asset_host.h"

namespace lumora::app {
namespace {

constexpr std::string_view kAppOriginPrefix = "http://app.localhost/";
constexpr std::string_view kAssetOriginPrefix = "http://asset.localhost/";
constexpr std::chrono::seconds kAnswerTimeout{5};

Result<json::Value> open_file_dialog(const json::Value& arguments);

shell::Fulfil fulfil(int status, std::string content_type, std::string body) {
  shell::Fulfil response;
  response.status = status;
  response.headers = {{"Content-Type", std::move(content_type)},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-cache"}};
  response.body = std::move(body);
  return response;
}

}  // namespace

MainWindow::MainWindow(shell::WindowShell& shell, CommandDispatcher& dispatcher,
                       const context::ApplicationContext& context, platform::AppPaths paths, bool debugging_port)
    : shell_(shell), dispatcher_(dispatcher), context_(context), paths_(std::move(paths)),
      debugging_port_(debugging_port) {}

shell::RequestDecision MainWindow::answer_request(const shell::InterceptedRequest& request) const {
  std::string_view url = request.url;
  if (url.starts_with(kAssetOriginPrefix)) {
    auto asset = shell::serve_asset(paths_.listing_assets_dir(), url.substr(kAssetOriginPrefix.size() - 1));
    return shell::Fulfil{asset.status, std::move(asset.headers), std::move(asset.body)};
  }
  if (!url.starts_with(kAppOriginPrefix)) return shell::FailRequest{"BlockedByClient"};
  std::string_view path = url.substr(kAppOriginPrefix.size() - 1);
  if (auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
  auto file = context::serve_front_end_file(context_, path);
  if (!file) return fulfil(404, "text/plain; charset=utf-8", "not found");
  auto response = fulfil(200, file->content_type, std::move(file->body));
  if (file->content_security_policy) {
    response.headers.emplace_back("Content-Security-Policy", *file->content_security_policy);
  }
  return response;
}

Status MainWindow::open(bool visible) {
  const auto& window = context_.config.app.windows.front();
  shell::WindowSpec spec;
  spec.label = std::string(kMainWindowLabel);
  spec.url = std::string(kAppOriginPrefix);
  spec.title = window.title;
  spec.width = static_cast<int>(window.width);
  spec.height = static_cast<int>(window.height);
  spec.visible = visible;
  spec.profile_dir = paths_.main_webview_profile_dir();
  spec.debugging_port = debugging_port_;
  spec.browser_switches.insert(spec.browser_switches.end(), std::begin(shell::kAppBrowserSwitches),
                               std::end(shell::kAppBrowserSwitches));
  auto answer = [this](const shell::InterceptedRequest& request) { return answer_request(request); };
  spec.request_routes = {{std::string(kAppOriginPrefix) + "*", "", answer},
                         {std::string(kAssetOriginPrefix) + "*", "", answer}};
  for (auto script : context::compiled_page_start_scripts()) spec.new_document_scripts.emplace_back(script);
  spec.bindings = {{std::string(kIpcBindingName), [this](const shell::BindingCall& call) { on_ipc_call(call); }}};
  return shell_.create(spec);
}

void MainWindow::bring_forward() {
  (void)shell_.show(kMainWindowLabel);
  (void)shell_.unminimise(kMainWindowLabel);
  (void)shell_.focus(kMainWindowLabel);
}

void MainWindow::on_ipc_call(const shell::BindingCall& call) {
  // Only the application's own pages may reach the command layer; the asset
  // host, other frames and any other origin are dropped unanswered.
  if (call.origin != context::kApplicationOrigin || !call.main_frame) return;
  auto message = json::parse(call.payload);
  if (!message || !message->is_object()) return;
  const auto* id = message->find("id");
  const auto* command = message->find("cmd");
  if (id == nullptr || !id->int_if() || command == nullptr || !command->is_string()) return;
  const auto* arguments = message->find("args");
  dispatcher_.post([this, call_id = *id->int_if(), name = command->as_string(),
                    args = arguments != nullptr ? *arguments : json::Value::object()]() mutable {
    run_call(call_id, std::move(name), std::move(args));
  });
}

void MainWindow::run_call(std::int64_t id, std::string command, json::Value arguments) {
  if (command.starts_with("plugin:")) {
    auto admitted = context_.permissions.admit_call(command, kMainWindowLabel, kMainWindowLabel,
                                                    context::CallContext::local());
    if (!admitted) return resolve(id, failure_answer(admitted.error()));
    auto bar = command.find('|');
    std::string_view group = std::string_view(command).substr(7, bar == std::string::npos ? 0 : bar - 7);
    std::string_view operation = bar == std::string::npos ? std::string_view() : std::string_view(command).substr(bar + 1);
    if (group == "dialog" && operation == "open") {
      auto chosen = open_file_dialog(arguments);
      if (!chosen) return resolve(id, failure_answer(chosen.error()));
      return resolve(id, CommandAnswer{true, json::to_text(*chosen)});
    }
    if (group != "window") {
      return resolve(id, failure_answer(fmt::format("当前环境不支持此操作: {}", command)));
    }
    auto result = run_window_operation(operation);
    if (!result) return resolve(id, failure_answer(result.error()));
    return resolve(id, CommandAnswer{true, json::to_text(*result)});
  }
  bool handled = dispatcher_.invoke(command, std::move(arguments),
                                    [this, id](CommandAnswer answer) { resolve(id, answer); });
  if (!handled) resolve(id, failure_answer(not_found_text(command)));
}

namespace {

// The file dialog's options as the front end sends them: {"options":
// {"title", "multiple", "filters": [{"name", "extensions": [...]}]}}. The
// answer is null when cancelled, a path, or a list of paths.
Result<json::Value> open_file_dialog(const json::Value& arguments) {
  platform::FileDialogOptions options;
  const json::Value* given = arguments.find("options");
  if (given != nullptr && given->is_object()) {
    if (auto title = given->find("title"); title && title->string_if()) options.title = *title->string_if();
    if (auto multiple = given->find("multiple"); multiple && multiple->bool_if()) options.multiple = *multiple->bool_if();
    if (auto filters = given->find("filters"); filters && filters->is_array()) {
      for (const auto& filter : filters->as_array()) {
        platform::FileFilter entry;
        if (auto name = filter.find("name"); name && name->string_if()) entry.name = *name->string_if();
        if (auto extensions = filter.find("extensions"); extensions && extensions->is_array()) {
          for (const auto& extension : extensions->as_array()) {
            if (auto text = extension.string_if()) entry.extensions.emplace_back(*text);
          }
        }
        options.filters.push_back(std::move(entry));
      }
    }
  }
  auto chosen = LUMORA_TRY(platform::pick_files(options));
  if (chosen.empty()) return json::Value();
  if (!options.multiple) return json::Value(chosen.front());
  json::Array paths;
  for (auto& path : chosen) paths.emplace_back(std::move(path));
  return json::Value(std::move(paths));
}

Result<json::Value> nothing(Status status) {
  if (!status) return fail(status.error());
  return json::Value();
}

}  // namespace

Result<json::Value> MainWindow::run_window_operation(std::string_view operation) {
  const std::string_view label = kMainWindowLabel;
  if (operation == "minimize") return nothing(shell_.minimise(label));
  if (operation == "maximize" || operation == "toggle_maximize") {
    return nothing(shell_.maximise(label));
  }
  if (operation == "unmaximize" || operation == "unminimize") {
    return nothing(shell_.unminimise(label));
  }
  if (operation == "show") return nothing(shell_.show(label));
  if (operation == "hide") return nothing(shell_.hide(label));
  if (operation == "set_focus") return nothing(shell_.focus(label));
  if (operation == "center") return nothing(shell_.centre(label));
  if (operation == "close" || operation == "destroy") {
    return nothing(shell_.close(label));
  }
  // The window keeps Chromium's own frame, which the user drags directly.
  if (operation == "start_dragging") return json::Value();
  if (operation == "is_visible") return json::Value(shell_.is_visible(label));
  if (operation == "is_maximized" || operation == "is_minimized" || operation == "is_fullscreen") {
    return json::Value(false);
  }
  return fail(fmt::format("当前环境不支持此窗口操作: {}", operation));
}

void MainWindow::resolve(std::int64_t id, const CommandAnswer& answer) {
  std::string body;
  json::write_string(body, answer.body);
  auto script = fmt::format("window.__LUMORA_IPC__ && window.__LUMORA_IPC__.__resolve({}, {}, {})", id,
                            answer.ok ? "true" : "false", body);
  // The page may be gone (reload, close); its call goes with it.
  (void)shell_.evaluate(kMainWindowLabel, script, kAnswerTimeout);
}

}  // namespace lumora::app
