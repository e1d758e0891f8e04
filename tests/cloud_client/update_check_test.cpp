/*
 * Covers the update check from its small parts to the whole exchange: parsing and comparing
 * versions, accepting a service address, and asking a fake update server for a signed manifest.
 * The tests of the exchange shape a manifest, have the server serve it and examine the
 * UpdateCheckResult. A change to a manifest needs a new signature unless the test wants an earlier
 * failure. The result shows how far a check got: a manifest rejected for its form or fields leaves
 * latest_version empty, a failed signature still shows it, and signature_verified is set once the
 * signature holds.
 */
#include "cloud_client/update_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud_client/release_signing_key.h"
#include "cloud_client/update_manifest.h"
#include "common/json/json.h"
#include "common/text.h"
#include "fakes/fake_update_server.h"
#include "fakes/refusing_port.h"
#include "platform/paths.h"

namespace lumora {
namespace {

using cloud_client::check_for_update;
using cloud_client::UpdateCheckResult;
using cloud_client::UpdateManifest;
using testing::FakeAnswer;
using testing::FakeUpdateServer;

// 64 hex characters, the length of a SHA-256 in hex. The digest rows below cut one off for 63, add
// one for 65, or keep 64 with a g at the end.
constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(UpdateVersion, ParsesTheVersionRule) {
  struct Case {
    std::string_view text;
    std::vector<std::uint64_t> parts;  // empty: the error below
    std::string_view error;
  };
  // Surrounding blanks and leading v's go first, then everything from the first hyphen, so "-1.2"
  // has nothing left and counts as empty. What remains is one to four numbers split at dots, each
  // with at most one plus in front: "+1.+2" gives 1 and 2, "1.2+3" fails. 18446744073709551615 is
  // the largest unsigned 64-bit value; one more is refused, not wrapped. An error quotes the text
  // as given, leading blank included.
  const Case cases[] = {
      {"1", {1}, ""},
      {" v0.3.242 ", {0, 3, 242}, ""},
      {"vV1.2", {1, 2}, ""},
      {"1.2.3.4-rc1+build", {1, 2, 3, 4}, ""},
      {"+1.+2", {1, 2}, ""},
      {"18446744073709551615", {18446744073709551615ull}, ""},
      {"", {}, "版本号不能为空"},
      {"  v ", {}, "版本号不能为空"},
      {"-1.2", {}, "版本号不能为空"},
      {"1.2.3.4.5", {}, "版本号无效：1.2.3.4.5"},
      {"1..2", {}, "版本号无效：1..2"},
      {"1.2.", {}, "版本号无效：1.2."},
      {"1.a", {}, "版本号无效：1.a"},
      {" 1.2 .3", {}, "版本号无效： 1.2 .3"},
      {"1.-2", {}, "版本号无效：1.-2"},
      {"++1", {}, "版本号无效：++1"},
      {"1.2+3", {}, "版本号无效：1.2+3"},
      {"18446744073709551616", {}, "版本号无效：18446744073709551616"},
  };
  for (const Case& c : cases) {
    auto parsed = cloud_client::parse_version(c.text);
    if (c.parts.empty()) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, c.parts) << c.text;
    }
  }
}

TEST(UpdateVersion, ComparesPositionByPosition) {
  struct Case {
    std::string_view left;
    std::string_view right;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"V0.3.236-rc1", "0.3.235", std::strong_ordering::greater},
      {"0.3.235-beta", "0.3.235", std::strong_ordering::equal},
      {"1.10", "1.9", std::strong_ordering::greater},
      {"1.2", "1.2.0.0", std::strong_ordering::equal},
      {"0.3.242", "0.4", std::strong_ordering::less},
      {"18446744073709551615", "1", std::strong_ordering::greater},
  };
  for (const Case& c : cases) {
    auto order = cloud_client::compare_versions(c.left, c.right);
    ASSERT_TRUE(order) << c.left << " " << c.right;
    EXPECT_TRUE(*order == c.order) << c.left << " vs " << c.right;
  }
  EXPECT_EQ(cloud_client::compare_versions("1.2", "x").error(), "版本号无效：x");
}

