// The status of an HTTP answer as the system shows it: the code, a blank and
// its standard reason phrase (RFC 9110, and the IANA registry for the codes
// defined elsewhere). Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::net {

// The reason phrase of a registered status code, or none.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

// "401 Unauthorized"; a code without a registered phrase gives
// "599 <unknown status code>".
std::string status_text(std::uint16_t status);

}  // namespace lumora::net
