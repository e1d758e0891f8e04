// The programs open libcurl at their first request instead of linking it,
// through the real command layer: the update check reaches its service with
// the library as installed, and with a damaged library in its place the
// check fails with the text that says so and nothing is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "net/http_failure_texts.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

TEST(CurlLibraryInvoke, TheFirstRequestOpensTheLibraryOrFailsWithItsText) {
  struct Case {
    const char* name;
    bool damaged_library;
  };
  for (const Case& c : {Case{"installed", false}, Case{"damaged", true}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    testing::FakeOpenAiServer service;
    const fs::path overrides = home.path() / "overrides.json";
    std::ofstream(overrides) << json::to_text(
        json::Value::object({{"updateServiceAddress", json::Value(service.url(""))}}));
    std::vector<std::string> environment = {"LUMORA_SERVICE_OVERRIDES=" + overrides.string(), "no_proxy=*"};
    if (c.damaged_library) {
      // Found first by the loader's search, as a cut copy would be.
      const fs::path libraries = home.path() / "libraries";
      fs::create_directories(libraries);
      std::ofstream(libraries / "libcurl.so.4") << "not a library";
      environment.push_back("LD_LIBRARY_PATH=" + libraries.string());
    }
    const auto answered = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", (home.path() / "data").string(), "check_for_update", "{}"}, environment);
    ASSERT_EQ(answered.exit_code, 0) << answered.err;
    const auto answer = json::parse(answered.out);
    ASSERT_TRUE(answer && answer->is_object()) << answered.out;
    const std::string error = answer->find("error") != nullptr && answer->find("error")->is_string()
                                  ? answer->find("error")->as_string()
                                  : std::string();
    if (c.damaged_library) {
      EXPECT_EQ(*answer->find("state"), json::Value("FAILED")) << answered.out;
      EXPECT_NE(error.find(net::kNetworkLibraryMissingText), std::string::npos) << answered.out;
      EXPECT_EQ(service.request_count(), 0u);
    } else {
      EXPECT_EQ(error.find(net::kNetworkLibraryMissingText), std::string::npos) << answered.out;
      EXPECT_GE(service.request_count(), 1u) << answered.out;
    }
  }
}

}  // namespace
}  // namespace lumora
