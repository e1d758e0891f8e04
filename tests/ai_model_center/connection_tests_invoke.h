// Runs model-centre commands through the real program's command layer
// (lumora-invoke) on a temporary home, with a service-override file that
// points fixed service addresses and time-outs at loopback fakes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::testing {

class InvokeHome {
 public:
  // `overrides`: the JSON object of named service values; `environment`:
  // further "NAME=value" entries for every run (a proxy, say).
  explicit InvokeHome(const json::Value& overrides, std::vector<std::string> environment = {})
      : environment_(std::move(environment)) {
    std::ofstream(overrides_path()) << json::to_text(overrides);
    environment_.push_back("LUMORA_SERVICE_OVERRIDES=" + overrides_path().string());
  }

  // The command's JSON answer; a failing command fails the test.
  json::Value invoke(std::string_view command, std::string_view arguments) {
    const ProcessResult result = run(command, arguments);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
    auto answer = json::parse(result.out);
    EXPECT_TRUE(answer) << command << ": " << result.out;
    return answer ? *answer : json::Value();
  }

  // The command's answer as the program printed it (without the final line
  // break); a failing command fails the test.
  std::string invoke_text(std::string_view command, std::string_view arguments) {
    ProcessResult result = run(command, arguments);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
  }

  // The error text (with its line break) of a command that must fail.
  std::string invoke_error(std::string_view command, std::string_view arguments) {
    const ProcessResult result = run(command, arguments);
    EXPECT_EQ(result.exit_code, 1) << command << ": " << result.out;
    return result.err;
  }

  const std::filesystem::path& path() const { return home_.path(); }

 private:
  std::filesystem::path overrides_path() const { return files_ / "service-overrides.json"; }

  ProcessResult run(std::string_view command, std::string_view arguments) {
    return run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command), std::string(arguments)},
        environment_);
  }

  TempDir home_;
  TempDir files_;
  std::vector<std::string> environment_;
};

}  // namespace lumora::testing
