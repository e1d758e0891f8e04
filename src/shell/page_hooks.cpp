/*
 * Puts a navigation policy behind a gate and matches addresses against route patterns, both
 * without keeping state between calls.
 */
#include "shell/page_hooks.h"

#include <vector>

namespace lumora::shell {

NavigationHandler gated_navigation(std::shared_ptr<CallGate> gate, NavigationHandler handler) {
  if (gate == nullptr) return handler;
  return [gate = std::move(gate), handler = std::move(handler)](std::string_view url) {
    // The pass stays in scope until the handler has returned; without one, && skips the handler
    // and the address is refused.
    auto pass = gate->enter();
    return pass && handler(url);
  };
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  // Iterative wildcard matching with backtracking to the last '*': linear
  // in practice, never recursive.
  std::size_t p = 0;
  std::size_t u = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_url = 0;
  while (u < url.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '*') {
        star = p++;
        star_url = u;
        continue;
      }
      // A failed escape falls through to the backtracking below; a trailing backslash has nothing
      // to escape and matches itself.
      if (c == '\\' && p + 1 < pattern.size()) {
        if (pattern[p + 1] == url[u]) {
          p += 2;
          ++u;
          continue;
        }
      } else if (c == '?' || c == url[u]) {
        ++p;
        ++u;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    // The last '*' takes one more character: "*ab" on "aab" fails at the second 'a', then matches
    // from there.
    p = star + 1;
    u = ++star_url;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace lumora::shell