TEST(UpdateServiceAddress, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    std::string_view address;
    std::string_view answer;  // the kept text, or the failure
  };
  // The kept text is normalised: scheme and host in lower case, the default port 443 and trailing
  // slashes dropped. Plain http passes for this machine only, by name or in IPv4 or IPv6 form. A
  // login is refused even when just the password is given.
  const Case cases[] = {
      {"https://updates.example.com/api//", "https://updates.example.com/api"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://localhost:1", "http://localhost:1"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://updates.example.com", "更新服务地址必须使用 HTTPS"},
      {"http://192.168.1.2", "更新服务地址必须使用 HTTPS"},
      {"ftp://127.0.0.1/", "更新服务地址必须使用 HTTPS"},
      {"https://user@updates.example.com", "更新服务地址不能携带账号密码"},
      {"https://:secret@updates.example.com", "更新服务地址不能携带账号密码"},
      {"updates.example.com", "更新服务地址格式无效"},
      {"https://", "更新服务地址格式无效"},
      {"HTTPS://Updates.Example.com:443/api", "https://updates.example.com/api"},
      {"http://127.0.0.1\\@evil.example", "更新服务地址格式无效"},
  };
  for (const Case& c : cases) {
    auto kept = cloud_client::validate_service_address(c.address, cloud_client::kUpdateServiceLabel);
    EXPECT_EQ(kept ? *kept : kept.error(), c.answer) << c.address;
  }
}

TEST(UpdateCheck, UnconfiguredAsksNothing) {
  FakeUpdateServer updates;
  const UpdateCheckResult result = check_for_update("", updates.trusted_keys());
  // The whole text is compared, which pins the member names and their order as well as the values.
  // Not being configured is a state of its own, with neither an error nor a check time.
  EXPECT_EQ(json::to_text(result),
            R"({"currentVersion":"0.3.242","state":"UNCONFIGURED","latestVersion":null,"releaseNotes":"",)"
            R"("publishedAt":null,"installerUrl":null,"sha256":null,"signatureVerified":false,"mandatory":false,)"
            R"("downloadSizeBytes":null,"checkedAt":null,"error":null})");
  EXPECT_TRUE(updates.requests().empty());
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // A signed manifest for `version`, its installer never fetched by a check.
  UpdateManifest manifest(std::string version = "0.4.0") {
    // "package bytes" is 13 bytes long, the download size expected below. The manifest comes back
    // signed, so it can be served as it is.
    return updates_.release(std::move(version), "package bytes", "https://downloads.example.com/lumora.deb");
  }

  UpdateCheckResult check() { return check_for_update(updates_.address(), updates_.trusted_keys()); }

  FakeUpdateServer updates_;
};

TEST_F(UpdateCheckTest, AsksForThisProgramsReleaseOnItsPlatform) {
  updates_.serve(manifest());
  // The extra slash must be dropped before the path is added, or the target would start with two.
  check_for_update(updates_.address() + "/", updates_.trusted_keys());
  ASSERT_EQ(updates_.requests().size(), 1u);
  const auto request = updates_.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target,
            "/v1/software/updates/latest?product_id=app.lumora.workstation&version=0.3.242&platform=linux-x86_64");
  EXPECT_EQ(request.header("User-Agent"), "Ovren-Kestrelon/0.3.242");
  EXPECT_TRUE(request.body.empty());
}

TEST_F(UpdateCheckTest, AnAddressWithAQueryOrFragmentAsksNothing) {
  updates_.serve(manifest());
  // Text added after a # belongs to the fragment and after a ? to the query, so a path put behind
  // either would not reach the server as a path. Such an address is refused before a request goes
  // out.
  for (const std::string& address : {updates_.address() + "#@evil.example", updates_.address() + "?x=1"}) {
    const UpdateCheckResult result = check_for_update(address, updates_.trusted_keys());
    EXPECT_EQ(result.state, "FAILED") << address;
    EXPECT_EQ(result.error, "更新服务地址格式无效") << address;
  }
  EXPECT_TRUE(updates_.requests().empty());
}

