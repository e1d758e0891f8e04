// The wording of an operating system error number, the one place the
// program turns one into text. The errors a seller meets at the counter (a
// missing file, a full disk, no permission, a name too long, a read-only
// disk, a file held by another program ...) are said in Chinese with what
// to do; any other number keeps the system's own text.
//
// Thread-safety: may be called from any thread (no shared buffer).
#pragma once

#include <string>
#include <system_error>

namespace lumora {

// The seller's text for `error_number` (above), else the system's text (as
// strerror, but safe from several threads; an unknown number gives
// "Unknown error N").
std::string errno_text(int error_number);

// The system's own text for `error_number`, for logs and developers.
std::string system_errno_text(int error_number);

// errno_text for an error of the generic or system category; the
// category's own message for any other.
std::string error_code_text(const std::error_code& error);

}  // namespace lumora
