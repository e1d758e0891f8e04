// Checking a MIME type text (RFC 9110 media-type: type "/" subtype, then
// optional ";" parameters) before it is written into a request, so a
// caller's text never reaches a multipart header unchecked. Pure; safe on
// any thread.
#pragma once

#include <string_view>

#include "common/result.h"

namespace lumora::net {

// Nothing when the text is a media type; otherwise a short English cause.
Status check_mime_type(std::string_view text);

}  // namespace lumora::net
