// What one login verification saw of one platform account: a status text for
// the seller, the identities the login proved, a detail object for audit
// events, and whether the login surface is present at all. The liveness
// update turns it into stored account and store state.
//
// Plain values; safe to copy between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::stores {

struct LoginObservation {
  std::string message;
  // Set only when identity_verified: "local-webview:…", "local-jd-cdp:…" or
  // "local-jd:…:…" for the account, "local-store:<store id>" for the store.
  std::optional<std::string> account_fingerprint;
  std::optional<std::string> store_fingerprint;
  // Always an object with the key "mode"; keys are kept in byte order.
  json::Object detail;
  bool identity_verified = false;
  // The login window is open, or the desktop client's process runs.
  bool surface_running = false;
};

// Drops Unicode White_Space and ASCII punctuation and lower-cases every
// other character with its full Unicode mapping. Full-width punctuation
// stays. Possibly empty.
std::string normalize_identity_text(std::string_view text);

// "local-store:<store id>".
std::string store_fingerprint(std::string_view store_id);

}  // namespace lumora::stores
