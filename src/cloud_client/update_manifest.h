// The update service's release manifest: fetching it, reading and checking
// it member by member, the version rule, and the release signature.
//
// The manifest is asked for with
//   GET <update service address>/v1/software/updates/latest
//       ?product_id=<kAppIdentifier>&version=<kAppVersion>&platform=linux-x86_64
// and answered as the manifest object itself or wrapped in {"data": {...}}.
// Nothing about the answer is trusted until its signature verifies with a
// release-signing public key built into the program (release_signing_key.h).
//
// The signature is standard base64 of an Ed25519 signature over the UTF-8
// text of six members joined by "\n", in this order:
//   product_id, version, platform, sha256 (lower case), size_bytes (decimal,
//   empty when null), installer_url
// each exactly as the manifest carries it (sha256 folded to lower case).
// Notes, dates and the mandatory flag are not signed: they are shown, never
// acted on.
//
// Thread-safety: pure functions, and the fetch builds its own HTTP client per
// call; safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::cloud_client {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::string_view kUpdateManifestPath = "/v1/software/updates/latest";
inline constexpr std::size_t kReleaseNotesLimit = 10000;  // Unicode scalar values
inline constexpr std::string_view kUpdateServiceLabel = "更新服务地址";
inline constexpr std::string_view kInstallerAddressLabel = "安装包地址";

inline constexpr std::string_view kUpdateReadFailedPrefix = "版本清单读取失败：";
inline constexpr std::string_view kUpdateFetchFailedPrefix = "检查更新失败：";
inline constexpr std::string_view kUpdateClientFailedPrefix = "无法初始化更新服务连接：";
inline constexpr std::string_view kUpdateRefusedDefault = "更新服务拒绝请求";
inline constexpr std::string_view kManifestUnreadablePrefix = "版本清单格式无效：";
inline constexpr std::string_view kManifestWrongProduct = "版本清单 product_id 不匹配";
inline constexpr std::string_view kVersionEmpty = "版本号不能为空";
inline constexpr std::string_view kVersionInvalidPrefix = "版本号无效：";
inline constexpr std::string_view kReleaseNotesTooLong = "版本说明过长";
inline constexpr std::string_view kManifestBadDigest = "版本清单 SHA-256 无效";
inline constexpr std::string_view kManifestNoSignature = "版本清单缺少发布签名";
inline constexpr std::string_view kSignatureNotVerified = "版本清单的发布签名校验失败";
inline constexpr std::string_view kUpdateWrongPlatform = "安装包不适用于本机平台";

struct UpdateManifest {
  std::string product_id;
  std::string version;
  std::string notes;
  std::optional<std::string> published_at;
  std::string installer_url;
  std::string sha256;
  std::string signature;
  bool mandatory = false;
  std::string platform;
  std::optional<std::uint64_t> size_bytes;

  friend constexpr auto json_record(const UpdateManifest*) {
    return json::record<UpdateManifest>(
        "UpdateManifest", json::field("product_id", &UpdateManifest::product_id),
        json::field("version", &UpdateManifest::version), json::defaulted("notes", &UpdateManifest::notes),
        json::field("published_at", &UpdateManifest::published_at),
        json::field("installer_url", &UpdateManifest::installer_url),
        json::field("sha256", &UpdateManifest::sha256), json::field("signature", &UpdateManifest::signature),
        json::defaulted("mandatory", &UpdateManifest::mandatory),
        json::defaulted("platform", &UpdateManifest::platform),
        json::field("size_bytes", &UpdateManifest::size_bytes));
  }
};

// How the manifest is asked for: service settings "updateConnectMs" (6 s)
// and "updateRequestMs" (20 s); one request, no retry.
struct UpdateFetchOptions {
  std::chrono::milliseconds connect{6000};
  std::chrono::milliseconds total{20000};
};
UpdateFetchOptions update_fetch_options();

// "Lumora/<kAppVersion>".
std::string update_user_agent();

// The address rule of the update service and the installer: the text must
// be an absolute address, https or http on a loopback host, without user
// name or password, read alike by a plain reader (net::plain_reading_agrees).
// Answers the address as the parser writes it back with its trailing "/"
// removed, or "<label>格式无效", "<label>必须使用 HTTPS",
// "<label>不能携带账号密码". The service's own address must moreover be a
// base address (net::parse_base_address): no query or fragment.
Result<std::string> validate_service_address(std::string_view address, std::string_view label);

// One to four unsigned 64-bit numbers: white space trimmed, every leading
// "v"/"V" removed, everything from the first "-" ignored, then "."-separated
// decimal numbers (one optional leading "+"). Fails with kVersionEmpty or
// kVersionInvalidPrefix + the text as given.
Result<std::vector<std::uint64_t>> parse_version(std::string_view version);

// Compares two versions position by position, a missing position counting
// as 0; the error of parse_version when either does not parse.
Result<std::strong_ordering> compare_versions(std::string_view left, std::string_view right);

// Reads and checks a 2xx answer body: the member "data" when it is an object,
// else the whole body, read as an UpdateManifest (a member given twice, a
// missing required member or a wrong type: kManifestUnreadablePrefix + the
// reader's text); then product_id, version, notes, sha256, signature and the
// installer address, the first failure winning.
Result<UpdateManifest> validate_update_manifest(std::string_view body);

// Asks the update service at `service_address` (final "/" characters
// dropped) for its manifest and checks it (see validate_update_manifest). The signature is not verified here.
Result<UpdateManifest> fetch_latest_manifest(std::string_view service_address,
                                             const UpdateFetchOptions& options = update_fetch_options());

// The text the release signature covers (see the header comment).
std::string release_signing_message(const UpdateManifest& manifest);

// True when the manifest's signature is an Ed25519 signature of
// release_signing_message by one of `public_keys` (32 raw bytes each).
// Bad base64, a signature of the wrong length or a key of the wrong length
// verify nothing.
bool verify_release_signature(const UpdateManifest& manifest, std::span<const std::string> public_keys);

// The release signature of `manifest` (standard base64) made with an Ed25519
// key given by its 32-byte seed; used by the release signing tool and by
// tests with keys of their own. Fails only on a seed of the wrong length.
Result<std::string> sign_release_manifest(const UpdateManifest& manifest, std::string_view secret_seed);

// The 32-byte public key of an Ed25519 seed.
Result<std::string> release_public_key(std::string_view secret_seed);

}  // namespace lumora::cloud_client

// The record's codec is compiled once, in update_manifest.cpp.
namespace lumora {
extern template struct json::Codec<cloud_client::UpdateManifest>;
}  // namespace lumora
