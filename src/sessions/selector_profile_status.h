// How the page-adaptation panel shows one account's selector profile: its
// status (the first rule that holds decides) and the listing entry built
// from the account and its profile.
//
//   NEEDS_ATTENTION  a profile with a recorded selector failure
//   ADAPTED          a profile whose composer list is not empty
//   DEFAULT          no profile, or neither of the above
//
// Only the composer list counts for ADAPTED: send-button selectors alone
// leave the account on the built-in rules. Pure, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "sessions/selector_profile_store.h"
#include "stores/platform_account.h"

namespace lumora::sessions {

struct SelectorProfileStatus {
  std::string_view status;
  std::string_view label;
  std::string detail;
};

SelectorProfileStatus selector_profile_status(const std::optional<PlatformSelectorProfile>& profile);

// One listed account. Members are described in byte order of their keys,
// the order in which the listing writes them.
struct SelectorProfileEntry {
  std::string account_id;
  std::string account_label;
  std::string composer_selector;     // first composer entry, "" without one
  std::string detail;
  std::string last_error;
  std::optional<std::string> last_error_at;
  std::optional<std::string> learned_at;
  std::string platform;              // the account's, not the profile's
  std::string send_button_selector;  // first send-button entry, "" without one
  std::string status;
  std::string status_label;

  friend constexpr auto json_record(const SelectorProfileEntry*) {
    using E = SelectorProfileEntry;
    return json::record<E>("SelectorProfileEntry", json::field("accountId", &E::account_id),
                           json::field("accountLabel", &E::account_label),
                           json::field("composerSelector", &E::composer_selector), json::field("detail", &E::detail),
                           json::field("lastError", &E::last_error), json::field("lastErrorAt", &E::last_error_at),
                           json::field("learnedAt", &E::learned_at), json::field("platform", &E::platform),
                           json::field("sendButtonSelector", &E::send_button_selector),
                           json::field("status", &E::status), json::field("statusLabel", &E::status_label));
  }
};

SelectorProfileEntry selector_profile_entry(const stores::EnabledPlatformAccount& account,
                                            const std::optional<PlatformSelectorProfile>& profile);

}  // namespace lumora::sessions

// The record's codec is compiled once, in selector_profile_status.cpp.
namespace lumora {
extern template struct json::Codec<sessions::SelectorProfileEntry>;
}  // namespace lumora