TEST_F(UpdateCheckTest, AVerifiedManifestIsOfferedOnlyWhenNewer) {
  struct Case {
    std::string_view name;
    std::string version;
    bool wrapped;
    std::string_view state;
  };
  const Case cases[] = {
      {"newer", "0.4.0", false, "UPDATE_AVAILABLE"},
      {"newer, wrapped in data", "V0.3.243-rc1", true, "UPDATE_AVAILABLE"},
      {"equal", "0.3.242", false, "UP_TO_DATE"},
      {"equal with a suffix", "0.3.242.0-hotfix", true, "UP_TO_DATE"},
      {"older", "0.3.99", false, "UP_TO_DATE"},
  };
  for (const Case& c : cases) {
    UpdateManifest offered = manifest(c.version);
    offered.sha256 = ascii_upper(offered.sha256);
    offered.mandatory = true;
    // The digest and the mandatory flag were changed after manifest() had signed, so the signature
    // is made anew.
    updates_.sign(offered);
    updates_.serve(offered, c.wrapped);
    const UpdateCheckResult result = check();
    EXPECT_EQ(result.state, c.state) << c.name << ": " << result.error.value_or("");
    EXPECT_TRUE(result.signature_verified) << c.name;
    EXPECT_EQ(result.error, std::nullopt) << c.name;
    EXPECT_EQ(result.current_version, "0.3.242");
    EXPECT_EQ(result.latest_version, c.version) << c.name;
    EXPECT_EQ(result.release_notes, "修复若干问题");
    EXPECT_EQ(result.published_at, "2026-12-01T08:00:00+00:00");
    EXPECT_EQ(result.installer_url, "https://downloads.example.com/lumora.deb");
    EXPECT_EQ(result.sha256, ascii_lower(offered.sha256));
    EXPECT_TRUE(result.mandatory);
    EXPECT_EQ(result.download_size_bytes, 13u);
    ASSERT_TRUE(result.checked_at) << c.name;
    EXPECT_TRUE(result.checked_at->ends_with("+00:00")) << *result.checked_at;
  }
}

TEST_F(UpdateCheckTest, AVerifiedReleaseForAnotherPlatformIsNotOffered) {
  for (std::string_view platform : {"windows-x86_64", ""}) {
    UpdateManifest offered = manifest();
    offered.platform = platform;
    // Signed with the other platform in place, so the signature holds and the platform itself is
    // what the check turns down; signature_verified stays true in spite of the failure.
    updates_.sign(offered);
    updates_.serve(offered);
    const UpdateCheckResult result = check();
    EXPECT_EQ(result.state, "FAILED") << platform;
    EXPECT_EQ(result.error, "安装包不适用于本机平台") << platform;
    EXPECT_TRUE(result.signature_verified) << platform;
  }
}

TEST_F(UpdateCheckTest, ReadsTheBodyAsTheManifestWhenDataIsNoObject) {
  UpdateManifest offered = manifest();
  offered.notes.clear();
  // 100 three-byte characters and 9900 single-byte ones make 10000 characters but 10200 bytes: the
  // limit on notes counts characters, and exactly 10000 still passes.
  for (int i = 0; i < 100; ++i) offered.notes += "说";
  offered.notes += std::string(9900, 'x');
  updates_.sign(offered);
  const std::string text = json::to_text(offered);
  for (std::string_view data : {R"("text")", "5", "[1]", "null"}) {
    // substr(1) drops the opening brace of the manifest, so its members follow data in one object.
    // As data is no object here, the manifest is read from the body itself.
    updates_.answer(FakeAnswer::json(200, std::string(R"({"data":)") + std::string(data) + "," + text.substr(1)));
    const UpdateCheckResult result = check();
    EXPECT_EQ(result.state, "UPDATE_AVAILABLE") << data << ": " << result.error.value_or("");
    EXPECT_EQ(char_count(result.release_notes), 10000u);
  }
}

