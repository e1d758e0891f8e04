#include <gtest/gtest.h>

#include "db/connection.h"

int main(int argc, char** argv) {
  // SQLite set up as the program sets it up first thing.
  (void)lumora::db::configure_sqlite_library();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
