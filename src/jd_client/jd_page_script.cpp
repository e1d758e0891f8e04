/*
 * Builds page expressions by plain concatenation; jd_script_literal alone escapes, so an outside
 * text must pass through it before it joins the arguments of jd_script_call.
 */
#include "jd_client/jd_page_script.h"

#include "common/json/json.h"
#include "common/text.h"

namespace lumora::page_scripts {
// Compiled in from jd_page_helpers.js.
extern const std::string_view kJdPageHelpersJs;
}  // namespace lumora::page_scripts

namespace lumora::jd_client {

std::string jd_page_helpers() { return "(" + std::string(page_scripts::kJdPageHelpersJs) + ")()"; }

std::string jd_script_call(std::string_view script, std::string_view arguments) {
  // The first pair of parentheses lets a function expression be called in place.
  return "(" + std::string(script) + ")(" + std::string(arguments) + ")";
}

Result<std::string> jd_script_literal(std::string_view input) {
  if (!is_valid_utf8(input)) return fail("the text is not valid UTF-8 and cannot be written into a page script");
  return json::to_text(json::Value(input));
}

}  // namespace lumora::jd_client