TEST_F(UpdateCheckTest, AnUnverifiedSignatureFailsWithTheManifestShown) {
  struct Case {
    std::string_view name;
    void (*change)(UpdateManifest&);
    bool trust_fake = true;
  };
  const Case cases[] = {
      {"version changed after signing", [](UpdateManifest& m) { m.version = "9.9.9"; }},
      {"digest changed after signing", [](UpdateManifest& m) { m.sha256 = std::string(kDigest); }},
      {"size changed after signing", [](UpdateManifest& m) { m.size_bytes = 1; }},
      {"installer changed after signing",
       [](UpdateManifest& m) { m.installer_url = "https://downloads.example.com/other.deb"; }},
      {"platform changed after signing", [](UpdateManifest& m) { m.platform = "windows-x86_64"; }},
      {"signed by another key",
       [](UpdateManifest& m) { m.signature = FakeUpdateServer::foreign_signature(m); }},
      {"signature not base64", [](UpdateManifest& m) { m.signature = "not base64!"; }},
      {"signature too short", [](UpdateManifest& m) { m.signature = m.signature.substr(0, 40) + "=="; }},
      {"only the built-in key trusted", [](UpdateManifest&) {}, false},
  };
  for (const Case& c : cases) {
    UpdateManifest offered = manifest();
    // The change comes after manifest() has signed and no new signature follows, so the old one no
    // longer fits the content. The last row changes nothing; there the fake's key is missing from
    // the trusted ones.
    c.change(offered);
    updates_.serve(offered);
    const UpdateCheckResult result =
        check_for_update(updates_.address(), c.trust_fake ? updates_.trusted_keys() : cloud_client::trusted_release_keys());
    EXPECT_EQ(result.state, "FAILED") << c.name;
    EXPECT_EQ(result.error, "版本清单的发布签名校验失败") << c.name;
    EXPECT_FALSE(result.signature_verified) << c.name;
    EXPECT_EQ(result.latest_version, offered.version) << c.name;
  }
}

