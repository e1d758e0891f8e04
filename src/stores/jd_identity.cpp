/*
 * Turns the seller identity reported by the JD client into a comparable fingerprint, and reads
 * finished login observations back to tell what the channel had said. Both tests look only at
 * flags and detail entries, and a missing or wrongly typed mode makes them false.
 */
#include "stores/jd_identity.h"

#include "common/hashing.h"
#include "common/text.h"

namespace lumora::stores {

std::optional<std::string> jd_client_identity_fingerprint(const desktop::JdSessionProbe& probe) {
  const std::string_view fields[] = {trim(probe.merchant_pin), trim(probe.merchant_app), trim(probe.vender_id)};
  Fnv1a64 hash;
  bool first = true;
  for (std::string_view field : fields) {
    // One blank field voids the whole fingerprint, so a half-reported identity can't be bound or
    // compared.
    if (field.empty()) return std::nullopt;
    // The zero byte keeps field borders in the hash: "ab" with "c" and "a" with "bc" would
    // otherwise feed it the same bytes.
    if (!first) hash.update_byte(0);
    hash.update(field);
    first = false;
  }
  return "local-jd-cdp:" + hex16(hash.value());
}

bool jd_identity_downgrade_prevented(const stores::LoginObservation& observation) {
  if (!observation.surface_running || observation.identity_verified) return false;
  const auto& detail = observation.detail;
  auto member = [&](std::string_view key) -> const json::Value* {
    auto found = detail.find(key);
    return found == detail.end() ? nullptr : &found->second;
  };
  const json::Value* mode = member("mode");
  if (mode == nullptr || !mode->is_string() || ascii_lower(mode->as_string()) != "jd_cdp_local") return false;
  const json::Value* prevented = member("fingerprintDowngradePrevented");
  if (prevented == nullptr || prevented->bool_if() != true) return false;
  const json::Value* match = member("identityMatch");
  return match == nullptr || match->bool_if() != false;
}

bool jd_other_seller_observed(const stores::LoginObservation& observation) {
  const auto& detail = observation.detail;
  auto text = [&](std::string_view key) -> std::string {
    auto found = detail.find(key);
    return found != detail.end() && found->second.is_string() ? found->second.as_string() : std::string();
  };
  auto match = detail.find("identityMatch");
  return ascii_lower(text("mode")) == "jd_cdp_local" && match != detail.end() && match->second.bool_if() == false &&
         text("identitySource") == "STABLE_MERCHANT_FINGERPRINT";
}

}  // namespace lumora::stores
