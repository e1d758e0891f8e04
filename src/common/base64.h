// Standard Base64 (RFC 4648 section 4, "=" padding) for image payloads and
// page bodies: the encoder of data URLs and of the bodies the window's
// requests are answered with, and a strict decoder for images that a service
// returns as text. Pure; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora {

std::string base64_encode(std::string_view bytes);

// Decodes only canonical text: a length that is a multiple of 4, the
// standard alphabet, "=" only as the padding of the last group and exactly
// as much of it as the data needs, unused bits of the last symbol zero, no
// white space. On failure returns a short English cause.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace lumora
