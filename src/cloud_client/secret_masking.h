// Hiding secrets in texts that leave the machine (error reports to the
// cloud service). Pure functions; safe on any thread.
//
// mask_secrets_in_text replaces, in this order:
//   1. every exact value of `known_secrets` (the keys the process holds) as
//      every failure text of the program hides a key (ai_gateway::mask_api_key);
//   2. "sk-" and the run of ASCII letters, digits, "-" and "_" after it by
//      "[已隐藏密钥]" (also inside a word);
//   3. from "authorization" or "cookie" (in any letter case, "Set-Cookie"
//      included) to the end of its line by "[已隐藏凭据]", the line break
//      kept;
//   4. the value after "bearer " (any case) by "[已隐藏凭据]";
//   5. the value of a key=, token=, api_key=, access_token=, sign= ...
//      parameter (a name net::is_secret_name takes, before "=" or ":") by
//      "[已隐藏凭据]".
// The marks hold no marker, so no pass matches its own output.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lumora::cloud_client {

inline constexpr std::string_view kHiddenKeyMark = "[已隐藏密钥]";
inline constexpr std::string_view kHiddenCredentialMark = "[已隐藏凭据]";

// Known secrets shorter than this are not searched for (a one-letter "key"
// would mask every such letter).
inline constexpr std::size_t kShortestKnownSecret = 8;

std::string mask_secrets_in_text(std::string_view text, std::span<const std::string> known_secrets = {});

// Step 1 alone: every exact value of `known_secrets` hidden. For a text
// that is cut afterwards, so that a held key the cut would split leaves
// none of its letters behind.
std::string mask_known_secrets(std::string_view text, std::span<const std::string> known_secrets);

}  // namespace lumora::cloud_client
