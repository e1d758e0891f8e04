#include "shell/page_dom.h"

#include <string_view>

namespace lumora::page_scripts {
extern const std::string_view kPageDomJs;  // compiled in from page_dom.js
}  // namespace lumora::page_scripts

namespace lumora::shell {

const std::string& page_dom_object() {
  static const std::string object = "(" + std::string(page_scripts::kPageDomJs) + ")()";
  return object;
}

}  // namespace lumora::shell
