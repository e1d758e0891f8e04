#include "app/main_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/first_load_document.h"
#include "common/json/json.h"
#include "context/app_configuration.h"
#include "context/embedded_tables.h"
#include "context/frontend_permissions.h"
#include "platform/desktop_opener.h"
#include "platform/file_dialog.h"
#include "shell/app_browser_switches.h"
#include "shell/asset_host.h"

namespace lumora::app {
namespace {

constexpr std::string_view kAppOriginPrefix = "http://app.localhost/";
constexpr std::string_view kAssetOriginPrefix = "http://asset.localhost/";
constexpr std::chrono::seconds kAnswerTimeout{5};
// The largest first load handed to the page as a script before its document.
constexpr std::size_t kFirstLoadScriptLimit = 1 << 20;
// How long the window's first document waits for a first read still under
// way; past it the page calls for its first load itself.
constexpr std::chrono::seconds kFirstLoadWait{5};

Result<json::Value> run_file_dialog(const FilePicker& pick_files, platform::FileDialogMode mode,
                                    const json::Value& arguments, std::stop_token closing);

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
                       const context::ApplicationContext& context, platform::AppPaths paths, bool debugging_port,
                       FilePicker pick_files)
    : shell_(shell), dispatcher_(dispatcher), context_(context), paths_(std::move(paths)),
      debugging_port_(debugging_port), pick_files_(std::move(pick_files)) {
  if (!pick_files_) {
    pick_files_ = [](const platform::FileDialogOptions& options) { return platform::pick_files(options); };
  }
}

MainWindow::~MainWindow() {
  stop_taking_calls();
  gate_->close();
}

void MainWindow::post(command::Lane lane, std::function<void()> work) {
  dispatcher_.post(lane, [gate = gate_, work = std::move(work)] {
    if (auto pass = gate->enter()) work();
  });
}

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

shell::RequestDecision MainWindow::with_first_load(const shell::InterceptedRequest& request,
                                                   shell::RequestDecision decision) {
  if (!request.main_frame || request.resource_type != "Document") return decision;
  auto* page = std::get_if<shell::Fulfil>(&decision);
  MutexLock lock(first_load_mutex_);
  if (!first_load_wanted_) return decision;
  first_load_wanted_ = false;
  auto kept = std::exchange(first_load_for_document_, std::nullopt);
  const bool entry_page = page != nullptr && page->status == 200 &&
                          std::ranges::any_of(page->headers, [](const auto& header) {
                            return header.first == "Content-Type" && header.second.starts_with("text/html");
                          });
  if (!entry_page) return decision;
  // Without its first load the page calls for it, and that answer comes
  // back inside a script (a year-in home's tens of megabytes, escaped
  // twice, parsed and kept by the page as its source): the document waits
  // for a read under way instead, nothing else of the page being asked
  // before it.
  if (auto answer = kept ? std::move(kept) : dispatcher_.take_first_load(kFirstLoadWait)) {
    page->body = page_with_first_load(std::move(page->body), *answer);
    first_load_sent_ = true;
  }
  return decision;
}

std::string MainWindow::first_load_before_document() {
  MutexLock lock(first_load_mutex_);
  if (!first_load_wanted_) return {};
  auto answer = dispatcher_.take_first_load();
  if (!answer) return {};
  first_load_sent_ = true;
  // A script's text is copied to the renderer and into the page's debugging
  // state, and back; a large load goes in the document, copied once.
  if (answer->size() > kFirstLoadScriptLimit) {
    first_load_for_document_ = std::move(*answer);
    return {};
  }
  first_load_wanted_ = false;
  return first_load_script(*answer);
}

Status MainWindow::open(bool visible) {
  const auto& window = context_.config.app.windows.front();
  shell::WindowOptions spec;
  spec.label = std::string(kMainWindowLabel);
  spec.url = std::string(kAppOriginPrefix);
  spec.title = window.title;
  spec.width = static_cast<int>(window.width);
  spec.height = static_cast<int>(window.height);
  spec.min_width = static_cast<int>(window.min_width.value_or(0));
  spec.min_height = static_cast<int>(window.min_height.value_or(0));
  spec.centred = window.center;
  spec.visible = visible;
  spec.profile_dir = paths_.main_webview_profile_dir();
  spec.debugging_port = debugging_port_;
  // A desktop program, not a browser tab: the browser's application window
  // (the native frame around the page, no tab strip or address bar), grouped
  // by the desktop under the program's own name. --test-type keeps the
  // browser from putting its notice about the switches it runs with above
  // the page.
  spec.app_window = true;
  spec.browser_switches = {"--class=" + window.window_classname.value_or(context_.config.product_name), "--test-type"};
  for (auto& app_switch : shell::app_browser_switches()) spec.browser_switches.push_back(std::move(app_switch));
  auto answer = [this, gate = gate_](const shell::InterceptedRequest& request) -> shell::RequestDecision {
    auto pass = gate->enter();
    if (!pass) return shell::FailRequest{"Aborted"};
    return with_first_load(request, answer_request(request));
  };
  // The window shows the application and nothing else: a link or a script
  // that sends the top document elsewhere (the asset host's bare image, any
  // web page) is refused and the application stays as it was. Outside
  // addresses go to the system browser through "open_web_address" instead.
  spec.navigation_handler = [](std::string_view url) { return url.starts_with(kAppOriginPrefix); };
  spec.return_from_refused_pages = true;
  // Nor does it open windows of its own: a link or script that asks for one
  // (target="_blank", window.open) gets it closed at once, and a web
  // address off the program's own hosts opens in the system browser, as
  // the front end's outside links do.
  spec.popup_handler = [this, gate = gate_](std::string_view url) {
    auto pass = gate->enter();
    if (!pass || !taking_calls_ || url.starts_with(kAppOriginPrefix) || url.starts_with(kAssetOriginPrefix)) return;
    if (!platform::is_web_address(url)) return;
    (void)dispatcher_.invoke("open_web_address", json::Value::object({{"address", std::string(url)}}),
                             [](command::CommandAnswer) {});
  };
  spec.request_routes = {{std::string(kAppOriginPrefix) + "*", "", answer},
                         {std::string(kAssetOriginPrefix) + "*", "", answer}};
  for (auto script : context::compiled_page_start_scripts()) spec.new_document_scripts.emplace_back(script);
  spec.first_document_script = [this, gate = gate_]() -> std::string {
    auto pass = gate->enter();
    return pass ? first_load_before_document() : std::string();
  };
  spec.bindings = {{std::string(kIpcBindingName), [this, gate = gate_](const shell::BindingCall& call) {
                      if (auto pass = gate->enter()) on_ipc_call(call);
                    }}};
  auto created = shell_.create(spec);
  // A document asked for after the opening (a reload, a browser started
  // again) sends its own first call.
  MutexLock lock(first_load_mutex_);
  first_load_wanted_ = false;
  first_load_for_document_.reset();
  return created;
}

void MainWindow::bring_forward() {
  (void)shell_.show(kMainWindowLabel);
  (void)shell_.unminimise(kMainWindowLabel);
  (void)shell_.focus(kMainWindowLabel);
}

void MainWindow::stop_taking_calls() {
  taking_calls_ = false;
  // An open file dialog would hold the close until its answer limit.
  closing_.request_stop();
}

void MainWindow::on_ipc_call(const shell::BindingCall& call) {
  // Only the application's own pages may reach the command layer; the asset
  // host, other frames and any other origin are dropped unanswered.
  if (call.origin != context::kApplicationOrigin || !call.main_frame) return;
  if (!taking_calls_) return;
  auto message = json::parse(call.payload);
  const json::Value* id = message && message->is_object() ? message->find("id") : nullptr;
  // Without an id there is no call in the page to settle.
  if (id == nullptr || !id->int_if()) return;
  const std::int64_t call_id = *id->int_if();
  auto answer_now = [this, call_id](std::string_view text) {
    post(command::Lane::kInteractive, [this, call_id, answer = command::failure_answer(text)] { resolve(call_id, answer); });
  };
  const auto* command = message->find("cmd");
  if (command == nullptr || !command->is_string() || command->as_string().empty()) {
    return answer_now(kCallWithoutCommand);
  }
  const auto* given = message->find("args");
  if (given != nullptr && !given->is_null() && !given->is_object()) return answer_now(kCallArgumentsNotObject);
  json::Value arguments = given != nullptr && given->is_object() ? *given : json::Value::object();
  std::string name = command->as_string();
  // The revision of the application snapshot the page holds, beside the
  // arguments rather than among them; anything else than a text is none.
  std::optional<std::string> held;
  if (const auto* named = message->find("held"); named != nullptr && named->is_string()) held = named->as_string();

  if (name.starts_with("plugin:")) {
    // The dialog waits for a person; window operations are quick.
    command::Lane lane = name == "plugin:dialog|open" || name == "plugin:dialog|save" ? command::Lane::kOutside
                                                                                      : command::Lane::kInteractive;
    post(lane, [this, call_id, name = std::move(name), arguments = std::move(arguments)]() mutable {
      run_call(call_id, std::move(name), std::move(arguments));
    });
    return;
  }
  bool handled = dispatcher_.invoke(
      name, std::move(arguments),
      [this, gate = gate_, call_id](command::CommandAnswer answer) {
        if (auto pass = gate->enter()) resolve(call_id, answer);
      },
      std::move(held));
  if (!handled) answer_now(command::not_found_text(name));
}

void MainWindow::run_call(std::int64_t id, std::string command, json::Value arguments) {
  auto admitted = context_.permissions.admit_call(command, kMainWindowLabel, kMainWindowLabel,
                                                  context::CallContext::local());
  if (!admitted) return resolve(id, command::failure_answer(admitted.error()));
  auto bar = command.find('|');
  std::string_view group = std::string_view(command).substr(7, bar == std::string::npos ? 0 : bar - 7);
  std::string_view operation = bar == std::string::npos ? std::string_view() : std::string_view(command).substr(bar + 1);
  if (group == "dialog" && (operation == "open" || operation == "save")) {
    auto mode = operation == "save" ? platform::FileDialogMode::kSave : platform::FileDialogMode::kOpen;
    auto chosen = run_file_dialog(pick_files_, mode, arguments, closing_.get_token());
    if (!chosen) return resolve(id, command::failure_answer(chosen.error()));
    return resolve(id, command::CommandAnswer{true, json::to_text(*chosen)});
  }
  if (group != "window") {
    return resolve(id, command::failure_answer(fmt::format("当前环境不支持此操作: {}", command)));
  }
  auto result = run_window_operation(operation);
  if (!result) return resolve(id, command::failure_answer(result.error()));
  return resolve(id, command::CommandAnswer{true, json::to_text(*result)});
}

namespace {

// The file dialog's options as the front end sends them: {"options":
// {"title", "multiple" (open), "defaultPath" (save), "filters": [{"name",
// "extensions": [...]}]}}. The answer is null when cancelled, a path, or
// (open with "multiple") a list of paths.
Result<json::Value> run_file_dialog(const FilePicker& pick_files, platform::FileDialogMode mode,
                                    const json::Value& arguments, std::stop_token closing) {
  platform::FileDialogOptions options;
  options.mode = mode;
  options.stop = std::move(closing);
  const bool save = mode == platform::FileDialogMode::kSave;
  const json::Value* given = arguments.find("options");
  if (given != nullptr && given->is_object()) {
    if (auto title = given->find("title"); title && title->string_if()) options.title = *title->string_if();
    if (auto multiple = given->find("multiple"); !save && multiple && multiple->bool_if()) {
      options.multiple = *multiple->bool_if();
    }
    if (auto path = given->find("defaultPath"); save && path && path->string_if()) {
      options.default_path = *path->string_if();
    }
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
  auto chosen = LUMORA_TRY(pick_files(options));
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
  auto state_is = [&](shell::WindowState wanted) -> Result<json::Value> {
    auto state = LUMORA_TRY(shell_.window_state(label));
    return json::Value(state == wanted);
  };
  if (operation == "minimize") return nothing(shell_.minimise(label));
  if (operation == "maximize") return nothing(shell_.maximise(label));
  if (operation == "unmaximize") return nothing(shell_.restore(label));
  if (operation == "toggle_maximize") {
    auto state = LUMORA_TRY(shell_.window_state(label));
    return nothing(state == shell::WindowState::kMaximised ? shell_.restore(label) : shell_.maximise(label));
  }
  if (operation == "unminimize") return nothing(shell_.unminimise(label));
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
  if (operation == "is_maximized") return state_is(shell::WindowState::kMaximised);
  if (operation == "is_minimized") return state_is(shell::WindowState::kMinimised);
  if (operation == "is_fullscreen") return state_is(shell::WindowState::kFullscreen);
  return fail(fmt::format("当前环境不支持此窗口操作: {}", operation));
}

void MainWindow::resolve(std::int64_t id, const command::CommandAnswer& answer) {
  std::string body;
  json::write_string(body, answer.body);
  auto script = fmt::format("window.__LUMORA_IPC__ && window.__LUMORA_IPC__.__resolve({}, {}, {})", id,
                            answer.ok ? "true" : "false", body);
  if (shell_.evaluate(kMainWindowLabel, script, kAnswerTimeout)) return;
  // A busy page or a passing DevTools fault: one more try. The page settles a
  // call once, so an answer that did arrive the first time changes nothing.
  // A page that is gone (reload, close) takes its call with it.
  if (!taking_calls_) return;
  (void)shell_.evaluate(kMainWindowLabel, script, kAnswerTimeout);
}

}  // namespace lumora::app
