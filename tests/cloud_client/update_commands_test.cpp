// The update commands as another process runs them, and the release signing
// tool.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ai_gateway/base64.h"
#include "cloud_client/release_signing_key.h"
#include "cloud_client/update_manifest.h"
#include "common/json/json.h"
#include "fakes/fake_update_server.h"
#include "platform/paths.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::FakeUpdateServer;
using testing::run_process;

class UpdateCommandsTest : public ::testing::Test {
 protected:
  testing::ProcessResult invoke(const std::string& command, const std::string& arguments,
                                const std::string& address) {
    const fs::path overrides = home_ / "overrides.json";
    std::ofstream(overrides) << json::to_text(json::Value::object({{"updateServiceAddress", address}}));
    return run_process({LUMORA_INVOKE_PATH, "--home", (home_ / "home").string(), command, arguments},
                       {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  }

  testing::TempDir home_;
  FakeUpdateServer updates_;
};

TEST_F(UpdateCommandsTest, TheProgramTrustsOnlyItsBuiltInKey) {
  const auto unconfigured = invoke("check_for_update", "{}", "");
  ASSERT_EQ(unconfigured.exit_code, 0) << unconfigured.err;
  EXPECT_EQ(*json::parse(unconfigured.out)->find("state"), json::Value("UNCONFIGURED"));
  EXPECT_EQ(updates_.requests().size(), 0u);

  // A manifest signed by the fake's own key: good for the test binaries,
  // refused by the program, which reads no key from a file or setting.
  updates_.serve(updates_.release("0.5.0", "package"));
  const auto checked = invoke("check_for_update", "{}", updates_.address());
  ASSERT_EQ(checked.exit_code, 0) << checked.err;
  const json::Value result = *json::parse(checked.out);
  EXPECT_EQ(*result.find("state"), json::Value("FAILED"));
  EXPECT_EQ(*result.find("error"), json::Value("版本清单的发布签名校验失败"));
  EXPECT_EQ(*result.find("signatureVerified"), json::Value(false));
  EXPECT_EQ(*result.find("latestVersion"), json::Value("0.5.0"));

  const auto installed = invoke("download_and_install_update", R"({"version":"0.5.0"})", updates_.address());
  EXPECT_EQ(installed.exit_code, 1);
  EXPECT_NE(installed.err.find("版本清单的发布签名校验失败"), std::string::npos) << installed.err;
  const auto paths = platform::resolve_app_paths_for_home(home_ / "home", platform::MapEnvironment{}).value();
  EXPECT_FALSE(fs::exists(paths.data_dir / "updates"));
  EXPECT_TRUE(updates_.installer_host().requests().empty());

  const auto no_version = invoke("download_and_install_update", "{}", updates_.address());
  EXPECT_EQ(no_version.exit_code, 1);
}

TEST(ReleaseSigningTool, SignsAManifestTheProgramVerifies) {
  testing::TempDir dir;
  // A throwaway key in the form `openssl genpkey -algorithm ed25519` writes.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          &EVP_PKEY_free);
  ASSERT_TRUE(key);
  const fs::path key_file = dir / "release.pem";
  {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(key_file.c_str(), "wb"), &std::fclose);
    ASSERT_EQ(PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  }
  std::string public_key(32, '\0');
  std::size_t length = public_key.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length), 1);

  std::ofstream(dir / "package.deb", std::ios::binary) << "package bytes";
  std::ofstream(dir / "manifest.json")
      << R"({"product_id":"app.lumora.workstation","version":"0.5.0","platform":"linux-x86_64",)"
         R"("installer_url":"https://downloads.example.com/lumora-0.5.0.deb","sha256":"","notes":"说明"})";

  const auto printed = run_process({LUMORA_SIGN_RELEASE_PATH, "--key", key_file.string(), "--public-key"});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_EQ(printed.out, ai_gateway::base64_encode(public_key) + "\n");

  const auto signed_run = run_process({LUMORA_SIGN_RELEASE_PATH, "--key", key_file.string(), "--installer",
                                       (dir / "package.deb").string(), (dir / "manifest.json").string()});
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
  auto manifest = cloud_client::validate_update_manifest(signed_run.out);
  ASSERT_TRUE(manifest) << manifest.error() << "\n" << signed_run.out;
  EXPECT_EQ(manifest->size_bytes, 13u);
  EXPECT_EQ(manifest->notes, "说明");
  const std::string keys[] = {public_key};
  EXPECT_TRUE(cloud_client::verify_release_signature(*manifest, keys));
  EXPECT_FALSE(cloud_client::verify_release_signature(*manifest, cloud_client::trusted_release_keys()));

  const auto wrong_key = run_process({LUMORA_SIGN_RELEASE_PATH, "--key", (dir / "package.deb").string(),
                                      (dir / "manifest.json").string()});
  EXPECT_EQ(wrong_key.exit_code, 1);
  EXPECT_TRUE(wrong_key.out.empty());
}

}  // namespace
}  // namespace lumora
