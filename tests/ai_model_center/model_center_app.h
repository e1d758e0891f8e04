// A real application opened on a temporary home (database, key files, user
// key), as the program opens it, for tests of the model-centre commands'
// bodies; plus small readers of its database.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/application.h"
#include "db/connection.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::testing {

class ModelCenterApp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto paths = platform::resolve_app_paths_for_home(home_.path());
    ASSERT_TRUE(paths) << paths.error();
    auto opened = app::open_application(*paths);
    ASSERT_TRUE(opened) << opened.error();
    opened_ = std::move(*opened);
    auto connection = db::open_database(state().db_path());
    ASSERT_TRUE(connection) << connection.error();
    connection_ = std::move(*connection);
  }

  command::AppState& state() { return *opened_.state; }
  db::DbConnection& connection() { return connection_; }
  void exec(std::string_view sql) { testing::exec(connection_, sql); }
  std::string rows(std::string_view sql) { return dump_joined_rows(connection_, sql); }

  TempDir home_;
  app::OpenedApplication opened_;
  db::DbConnection connection_;
};

}  // namespace lumora::testing