TEST_F(UpdateCheckTest, ManifestAndServiceFailuresAreReportedAsFailed) {
  // The changed manifests below are not signed again, yet the errors expected name the form or the
  // field: those checks come before the signature is verified.
  const std::string good = json::to_text(manifest());
  // The good manifest with one member's JSON replaced (or removed: "").
  auto with = [&](std::string_view member, std::string_view json_value) {
    json::Object object = json::parse(good)->as_object();
    if (json_value.empty()) {
      object.erase(std::string(member));
    } else {
      object.insert_or_assign(std::string(member), *json::parse(json_value));
    }
    return FakeAnswer::json(200, json::to_text(json::Value(std::move(object))));
  };
  struct Case {
    std::string_view name;
    FakeAnswer answer;
    std::string_view error;  // exact, or a prefix when it ends in "："
  };
  // A refused request shows the service's own message when that is text, even an empty one,
  // followed by the status; otherwise a fixed sentence takes its place. The repeated-member rows
  // put a second version in front of the manifest's members, with substr(1) dropping its opening
  // brace.
  const std::vector<Case> cases = {
      {"503 with a message", FakeAnswer::json(503, R"({"message":"维护中"})"), "维护中（HTTP 503）"},
      {"404 with an empty message", FakeAnswer::json(404, R"({"message":""})"), "（HTTP 404）"},
      {"503 without a message", FakeAnswer::json(503, "{}"), "更新服务拒绝请求（HTTP 503）"},
      {"503 with a message that is no text", FakeAnswer::json(503, R"({"message":5})"), "更新服务拒绝请求（HTTP 503）"},
      {"503 HTML page", FakeAnswer::text(503, "<html>down</html>"), "版本清单读取失败："},
      {"204 without a body", FakeAnswer::text(204, "", "application/json"), "版本清单读取失败："},
      {"no signature", with("signature", ""), "版本清单格式无效："},
      {"a member twice",
       FakeAnswer::json(200, R"({"version":"0.4.0",)" + good.substr(1)), "版本清单格式无效："},
      {"a member twice inside data",
       FakeAnswer::json(200, R"({"data":{"version":"0.4.0",)" + good.substr(1) + "}"), "版本清单格式无效："},
      {"null notes", with("notes", "null"), "版本清单格式无效："},
      {"size as text", with("size_bytes", R"("13")"), "版本清单格式无效："},
      {"negative size", with("size_bytes", "-1"), "版本清单格式无效："},
      {"other product", with("product_id", R"("app.other")"), "版本清单 product_id 不匹配"},
      {"empty version", with("version", R"("")"), "版本号不能为空"},
      {"five-part version", with("version", R"("1.2.3.4.5")"), "版本号无效：1.2.3.4.5"},
      {"notes too long", with("notes", "\"" + std::string(10001, 'x') + "\""), "版本说明过长"},
      {"digest of 63", with("sha256", "\"" + std::string(kDigest.substr(1)) + "\""), "版本清单 SHA-256 无效"},
      {"digest of 65", with("sha256", "\"" + std::string(kDigest) + "a\""), "版本清单 SHA-256 无效"},
      {"digest not hex", with("sha256", "\"" + std::string(kDigest.substr(1)) + "g\""), "版本清单 SHA-256 无效"},
      {"blank signature", with("signature", R"(" \t ")"), "版本清单缺少发布签名"},
      {"installer not an address", with("installer_url", R"("lumora.deb")"), "安装包地址格式无效"},
      {"installer over http", with("installer_url", R"("http://downloads.example.com/a.deb")"),
       "安装包地址必须使用 HTTPS"},
      {"installer with a password", with("installer_url", R"("https://u:p@downloads.example.com/a.deb")"),
       "安装包地址不能携带账号密码"},
      {"digest checked before the installer",
       FakeAnswer::json(200, json::to_text(json::Value(
                                 [&] {
                                   // Both fields are wrong, so the single error reported tells
                                   // which check runs first.
                                   json::Object object = json::parse(good)->as_object();
                                   object.insert_or_assign("sha256", json::Value("x"));
                                   object.insert_or_assign("installer_url", json::Value("ftp://x"));
                                   return object;
                                 }()))),
       "版本清单 SHA-256 无效"},
  };
  for (const Case& c : cases) {
    updates_.answer(c.answer);
    const UpdateCheckResult result = check();
    EXPECT_EQ(result.state, "FAILED") << c.name;
    ASSERT_TRUE(result.error) << c.name;
    // A row ending in a full-width colon gives just the fixed part of the message. The detail
    // after it is not compared, but it must not be missing.
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(result.error->starts_with(c.error)) << c.name << ": " << *result.error;
      EXPECT_GT(result.error->size(), c.error.size()) << c.name;
    } else {
      EXPECT_EQ(*result.error, c.error) << c.name;
    }
    EXPECT_FALSE(result.signature_verified) << c.name;
    EXPECT_EQ(result.latest_version, std::nullopt) << c.name;
    EXPECT_TRUE(result.checked_at) << c.name;
  }
}

TEST(UpdateCheckTransport, AServiceThatCannotBeReachedFailsTheCheck) {
  testing::RefusingPort refusing;
  FakeUpdateServer updates;
  const UpdateCheckResult refused =
      check_for_update("http://127.0.0.1:" + std::to_string(refusing.port()), updates.trusted_keys());
  EXPECT_EQ(refused.state, "FAILED");
  EXPECT_TRUE(refused.error->starts_with("检查更新失败：")) << *refused.error;

  updates.answer(FakeAnswer::json(200, "{}").delayed(std::chrono::milliseconds(2000)));
  // The answer takes 2000 ms against a total limit of 200 ms. The limit for connecting is longer
  // at 500 ms, so the total has to cover the wait for the answer as well.
  const UpdateCheckResult slow = check_for_update(updates.address(), updates.trusted_keys(),
                                                  {.connect = std::chrono::milliseconds(500),
                                                   .total = std::chrono::milliseconds(200)});
  EXPECT_TRUE(slow.error->starts_with("检查更新失败：")) << *slow.error;

  // Turned down by the address check: the error lacks the prefix that the two transport failures
  // above carry.
  const UpdateCheckResult remote = check_for_update("http://updates.example.com", updates.trusted_keys());
  EXPECT_EQ(remote.error, "更新服务地址必须使用 HTTPS");
}

}  // namespace
}  // namespace lumora
