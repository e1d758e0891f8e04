/*
 * Each check fills one result record: it starts as the unconfigured record, takes over the fetched
 * manifest's fields, and gets its state from the first step that fails or, at the end, from the
 * version comparison. Failures are reported inside the record, so the command returns a value even
 * when the state is FAILED.
 */
#include "cloud_client/update_check.h"

#include "cloud_client/release_signing_key.h"
#include "common/service_config.h"
#include "common/text.h"
#include "common/time_text.h"
#include "platform/paths.h"

namespace lumora::cloud_client {

std::string configured_update_service_address() {
  return std::string(trim(service_config().text("updateServiceAddress", "")));
}

UpdateCheckResult unconfigured_update_status() {
  UpdateCheckResult result;
  result.current_version = std::string(platform::kAppVersion);
  result.state = "UNCONFIGURED";
  return result;
}

UpdateCheckResult check_for_update(std::string_view service_address, std::span<const std::string> public_keys,
                                   const UpdateFetchOptions& options) {
  UpdateCheckResult result = unconfigured_update_status();
  if (service_address.empty()) return result;
  result.checked_at = now_offset_text();
  auto manifest = fetch_latest_manifest(service_address, options);
  if (!manifest) {
    result.state = "FAILED";
    result.error = std::move(manifest).error();
    return result;
  }
  // These fields are copied before the signature is verified, so a FAILED record may still carry
  // them; signature_verified tells a reader whether the manifest was vouched for.
  result.latest_version = manifest->version;
  result.release_notes = manifest->notes;
  result.published_at = manifest->published_at;
  result.installer_url = manifest->installer_url;
  result.sha256 = ascii_lower(manifest->sha256);
  result.mandatory = manifest->mandatory;
  result.download_size_bytes = manifest->size_bytes;
  if (!verify_release_signature(*manifest, public_keys)) {
    result.state = "FAILED";
    result.error = std::string(kSignatureNotVerified);
    return result;
  }
  // Set ahead of the platform test, so a release for another platform is FAILED yet still marked
  // as verified.
  result.signature_verified = true;
  // A release for another platform could never be installed here.
  if (manifest->platform != kUpdatePlatform) {
    result.state = "FAILED";
    result.error = std::string(kUpdateWrongPlatform);
    return result;
  }
  auto order = compare_versions(platform::kAppVersion, manifest->version);
  if (!order) {
    result.state = "FAILED";
    result.error = std::move(order).error();
  } else {
    // The running version is the left operand, so a negative order means the manifest is newer:
    // 1.2.3 against 1.3.0 is UPDATE_AVAILABLE.
    result.state = *order < 0 ? "UPDATE_AVAILABLE" : "UP_TO_DATE";
  }
  return result;
}

Result<UpdateCheckResult> check_for_update_command(command::CommandContext&) {
  return check_for_update(configured_update_service_address(), trusted_release_keys());
}

}  // namespace lumora::cloud_client

namespace lumora {
template struct json::Codec<cloud_client::UpdateCheckResult>;
}  // namespace lumora
