// The seller's model behind a fake that holds its answers while a page chain
// test wants: every chat call is counted, waits while the model is held and
// then answers with the given reply. The store is pointed at it through the
// gateway, so a question no rule answers goes to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/fake_openai_server.h"
#include "support/run_process.h"

namespace lumora::testing {

class HeldModel {
 public:
  HeldModel(std::string reply, bool held) : reply_(std::move(reply)) { gate_->held = held; }
  ~HeldModel() { hold(false); }
  HeldModel(const HeldModel&) = delete;
  HeldModel& operator=(const HeldModel&) = delete;

  // Installs the answers on the fake; before the program starts.
  void install() {
    server_.on_request([gate = gate_, reply = reply_](const CapturedRequest& request) -> std::optional<FakeAnswer> {
      if (!request.path.ends_with("/chat/completions")) return std::nullopt;
      std::unique_lock lock(gate->mutex);
      ++gate->calls;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return !gate->held; });
      return FakeAnswer::chat(reply, 30, 8);
    });
  }

  // The home's reply settings with this model through the gateway, at
  // `confidence_threshold` (a JSON number).
  void configure(const std::filesystem::path& home, std::string_view confidence_threshold) {
    const auto saved = run_process(
        {LUMORA_INVOKE_PATH, "--home", home.string(), "save_settings",
         R"({"input":{"default_mode":"auto","confidence_threshold":)" + std::string(confidence_threshold) +
             R"(,"reply_delay_ms":0,"max_auto_replies":3,)"
             R"("quiet_hours_enabled":false,"quiet_hours_start":"23:00","quiet_hours_end":"08:00",)"
             R"("ai_provider":"openai_compatible","ai_base_url":")" + server_.base_url("/v1") +
             R"(","ai_model":"fake-model","gateway_enabled":true,"has_api_key":false,"redact_logs":true,)"
             R"("risk_keywords":"","sensitive_alert_enabled":false,"sensitive_alert_keywords":"",)"
             R"("system_prompt":"提示","fallback_reply":"稍等，我帮您确认。","api_key":"sk-test-page-chain"}})"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }

  void hold(bool held) {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->held = held;
    }
    gate_->changed.notify_all();
  }

  int calls() {
    std::lock_guard lock(gate_->mutex);
    return gate_->calls;
  }

  bool wait_for_call(std::chrono::seconds within) {
    std::unique_lock lock(gate_->mutex);
    return gate_->changed.wait_for(lock, within, [&] { return gate_->calls > 0; });
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool held = false;
  };

  std::string reply_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  FakeOpenAiServer server_;
};

}  // namespace lumora::testing
