// The update commands as another process runs them, and the release signing
// tool.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/base64.h"
#include "cloud_client/release_signing_key.h"
#include "cloud_client/update_manifest.h"
#include "common/json/json.h"
#include "fakes/fake_update_server.h"
#include "platform/paths.h"
#include "support/run_process.h"
#include "support/stopped_invoke.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::FakeUpdateServer;
using testing::run_process;

// Runs the command program as a child process on a private home and hands it the service address
// through an overrides file named in the environment. Each invoke() rewrites that file, so one
// test can switch from no address to the fake's address while the home stays the same.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  testing::ProcessResult invoke(const std::string& command, const std::string& arguments,
                                const std::string& address) {
    const fs::path overrides = home_ / "overrides.json";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the child starts. A named stream could still hold it in its buffer.
    std::ofstream(overrides) << json::to_text(json::Value::object({{"updateServiceAddress", address}}));
    return run_process({LUMORA_INVOKE_PATH, "--home", (home_ / "home").string(), command, arguments},
                       {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  }

  testing::TempDir home_;
  FakeUpdateServer updates_;
};

TEST_F(UpdateCommandsTest, TheProgramTrustsOnlyItsBuiltInKey) {
  // Having no address is a state the check reports in its output, so the exit code is still 0.
  const auto unconfigured = invoke("check_for_update", "{}", "");
  ASSERT_EQ(unconfigured.exit_code, 0) << unconfigured.err;
  EXPECT_EQ(*json::parse(unconfigured.out)->find("state"), json::Value("UNCONFIGURED"));
  EXPECT_EQ(updates_.requests().size(), 0u);

  // A manifest signed by the fake's own key: good for the test binaries,
  // refused by the program, which reads no key from a file or setting.
  updates_.serve(updates_.release("0.5.0", "package"));
  // A refused manifest also exits 0 here: the check puts the failure in its JSON, while the
  // install below exits 1 and writes the same text to stderr.
  const auto checked = invoke("check_for_update", "{}", updates_.address());
  ASSERT_EQ(checked.exit_code, 0) << checked.err;
  const json::Value result = *json::parse(checked.out);
  EXPECT_EQ(*result.find("state"), json::Value("FAILED"));
  EXPECT_EQ(*result.find("error"), json::Value("版本清单的发布签名校验失败"));
  EXPECT_EQ(*result.find("signatureVerified"), json::Value(false));
  // The offered version is still reported beside signatureVerified = false, so a caller must read
  // the state before acting on latestVersion.
  EXPECT_EQ(*result.find("latestVersion"), json::Value("0.5.0"));

  // The install has to repeat the signature check itself, because nothing obliges a caller to run
  // check_for_update first.
  const auto installed = invoke("download_and_install_update", R"({"version":"0.5.0"})", updates_.address());
  EXPECT_EQ(installed.exit_code, 1);
  EXPECT_NE(installed.err.find("版本清单的发布签名校验失败"), std::string::npos) << installed.err;
  // Resolved from the same folder that invoke() passes as --home, so this is the data folder the
  // child would have used.
  const auto paths = platform::resolve_app_paths_for_home(home_ / "home", platform::MapEnvironment{}).value();
  // Neither the folder nor a request to the installer host may exist: the refusal comes before the
  // download, not after it.
  EXPECT_FALSE(fs::exists(paths.data_dir / "updates"));
  EXPECT_TRUE(updates_.installer_host().requests().empty());

  const auto no_version = invoke("download_and_install_update", "{}", updates_.address());
  EXPECT_EQ(no_version.exit_code, 1);
}

// The whole install through another process that trusts the fake's key and
// reaches its HTTPS installer host (test overrides), with a stub xdg-open.
class UpdateInstallProcessTest : public ::testing::Test {
 protected:
  // The stub stands in for the desktop's opener, so no real package installer starts. Without the
  // execute bit the PATH lookup would pass over it.
  UpdateInstallProcessTest() {
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin/xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
    updates_.serve(updates_.release("0.5.0", package_));
  }

  // The settings file, with "test.stop_at"/"test.stop_file" when `stop_at`
  // names a step of writing the package.
  fs::path overrides(std::string_view stop_at = "") {
    const net::CheckedDownload download = updates_.download_settings();
    json::Value values = json::Value::object({
        {"updateServiceAddress", updates_.address()},
        {"testReleasePublicKey", base64_encode(updates_.public_key())},
        {"updateDownloadCaFile", download.ca_file},
        {"updateDownloadHostPins", std::string(testing::kInstallerHost) + "=127.0.0.1"},
    });
    // With an empty `stop_at` both keys are left out and the process runs to its end.
    if (!stop_at.empty()) {
      values["test.stop_at"] = json::Value(stop_at);
      // The pattern ties the stop to files named like the package, so the same step on another
      // file of the home does not trigger it.
      values["test.stop_file"] = json::Value("lumora-*.deb");
    }
    // Each step gets its own file, such as "stop-fsync.json", so the overrides.json that invoke()
    // writes carries no stop into the following run.
    const fs::path file =
        dir_ / (stop_at.empty() ? std::string("overrides.json") : "stop-" + std::string(stop_at) + ".json");
    std::ofstream(file) << json::to_text(values);
    return file;
  }

  // Appends the command to the program and its --home. An empty command is allowed and just opens
  // the home. The stub's folder comes first on PATH, so it wins over an installed xdg-open.
  testing::ProcessResult invoke(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {LUMORA_INVOKE_PATH, "--home", home_.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    return run_process(argv, {"LUMORA_SERVICE_OVERRIDES=" + overrides().string(),
                              "PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin"});
  }

  // Lists finished and temporary files alike, and nothing when the folder does not exist. The
  // names are sorted because directory order is unspecified.
  std::vector<std::string> packages_left() const {
    std::vector<std::string> names;
    const fs::path folder = paths_.data_dir / "updates";
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  // 65536 + 13 = 65549 bytes.
  const std::string package_ = std::string(64 * 1024, 'p') + "debian-binary";
  testing::TempDir dir_;
  // Members are built in the order declared: this needs dir_, and paths_ needs this, so the three
  // must keep their order.
  const fs::path home_ = dir_ / "home";
  const platform::AppPaths paths_ = platform::resolve_app_paths_for_home(home_, platform::MapEnvironment{}).value();
  FakeUpdateServer updates_;
};

// A process killed while it writes the package leaves a partial copy of up
// to the installer's cap; the next opening of the home or the next install
// removes it, and the package kept is the one published.
TEST_F(UpdateInstallProcessTest, AnInstallKilledWhileSavingLeavesNoPackageBehind) {
  // This leaves a finished package for the killed runs to endanger: each round must remove the
  // partial copy and still end with exactly this file.
  const auto first = invoke({"download_and_install_update", R"({"version":"0.5.0"})"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(packages_left(), std::vector<std::string>{"lumora-0.5.0-linux-x86_64.deb"});

  // An empty `next` tests the cleanup done when the home is opened; the other round tests the
  // cleanup done by a new install.
  const struct {
    std::string_view step;
    std::vector<std::string> next;  // what runs on the home after the kill
  } rounds[] = {
      {"fsync", {}},
      {"rename", {"download_and_install_update", R"({"version":"0.5.0"})"}},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.step);
    ASSERT_TRUE(testing::kill_invoke_when_stopped(home_, "download_and_install_update", R"({"version":"0.5.0"})",
                                                  overrides(round.step)));
    // Two files are the finished package and the partial copy. With one, the kill would have
    // missed the write and the cleanup check below would prove nothing.
    ASSERT_EQ(packages_left().size(), 2u) << "the killed install left its temporary";
    const auto next = invoke(round.next);
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(packages_left(), std::vector<std::string>{"lumora-0.5.0-linux-x86_64.deb"});
  }
  // The name alone could hide a truncated file, so all the bytes are compared with what was
  // published.
  std::ifstream kept(paths_.data_dir / "updates/lumora-0.5.0-linux-x86_64.deb", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), package_);
}

// Runs the signing tool on a fresh key and passes its output to the same validate and verify
// functions the program uses, so the two sides cannot drift apart in what they sign. It also
// covers printing the public key and refusing a file that is not a key.
TEST(ReleaseSigningTool, SignsAManifestTheProgramVerifies) {
  testing::TempDir dir;
  // A throwaway key in the form `openssl genpkey -algorithm ed25519` writes.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          &EVP_PKEY_free);
  ASSERT_TRUE(key);
  const fs::path key_file = dir / "release.pem";
  {
    // The inner scope closes the file, which flushes it, before the tool reads it. The null cipher
    // and passphrase write the key unencrypted, so the tool needs no prompt.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(key_file.c_str(), "wb"), &std::fclose);
    ASSERT_EQ(PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  }
  std::string public_key(32, '\0');
  // In and out: it carries the buffer's capacity into the call and the number of bytes written
  // back. A raw Ed25519 public key is 32 bytes.
  std::size_t length = public_key.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length), 1);

  std::ofstream(dir / "package.deb", std::ios::binary) << "package bytes";
  // The manifest states no size, so the size checked below has to come from the file given as
  // --installer.
  std::ofstream(dir / "manifest.json")
      << R"({"product_id":"app.lumora.workstation","version":"0.5.0","platform":"linux-x86_64",)"
         R"("installer_url":"https://downloads.example.com/lumora-0.5.0.deb","sha256":"","notes":"说明"})";

  const auto printed = run_process({LUMORA_SIGN_RELEASE_PATH, "--key", key_file.string(), "--public-key"});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  // The tool gets the private key file alone and derives the public half; its output is one base64
  // line.
  EXPECT_EQ(printed.out, base64_encode(public_key) + "\n");

  const auto signed_run = run_process({LUMORA_SIGN_RELEASE_PATH, "--key", key_file.string(), "--installer",
                                       (dir / "package.deb").string(), (dir / "manifest.json").string()});
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
  auto manifest = cloud_client::validate_update_manifest(signed_run.out);
  ASSERT_TRUE(manifest) << manifest.error() << "\n" << signed_run.out;
  // "package bytes" is 7 + 1 + 5 = 13 bytes.
  EXPECT_EQ(manifest->size_bytes, 13u);
  // Text outside ASCII has to come through the tool's reading and writing unchanged.
  EXPECT_EQ(manifest->notes, "说明");
  const std::string keys[] = {public_key};
  EXPECT_TRUE(cloud_client::verify_release_signature(*manifest, keys));
  // The same manifest fails against the built-in keys, which shows that the success above depends
  // on the key passed in.
  EXPECT_FALSE(cloud_client::verify_release_signature(*manifest, cloud_client::trusted_release_keys()));

  // The package is given as the key. Standard output must stay empty, so a caller that redirects
  // it into a file does not end up with an unsigned manifest.
  const auto wrong_key = run_process({LUMORA_SIGN_RELEASE_PATH, "--key", (dir / "package.deb").string(),
                                      (dir / "manifest.json").string()});
  EXPECT_EQ(wrong_key.exit_code, 1);
  EXPECT_TRUE(wrong_key.out.empty());
}

}  // namespace
}  // namespace lumora
