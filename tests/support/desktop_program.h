// The real program (its test build, which opens a loopback debugging port)
// started on a temporary home, with a DevTools connection to its main window.
// Shared by the end-to-end tests and the start-up benchmark.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cdp/connection.h"
#include "cdp/websocket_transport.h"
#include "common/json/json.h"
#include "common/result.h"

namespace lumora::testing {

using namespace std::chrono_literals;

class DesktopProgram {
 public:
  // `environment`: extra "NAME=value" entries for the program. `program`:
  // another build of it (one unpacked from the package, say), which then
  // writes no debugging address itself.
  explicit DesktopProgram(const std::filesystem::path& home, std::vector<std::string> extra_args = {},
                          std::string display = {}, std::vector<std::string> environment = {},
                          std::string program = LUMORA_E2E_PROGRAM_PATH)
      : home_(home) {
    forget_attachment();
    pid_ = fork();
    if (pid_ == 0) {
      for (auto& entry : environment) putenv(entry.data());
      setenv("LUMORA_HOME", home.c_str(), 1);
      if (display.empty()) {
        setenv("LUMORA_HEADLESS", "1", 1);
        unsetenv("DISPLAY");
      } else {
        unsetenv("LUMORA_HEADLESS");
        setenv("DISPLAY", display.c_str(), 1);
      }
      std::vector<char*> argv{program.data()};
      for (auto& arg : extra_args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~DesktopProgram() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Drops the written debugging address, so that the next attach() waits
  // for the one a restarted main browser writes.
  void forget_attachment() { std::filesystem::remove(home_ / "main-debugging-port"); }

  // Connects to the browser and attaches to the main window's page.
  Status attach() {
    connection_.reset();
    target_id_.clear();
    std::string websocket;
    for (int i = 0; i < 200 && websocket.empty(); ++i) {
      std::ifstream in(home_ / "main-debugging-port");
      std::string port;
      std::getline(in, port);
      std::getline(in, websocket);
      if (websocket.empty()) std::this_thread::sleep_for(100ms);
    }
    if (websocket.empty()) return fail("no debugging port");
    auto transport = cdp::connect_websocket(websocket, 5s);
    if (!transport) return fail(transport.error());
    connection_ = std::make_unique<cdp::Connection>(std::move(*transport));
    // The window may not have committed its first address yet.
    for (int i = 0; i < 300 && target_id_.empty(); ++i) {
      auto targets = connection_->call("Target.getTargets");
      if (!targets) return fail(targets.error());
      for (const auto& target : targets->find("targetInfos")->as_array()) {
        if (target.find("type")->as_string() == "page" &&
            target.find("url")->as_string().starts_with("http://app.localhost/")) {
          target_id_ = target.find("targetId")->as_string();
        }
      }
      if (target_id_.empty()) std::this_thread::sleep_for(100ms);
    }
    if (target_id_.empty()) return fail("no main window page");
    auto attached = connection_->call("Target.attachToTarget",
                                      json::Value::object({{"targetId", target_id_}, {"flatten", true}}));
    if (!attached) return fail(attached.error());
    session_ = attached->find("sessionId")->as_string();
    // The page may still be loading: wait for its bridge.
    for (int i = 0; i < 300; ++i) {
      auto ready = connection_->call(
          "Runtime.evaluate",
          json::Value::object({{"expression", "typeof window.__LUMORA_IPC__"}, {"returnByValue", true}}), session_,
          10s);
      if (ready && ready->find("result") && ready->find("result")->find("value") &&
          ready->find("result")->find("value")->string_if() == "object") {
        return {};
      }
      std::this_thread::sleep_for(100ms);
    }
    return fail("the main window never offered its bridge");
  }

  // Evaluates in the main window, awaiting a promise; the value or the error.
  Result<json::Value> evaluate(const std::string& expression) {
    auto reply = connection_->call(
        "Runtime.evaluate",
        json::Value::object({{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}),
        session_, 30s);
    if (!reply) return fail(reply.error());
    if (const auto* exception = reply->find("exceptionDetails")) return fail(json::to_text(*exception));
    const auto* value = reply->find("result")->find("value");
    return value != nullptr ? *value : json::Value();
  }

  cdp::Connection& connection() { return *connection_; }
  const std::string& session() const { return session_; }
  const std::string& target_id() const { return target_id_; }

  void signal(int number) { kill(pid_, number); }
  pid_t pid() const { return pid_; }

  // Waits for the program to end; its exit code, or -1 on time-out.
  int wait_exit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::unique_ptr<cdp::Connection> connection_;
  std::string target_id_;
  std::string session_;
};

}  // namespace lumora::testing
