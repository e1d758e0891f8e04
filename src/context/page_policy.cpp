/*
 * Builds a page's Content-Security-Policy text in three steps: parse_policy turns the configured
 * text into an ordered directive list, extend adds the page's hashes to it, and write_policy joins
 * it again. Even without hashes the text is normalised, since blanks are collapsed and repeated
 * directives dropped.
 */
#include "context/page_policy.h"

#include <algorithm>

namespace lumora::context {
namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Runs of blanks never give empty words, so a blank piece yields an empty list, which parse_policy
// skips.
std::vector<std::string> words(std::string_view piece) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < piece.size()) {
    while (i < piece.size() && is_blank_char(piece[i])) ++i;
    const std::size_t start = i;
    while (i < piece.size() && !is_blank_char(piece[i])) ++i;
    if (i > start) out.emplace_back(piece.substr(start, i - start));
  }
  return out;
}

void extend(std::vector<PolicyDirective>& directives, std::string_view name, CspHashKind kind,
            std::span<const CspHashSource> hashes) {
  const bool any = std::any_of(hashes.begin(), hashes.end(), [&](const auto& hash) { return hash.kind == kind; });
  // Without hashes of this kind nothing is touched. Creating the directive would already change
  // the policy, because browsers then stop using "default-src" for that kind of content.
  if (!any) return;
  auto directive = std::find_if(directives.begin(), directives.end(), [&](const auto& d) { return d.name == name; });
  if (directive == directives.end()) {
    directives.push_back(PolicyDirective{std::string(name), {}});
    // Appending may move the vector's storage, so the iterator is taken afresh.
    directive = directives.end() - 1;
  }
  auto& sources = directive->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  for (const auto& hash : hashes) {
    if (hash.kind == kind) sources.emplace_back(hash.source);
  }
}

}  // namespace

std::vector<PolicyDirective> parse_policy(std::string_view policy) {
  std::vector<PolicyDirective> directives;
  std::size_t start = 0;
  // The last piece sets `start` to size + 1, which ends the loop. For "a;" the pieces are "a" and
  // an empty one at `start` = 2, where substr is still valid.
  while (start <= policy.size()) {
    const std::size_t end = std::min(policy.find(';', start), policy.size());
    auto parts = words(policy.substr(start, end - start));
    start = end + 1;
    if (parts.empty()) continue;
    const bool known = std::any_of(directives.begin(), directives.end(),
                                   [&](const auto& directive) { return directive.name == parts.front(); });
    // Must come before the name is moved out of `parts` below.
    if (known) continue;
    PolicyDirective directive{std::move(parts.front()), {}};
    directive.sources.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    directives.push_back(std::move(directive));
  }
  return directives;
}

std::string write_policy(const std::vector<PolicyDirective>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
  }
  return out;
}

std::string build_page_policy(std::string_view configured_policy, std::span<const CspHashSource> hashes) {
  auto directives = parse_policy(configured_policy);
  extend(directives, "script-src", CspHashKind::kScript, hashes);
  extend(directives, "style-src", CspHashKind::kStyle, hashes);
  return write_policy(directives);
}

}  // namespace lumora::context
