// A test fixture base for the store and account commands: a home opened by
// lumora-invoke (so the database exists with its schema and seed), a
// connection of the test's own to arrange and read rows, and calls of the
// real command layer in a separate process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "db/connection.h"
#include "platform/paths.h"
#include "support/db_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::stores {

class InvokedHome : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
    auto paths = platform::resolve_app_paths_for_home(home_.path());
    ASSERT_TRUE(paths) << paths.error();
    paths_ = *paths;
    db_ = testing::open_file(paths_.database_path);
  }

  // Arguments longer than one command-line argument may be (128 KiB) go
  // through standard input.
  testing::ProcessResult run(std::string_view command, std::string_view arguments) {
    constexpr std::size_t kLongestArgument = 64 * 1024;
    const bool piped = arguments.size() > kLongestArgument;
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command),
         piped ? std::string("-") : std::string(arguments)},
        invoke_environment_, piped ? std::string(arguments) : std::string());
  }

  // The command's JSON answer; an error fails the test.
  json::Value invoke(std::string_view command, std::string_view arguments) {
    auto result = run(command, arguments);
    EXPECT_EQ(result.exit_code, 0) << command << " " << arguments << ": " << result.err;
    auto answer = json::parse(result.out);
    EXPECT_TRUE(answer) << result.out;
    return answer ? *answer : json::Value();
  }

  // The error text of a command that must fail (without the final newline).
  std::string invoke_error(std::string_view command, std::string_view arguments) {
    auto result = run(command, arguments);
    EXPECT_EQ(result.exit_code, 1) << command << " " << arguments << ": " << result.out;
    if (result.err.ends_with('\n')) result.err.pop_back();
    return result.err;
  }

  void exec(std::string_view sql) { testing::exec(db_, sql); }

  // Every row of the query, values joined by '|', one line per row.
  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(db_, sql, params);
  }

  // The member `key` of the first item of `list` whose "id" is `id`.
  static const json::Value* item_with_id(const json::Value& list, std::string_view id) {
    if (!list.is_array()) return nullptr;
    for (const json::Value& item : list.as_array()) {
      const json::Value* item_id = item.find("id");
      if (item_id != nullptr && item_id->string_if() == id) return &item;
    }
    return nullptr;
  }

  testing::TempDir home_;
  // Extra environment of every lumora-invoke run (service overrides, say).
  std::vector<std::string> invoke_environment_;
  platform::AppPaths paths_;
  db::DbConnection db_;
};

}  // namespace lumora::stores
