// The JD merchant client's own identity: the fingerprint of the seller
// signed in to the client, as its local debugging channel reports it, and
// the test for an observation that kept a channel-bound identity while the
// channel could not be read (which must not count as a fresh login result).
//
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>

#include "desktop/jd_page_records.h"
#include "stores/login_observation.h"

namespace lumora::stores {

// "local-jd-cdp:" followed by 16 lower-case hexadecimal digits of the
// 64-bit FNV-1a hash over merchantPin, merchantApp and venderId, each
// trimmed, joined by NUL bytes. None when any of the three is blank.
std::optional<std::string> jd_client_identity_fingerprint(const desktop::JdSessionProbe& probe);

// True when the detail's "mode" is "jd_cdp_local" (ASCII letters in any
// case), "fingerprintDowngradePrevented" is true and "identityMatch" is
// absent or anything but false, and the surface runs without a verified
// identity.
bool jd_identity_downgrade_prevented(const stores::LoginObservation& observation);

// True when the observation is the JD client's channel reporting a seller
// other than the one bound to the account: "mode" "jd_cdp_local" (any
// case), "identityMatch" false and "identitySource"
// "STABLE_MERCHANT_FINGERPRINT".
bool jd_other_seller_observed(const stores::LoginObservation& observation);

}  // namespace lumora::stores
