/*
 * Runs lumora-invoke as a child process and checks its exit code, its two output texts and the
 * audit rows left in the database. The fixture gives each test a new temporary home, and the zero
 * counts and empty lists expected below depend on that. Answers are compared as raw text where the
 * order of members matters, and parsed as JSON where the content does.
 */
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "db/connection.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::run_process;

// Runs one command through lumora-invoke on a fresh home.
class CommandLayerTest : public ::testing::Test {
 protected:
  testing::ProcessResult invoke(const std::string& command, const std::string& arguments = "{}") {
    return run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), command, arguments});
  }
  testing::TempDir home_;
};

TEST_F(CommandLayerTest, BootstrapAnswersAndRecordsItself) {
  auto answer = invoke("bootstrap");
  ASSERT_EQ(answer.exit_code, 0) << answer.err;
  EXPECT_TRUE(answer.out.starts_with(R"({"stats":{"active_stores":0,)")) << answer.out.substr(0, 200);
  EXPECT_TRUE(answer.out.ends_with("\"erp_connections\":[]}\n"));
  auto snapshot = json::parse(answer.out);
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  ASSERT_EQ(snapshot->find("audit")->as_array().front().find("event_type")->as_string(), "app.bootstrap");

  auto database = db::open_database(home_ / "data" / "app.lumora.workstation" / "kestrelon.sqlite3");
  EXPECT_EQ(*db::query_count(*database, "SELECT COUNT(*) FROM audit_events WHERE action = 'app.bootstrap'"), 1);

  // The name differs only in its first letter. It must be refused, and the count staying at 1
  // shows that the refused call recorded no second bootstrap event.
  auto wrong_case = invoke("Bootstrap");
  EXPECT_EQ(wrong_case.exit_code, 1);
  EXPECT_EQ(wrong_case.err, "Command Bootstrap not found\n");
  EXPECT_EQ(*db::query_count(*database, "SELECT COUNT(*) FROM audit_events WHERE action = 'app.bootstrap'"), 1);
}

TEST_F(CommandLayerTest, RuntimeSupervisorAnswersItsStatusRecord) {
  auto answer = invoke("get_runtime_supervisor");
  ASSERT_EQ(answer.exit_code, 0) << answer.err;
  EXPECT_TRUE(answer.out.starts_with(R"({"system_status":"normal","last_heartbeat":")")) << answer.out;
  const char* members[] = {"\"last_error\":null,\"task_counts\":{", "\"outbox_counts\":{", "\"receipt_counts\":{",
                           "\"execution\":{", "\"platforms\":[]", "\"task_event_count\":0", "\"warnings\":[]",
                           "\"recent_tasks\":[]", "\"services\":[]}"};
  // Each search starts at the previous match, so the loop checks the order of the members as well
  // as their presence.
  std::size_t at = 0;
  for (const char* member : members) {
    auto found = answer.out.find(member, at);
    ASSERT_NE(found, std::string::npos) << member;
    at = found;
  }
}

TEST_F(CommandLayerTest, PollAnswersBothSnapshots) {
  auto answer = invoke("poll_platform_sessions");
  ASSERT_EQ(answer.exit_code, 0) << answer.err;
  EXPECT_TRUE(answer.out.starts_with(R"({"app":{"stats":)"));
  auto operations_at = answer.out.find(R"(,"operations":{"accounts":[],"approval_channels":[],"approvals":[],)");
  EXPECT_NE(operations_at, std::string::npos);
  // The ending closes the last list, then the operations object, then the outer object.
  EXPECT_TRUE(answer.out.ends_with("]}}\n"));
  EXPECT_TRUE(json::parse(answer.out));
}

TEST_F(CommandLayerTest, ServiceOverridesThatCannotBeReadStopTheStart) {
  // Calls run_process directly because invoke takes no environment entries. Nothing creates
  // absent.json, so the start itself has to fail, before bootstrap can answer.
  auto missing = run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), "bootstrap", "{}"},
                             {"LUMORA_SERVICE_OVERRIDES=" + (home_ / "absent.json").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("无法读取服务配置文件"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace lumora
