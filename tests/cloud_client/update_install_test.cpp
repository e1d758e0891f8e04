/*
 * Runs download_and_install_update inside the test process against a fake update service and its
 * HTTPS installer host. A test serves a signed manifest, calls install(), then looks in three
 * places: the returned result or error text, the files under the updates folder, and the launches
 * the opener recorded. A success leaves one package and one launch; a refusal leaves neither. A
 * manifest changed after release() has to be signed again before it is served, or the signature
 * check answers first.
 */
#include "cloud_client/update_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "cloud_client/update_check.h"
#include "common/json/json.h"
#include "fakes/fake_update_server.h"
#include "net/address_screen.h"
#include "platform/paths.h"
#include "support/honoured_test_overrides.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using cloud_client::UpdateManifest;
using testing::FakeAnswer;
using testing::FakeUpdateServer;
using testing::FixturePage;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so
// compare the result with text that is not empty.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UpdateInstallTest : public ::testing::Test {
 protected:
  // Declared first, so it is built before the paths and the fake server and destroyed after them.
  const testing::HonouredTestOverrides honoured_;
  // home_ is declared before paths_, so its path exists when this initialiser reads it.
  UpdateInstallTest() : paths_(platform::resolve_app_paths_for_home(home_.path(), platform::MapEnvironment{}).value()) {
    options_.checked = updates_.download_settings();
    // 1 MiB: far above the 4109-byte test package and below the 2 MiB that the "over the cap" case
    // claims.
    options_.max_installer_bytes = 1024 * 1024;
  }

  // Takes the version the user confirmed, which need not be the one the manifest offers. The keys
  // come from the fake, so its signatures verify here.
  Result<cloud_client::UpdateInstallResult> install(std::string_view version) {
    return cloud_client::download_and_install_update(paths_, updates_.address(), version, updates_.trusted_keys(),
                                                     opener_, options_);
  }

  // Files left under <data>/updates, temporary ones included.
  std::vector<std::string> files_left() const {
    std::vector<std::string> names;
    const fs::path folder = cloud_client::updates_dir(paths_);
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }

  // 4096 + 13 = 4109 bytes.
  const std::string package_ = std::string(4096, 'p') + "debian-binary";
  testing::TempDir home_;
  platform::AppPaths paths_;
  FakeUpdateServer updates_;
  platform::RecordingOpener opener_;
  cloud_client::UpdateInstallOptions options_;
};

TEST_F(UpdateInstallTest, HandsTheVerifiedPackageToTheDesktop) {
  updates_.serve(updates_.release("0.4.1", package_));
  auto installed = install("0.4.1");
  ASSERT_TRUE(installed) << installed.error();
  const fs::path expected = cloud_client::updates_dir(paths_) / "lumora-0.4.1-linux-x86_64.deb";
  // Compared as JSON text to cover the whole result at once. The message is copied from the actual
  // result, so its wording can change without breaking the test.
  EXPECT_EQ(json::to_text(*installed),
            json::to_text(cloud_client::UpdateInstallResult{
                .state = "INSTALLER_OPENED",
                .version = "0.4.1",
                .installer_path = expected.string(),
                .message = installed->message,
            }));
  // One launch, and with the final path, not that of a temporary file.
  EXPECT_EQ(opener_.launched(), std::vector<std::string>{expected.string()});
  EXPECT_EQ(file_text(expected), package_);
  EXPECT_EQ(files_left(), std::vector<std::string>{"lumora-0.4.1-linux-x86_64.deb"});
}

TEST_F(UpdateInstallTest, TheFileNameIsOurOwnWhateverTheServiceWrites) {
  // Both the version and the URL try to steer the path: the version carries "../" steps, the URL
  // encoded slashes and another extension. Just the numbers 0.4.2 may reach the file name.
  UpdateManifest offered = updates_.release("v0.4.2-../../../../tmp/evil", package_,
                                            updates_.publish_installer("/x/..%2F..%2Fevil.sh", package_));
  updates_.serve(offered);
  // Confirms the full version text, as it must match what the manifest offers.
  auto installed = install(offered.version);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(fs::path(installed->installer_path).filename(), "lumora-0.4.2-linux-x86_64.deb");
  // Checking the name alone would miss a file written to another folder.
  EXPECT_EQ(fs::path(installed->installer_path).parent_path(), cloud_client::updates_dir(paths_));
}

