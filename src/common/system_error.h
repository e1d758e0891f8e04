// The operating system's wording for an errno value, the one place the
// program turns a system error number into text.
//
// Thread-safety: may be called from any thread (no shared buffer).
#pragma once

#include <string>

namespace lumora {

// Returns the system's text for `error_number` (as strerror, but safe to call
// from several threads at once); an unknown number gives "Unknown error N".
std::string errno_text(int error_number);

}  // namespace lumora
