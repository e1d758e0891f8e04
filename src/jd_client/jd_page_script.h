// Putting together the expressions the bridge evaluates in the JD pages:
// a page script called with its arguments, the shared page helpers as an
// argument, and outside texts written in as JSON string literals, so no
// character of them can end the literal.
//
// Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::jd_client {

// The shared page helpers' object: "(<helpers script>)()".
std::string jd_page_helpers();

// "(<script>)(<arguments>)".
std::string jd_script_call(std::string_view script, std::string_view arguments);

// `input` as a JSON string literal; fails for text that is not UTF-8.
Result<std::string> jd_script_literal(std::string_view input);

}  // namespace lumora::jd_client