TEST_F(UpdateInstallTest, RefusesAnythingNotProvenAndLeavesNoFile) {
  struct Case {
    std::string_view name;
    std::string confirmed;
    // Prepares the manifest (signed by the fake unless the change says not)
    // and the installer host.
    std::function<void(UpdateManifest&, FakeUpdateServer&)> prepare;
    std::string_view error;  // exact, or a prefix when it ends in "："
  };
  const std::string package = package_;
  // Each case breaks one thing. The older and the installed version are set in the manifest and
  // the confirmation alike, so the mismatch check cannot answer for them; the 0.4.9 case changes
  // the confirmation alone.
  const std::vector<Case> cases = {
      {"the installer is shorter than signed", "0.5.0",
       [&](UpdateManifest& m, FakeUpdateServer& u) {
         // Serves 4108 bytes against a signed size of 4109.
         m.installer_url = u.publish_installer("/short.deb", package.substr(1));
       },
       "安装包大小与版本清单不符"},
      {"the installer is longer than signed", "0.5.0",
       [&](UpdateManifest& m, FakeUpdateServer& u) { m.installer_url = u.publish_installer("/long.deb", package + "x"); },
       "安装包大小与版本清单不符"},
      {"another installer of the same size", "0.5.0",
       [&](UpdateManifest& m, FakeUpdateServer& u) {
         // One byte differs and the length is the same, so the size check passes and the digest
         // has to catch it.
         std::string other = package;
         other[0] = 'q';
         m.installer_url = u.publish_installer("/other.deb", other);
       },
       "安装包 SHA-256 与版本清单不符"},
      {"no size", "0.5.0", [](UpdateManifest& m, FakeUpdateServer&) { m.size_bytes.reset(); }, "版本清单缺少安装包大小"},
      {"over the cap", "0.5.0", [](UpdateManifest& m, FakeUpdateServer&) { m.size_bytes = 2 * 1024 * 1024; },
       "安装包大小超过上限"},
      {"a redirect to http", "0.5.0",
       [&](UpdateManifest& m, FakeUpdateServer& u) {
         // The redirect keeps the host and port and changes the scheme, so the refusal is about
         // leaving HTTPS and not about reaching another host.
         FixturePage hop;
         hop.status = 302;
         hop.body = "";
         hop.headers = {{"Location", "http://" + std::string(testing::kInstallerHost) + ":" +
                                         std::to_string(u.installer_host().port()) + "/releases/0.5.0.deb"}};
         u.installer_host().set_page("/hop.deb", hop);
         m.installer_url = u.installer_url("/hop.deb");
       },
       "下载安装包失败："},
      {"an http installer on loopback", "0.5.0",
       [&](UpdateManifest& m, FakeUpdateServer& u) { m.installer_url = u.address() + "/package.deb"; },
       "安装包地址必须使用 HTTPS"},
      {"the installer is missing", "0.5.0",
       [&](UpdateManifest& m, FakeUpdateServer& u) { m.installer_url = u.installer_url("/missing.deb"); },
       "下载安装包失败：HTTP 404"},
      {"an older version", "0.3.1", [](UpdateManifest& m, FakeUpdateServer&) { m.version = "0.3.1"; },
       "该版本不比当前版本新，无需安装"},
      {"the installed version", "0.3.242", [](UpdateManifest& m, FakeUpdateServer&) { m.version = "0.3.242"; },
       "该版本不比当前版本新，无需安装"},
      {"a version the user did not confirm", "0.4.9", [](UpdateManifest&, FakeUpdateServer&) {},
       "确认的版本与更新服务的最新版本不一致"},
      {"another platform's package", "0.5.0",
       [](UpdateManifest& m, FakeUpdateServer&) { m.platform = "windows-x86_64"; }, "安装包不适用于本机平台"},
      {"signed by another key", "0.5.0",
       [](UpdateManifest& m, FakeUpdateServer&) { m.signature = FakeUpdateServer::foreign_signature(m); },
       "版本清单的发布签名校验失败"},
  };
  for (const Case& c : cases) {
    UpdateManifest offered = updates_.release("0.5.0", package_);
    c.prepare(offered, updates_);
    // Signed after prepare, since a changed field would otherwise be refused for its signature and
    // hide the check under test. The foreign signature must stay as it is.
    if (c.name != "signed by another key") updates_.sign(offered);
    updates_.serve(offered);
    auto installed = install(c.confirmed);
    ASSERT_FALSE(installed) << c.name;
    // The marker is the full-width colon. "下载安装包失败：" is matched as a prefix because the rest is
    // the transport's own text, while "下载安装包失败：HTTP 404" has the colon inside and is compared in
    // full.
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(installed.error().starts_with(c.error)) << c.name << ": " << installed.error();
    } else {
      EXPECT_EQ(installed.error(), c.error) << c.name;
    }
    // The cases share one home and one opener, so this is checked in each round to name the case
    // that left something.
    EXPECT_TRUE(files_left().empty()) << c.name;
    EXPECT_TRUE(opener_.launched().empty()) << c.name;
  }
}

// Here the download and its checks succeed and the last step fails. The package is removed all the
// same, so a failed install leaves nothing in the folder.
TEST_F(UpdateInstallTest, AFailedOpenRemovesThePackage) {
  updates_.serve(updates_.release("0.4.1", package_));
  opener_.fail_with("xdg-open missing");
  auto installed = install("0.4.1");
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("无法打开安装包：")) << installed.error();
  EXPECT_TRUE(files_left().empty());
}

TEST_F(UpdateInstallTest, ServiceFailuresComeBackAsTheirTexts) {
  // Called directly because install() passes the fake's address, and this needs an empty one.
  auto unconfigured = cloud_client::download_and_install_update(paths_, "", "0.4.1", updates_.trusted_keys(),
                                                                opener_, options_);
  EXPECT_EQ(unconfigured.error(), "更新服务未配置");
  // The service's own message is kept and the status added: "维护中" with 503 becomes "维护中（HTTP
  // 503）".
  updates_.answer(FakeAnswer::json(503, R"({"message":"维护中"})"));
  EXPECT_EQ(install("0.4.1").error(), "维护中（HTTP 503）");
  EXPECT_TRUE(files_left().empty());
  EXPECT_TRUE(opener_.launched().empty());
}

}  // namespace
}  // namespace lumora
