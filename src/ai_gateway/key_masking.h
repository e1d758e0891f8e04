// Masking of API keys in failure texts. A provider's error message, an
// echoed request or a library text may carry the key that was sent; every
// such text passes through here before it is stored, shown, audited or
// written to a call record.
//
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::ai_gateway {

inline constexpr std::string_view kMaskedKey = "[已隐藏]";

// Replaces every occurrence of the key in the text by "[已隐藏]", left to
// right and without overlap. The key is compared exactly (no trimming, no
// case folding) and only the whole key is masked; an absent or empty key
// leaves the text unchanged.
std::string mask_api_key(std::string_view text, std::optional<std::string_view> key);

// Masks the key as given and, when it differs, the key trimmed of white
// space (the form that was sent): what the calls of this system use on
// their own failure texts.
std::string mask_sent_key(std::string_view text, std::string_view key);

}  // namespace lumora::ai_gateway
