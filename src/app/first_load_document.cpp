#include "app/first_load_document.h"

#include <algorithm>

#include "common/json/writer.h"
#include "context/app_configuration.h"

namespace lumora::app {

std::string first_load_script(std::string_view answer) {
  std::string script = "(() => { if (window !== window.top || window.location.origin !== ";
  json::write_string(script, context::kApplicationOrigin);
  script +=
      " || (window.location.pathname !== \"/\" && window.location.pathname !== \"/index.html\")) return;"
      " Object.defineProperty(window, \"__lumoraFirstLoad\", { value: ";
  json::write_string(script, answer);
  script += ", configurable: true }); })();";
  return script;
}

std::string page_with_first_load(std::string page, std::string_view answer) {
  std::string block = "<script type=\"application/json\" id=\"";
  block += kFirstLoadElementId;
  block += "\">";
  block.reserve(block.size() + answer.size() + 16);
  // A "<" stands only inside a JSON string, where "\u003c" is the same text.
  for (std::size_t from = 0; from < answer.size();) {
    const std::size_t at = std::min(answer.find('<', from), answer.size());
    block.append(answer, from, at - from);
    if (at == answer.size()) break;
    block += "\\u003c";
    from = at + 1;
  }
  block += "</script>";
  // First in the body, so that the parser has passed it when the page's own
  // content follows.
  const auto body = page.find("<body");
  const auto body_start = body == std::string::npos ? std::string::npos : page.find('>', body);
  page.insert(body_start == std::string::npos ? page.size() : body_start + 1, block);
  return page;
}

}  // namespace lumora::app
