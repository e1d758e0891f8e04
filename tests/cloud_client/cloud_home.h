// A home for the cloud client's tests: an AppState on a temporary folder,
// retry pauses recorded instead of slept, and helpers that configure the
// client against a fake cloud and read its files back.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_client/cloud_identity.h"
#include "command/app_state.h"
#include "common/pause.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace lumora::testing {

// Records the pauses it is asked for and sleeps none of them.
class RecordedPauses {
 public:
  Pause pause() {
    return [this](std::chrono::milliseconds wait) {
      std::lock_guard lock(mutex_);
      waits_.push_back(wait);
    };
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

class CloudHome {
 public:
  CloudHome();

  command::AppState& state() { return *state_; }
  const platform::AppPaths& paths() const { return paths_; }
  const std::filesystem::path& home() const { return dir_.path(); }

  // Configures address, code and token; fails the test when refused.
  cloud_client::CloudIdentity configure(const std::string& backend_url, const std::string& code = "cust-1",
                                        std::optional<std::string> token = std::nullopt);
  // Sets the identity's customerId directly.
  void set_customer_id(const std::string& customer_id);

  std::string identity_text() const;
  std::string queue_text() const;

 private:
  TempDir dir_;
  platform::AppPaths paths_;
  std::unique_ptr<command::AppState> state_;
};

// Runs lumora-invoke on the home with `command` and `arguments`, the
// service settings of `overrides_json` and "test.stop_at"/"test.stop_file"
// set to `step` and `file`, waits until the writer stops there and kills it.
// False when it ended without reaching the step.
bool kill_invoke_at(const std::filesystem::path& home, const std::string& command, const std::string& arguments,
                    std::string_view step, std::string_view file, const std::string& overrides_json = "{}",
                    const std::function<void()>& while_stopped = {});

std::string read_text_file(const std::filesystem::path& path);
void write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace lumora::testing
