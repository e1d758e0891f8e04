// A test fixture base: an application opened in a temporary home, as the
// program opens it, with the local zone fixed to UTC+8 (the "today" rules
// depend on it) and one connection of the test's own for writing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "app/application.h"
#include "app/poll_answer.h"
#include "app/program_answers.h"
#include "command/app_state.h"
#include "db/connection.h"
#include "support/temp_dir.h"

namespace lumora::app {

class OpenedHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs in its own process, so the zone set here stays here.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    ASSERT_NO_FATAL_FAILURE(open_home());
  }

  // Opens the home as the program does, and a connection of the test's own.
  // Called again, it first closes both, as a restarted program would.
  void open_home() {
    connection_ = db::DbConnection();
    opened_ = OpenedApplication{};
    auto paths = platform::resolve_app_paths_for_home(home_.path());
    ASSERT_TRUE(paths) << paths.error();
    auto opened = open_application(*paths);
    ASSERT_TRUE(opened) << opened.error();
    opened_ = std::move(*opened);
    auto connection = db::open_database(state().db_path());
    ASSERT_TRUE(connection) << connection.error();
    connection_ = std::move(*connection);
  }

  command::AppState& state() { return *opened_.state; }
  // The desktop layer's answers, for tests that run a command's work with
  // a context of their own.
  DesktopAnswers& answers() { return answers_; }

  // The whole poll answer a fresh build gives on a connection of its own
  // (empty after a failed expectation).
  std::string full_poll_text() {
    auto connection = db::open_database(state().db_path());
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return {};
    auto answer = full_poll_answer(state(), *connection);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? std::move(*answer) : std::string{};
  }

  void exec(std::string_view sql) {
    auto done = db::run_sql_batch(connection_, sql);
    ASSERT_TRUE(done) << db::db_error_text(done.error()) << "\n" << sql;
  }

  testing::TempDir home_;
  OpenedApplication opened_;
  DesktopAnswers answers_;
  db::DbConnection connection_;
};

}  // namespace lumora::app
