// The update check: asks the update service for its release manifest,
// checks it, verifies its release signature with the built-in key and
// answers whether a newer release is offered.
//
//   no service address       -> UNCONFIGURED, nothing asked
//   fetch or manifest failed -> FAILED with the failure text
//   signature not verified   -> FAILED with kSignatureNotVerified
//   verified, other platform -> FAILED with kUpdateWrongPlatform
//   verified, newer          -> UPDATE_AVAILABLE, signatureVerified true
//   verified, not newer      -> UP_TO_DATE, signatureVerified true
//
// The service address is the setting "updateServiceAddress" (empty: not
// configured). Nothing is stored between checks.
//
// Thread-safety: safe on any thread; each check builds its own client.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cloud_client/update_manifest.h"
#include "command/command_context.h"
#include "common/json/record.h"
#include "common/result.h"

namespace lumora::cloud_client {

struct UpdateCheckResult {
  std::string current_version;
  std::string state;  // UNCONFIGURED, UP_TO_DATE, UPDATE_AVAILABLE or FAILED
  std::optional<std::string> latest_version;
  std::string release_notes;
  std::optional<std::string> published_at;
  std::optional<std::string> installer_url;
  std::optional<std::string> sha256;  // lower case
  bool signature_verified = false;
  bool mandatory = false;
  std::optional<std::uint64_t> download_size_bytes;
  std::optional<std::string> checked_at;
  std::optional<std::string> error;

  friend constexpr auto json_record(const UpdateCheckResult*) {
    return json::record<UpdateCheckResult>(
        "UpdateCheckResult", json::field("currentVersion", &UpdateCheckResult::current_version),
        json::field("state", &UpdateCheckResult::state),
        json::field("latestVersion", &UpdateCheckResult::latest_version),
        json::field("releaseNotes", &UpdateCheckResult::release_notes),
        json::field("publishedAt", &UpdateCheckResult::published_at),
        json::field("installerUrl", &UpdateCheckResult::installer_url),
        json::field("sha256", &UpdateCheckResult::sha256),
        json::field("signatureVerified", &UpdateCheckResult::signature_verified),
        json::field("mandatory", &UpdateCheckResult::mandatory),
        json::field("downloadSizeBytes", &UpdateCheckResult::download_size_bytes),
        json::field("checkedAt", &UpdateCheckResult::checked_at), json::field("error", &UpdateCheckResult::error));
  }
};

inline constexpr std::string_view kUpdateServiceUnconfigured = "更新服务未配置";

// The configured update service address, trimmed; empty when none.
std::string configured_update_service_address();

// The record of an unconfigured service: this client's version, empty
// release notes, not verified, not mandatory, every other member null.
UpdateCheckResult unconfigured_update_status();

// One check against `service_address` (empty: UNCONFIGURED), trusting
// `public_keys` (raw 32-byte Ed25519 keys).
UpdateCheckResult check_for_update(std::string_view service_address, std::span<const std::string> public_keys,
                                   const UpdateFetchOptions& options = update_fetch_options());

// The `check_for_update` command: the configured address and the trusted keys.
Result<UpdateCheckResult> check_for_update_command(command::CommandContext& context);

}  // namespace lumora::cloud_client

// The record's codec is compiled once, in update_check.cpp.
namespace lumora {
extern template struct json::Codec<cloud_client::UpdateCheckResult>;
}  // namespace lumora
