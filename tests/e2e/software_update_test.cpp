// The update check inside the real program: the front end asks at start,
// and a release signed with the key the test build was told to trust is
// offered as verified, while one signed with any other key is not.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/base64.h"
#include "cloud_client/release_signing_key.h"
#include "common/json/json.h"
#include "fakes/fake_update_server.h"
#include "support/desktop_program.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::FakeUpdateServer;
using namespace std::chrono_literals;

TEST(SoftwareUpdate, TheProgramOffersOnlyAVerifiedRelease) {
  FakeUpdateServer updates;
  auto offered = updates.release("0.5.0", "package", "https://downloads.example.com/lumora-0.5.0.deb");
  updates.serve(offered);
  testing::TempDir files;
  const auto overrides = files.path() / "service-overrides.json";
  std::ofstream(overrides) << json::to_text(
      json::Value::object({{"updateServiceAddress", updates.address()},
                           {cloud_client::kTestReleaseKeySetting, base64_encode(updates.public_key())}}));

  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  DesktopProgram program(home.path(), {}, {}, {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  // The front end's own check at start reaches the service.
  for (int i = 0; i < 100 && updates.requests().empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(updates.requests().empty());

  auto check = [&] {
    auto answer = program.evaluate("window.__LUMORA_IPC__.invoke('check_for_update', {})");
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? *answer : json::Value::object({});
  };
  // A member as JSON text, "missing" when absent.
  auto member = [](const json::Value& answer, std::string_view key) {
    const json::Value* found = answer.find(key);
    return found != nullptr ? json::to_text(*found) : std::string("missing");
  };
  const json::Value verified = check();
  EXPECT_EQ(member(verified, "state"), R"("UPDATE_AVAILABLE")") << json::to_text(verified);
  EXPECT_EQ(member(verified, "signatureVerified"), "true");
  EXPECT_EQ(member(verified, "latestVersion"), R"("0.5.0")");

  offered.signature = FakeUpdateServer::foreign_signature(offered);
  updates.serve(offered);
  const json::Value foreign = check();
  EXPECT_EQ(member(foreign, "state"), R"("FAILED")") << json::to_text(foreign);
  EXPECT_EQ(member(foreign, "signatureVerified"), "false");
}

}  // namespace
}  // namespace lumora
