// A full disk, met by a command through the real command layer: the command
// answers in the seller's words what happened and what to do, never
// SQLite's "disk I/O error" or "database or disk is full", and stores
// nothing. The disk fills through a file-size limit on lumora-invoke (its
// signal ignored, so a write past the limit fails as on a full disk); the
// test keeps its own connection open so the shared-memory index and the
// journal already exist and only the command's own writes meet the limit.
// The runtime's health, which cannot record itself then, still answers.
#include <gtest/gtest.h>

#include <string>

#include "db/disk_error_texts.h"
#include "stores/invoked_home.h"

namespace lumora::db {
namespace {

class DiskFullInvoke : public stores::InvokedHome {};

TEST_F(DiskFullInvoke, AWriteOnAFullDiskAnswersTheDiskTextAndStoresNothing) {
  const std::string before = rows("SELECT COUNT(*) FROM stores");
  // Two 512-byte blocks: the journal's header fits, no page does.
  const auto result = testing::run_process(
      {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"", LUMORA_INVOKE_PATH, "--home",
       home_.path().string(), "add_store",
       R"({"input":{"name":"满盘店","platform":"jd","account_label":"","mode":"auto"}})"});
  EXPECT_EQ(result.exit_code, 1) << result.out;
  std::string error = result.err;
  if (error.ends_with('\n')) error.pop_back();
  EXPECT_TRUE(error == kDiskFullText || error == kDiskIoErrorText) << error;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM stores"), before);
}

TEST_F(DiskFullInvoke, TheRuntimeHealthStillAnswersOnAFullDiskAndNeedsAction) {
  const std::string before = rows("SELECT status, last_error, updated_at FROM runtime_state WHERE id = 'runtime-supervisor'");
  const auto result = testing::run_process({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"",
                                            LUMORA_INVOKE_PATH, "--home", home_.path().string(),
                                            "get_runtime_supervisor", "{}"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto answer = json::parse(result.out);
  ASSERT_TRUE(answer) << result.out;
  EXPECT_EQ((*answer)["system_status"].as_string(), "needs_action");
  EXPECT_EQ(rows("SELECT status, last_error, updated_at FROM runtime_state WHERE id = 'runtime-supervisor'"), before);
  // With room again the health is recorded, and normal.
  EXPECT_EQ(invoke("get_runtime_supervisor", "{}")["system_status"].as_string(), "normal");
}

}  // namespace
}  // namespace lumora::db
