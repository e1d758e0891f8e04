// The Content-Security-Policy header of a page: the configured policy with
// the page's script and style hashes appended to "script-src" and
// "style-src".
//
// Thread-safety: pure functions; each call builds its own copy.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_tables.h"

namespace lumora::context {

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
  friend bool operator==(const PolicyDirective&, const PolicyDirective&) = default;
};

// Splits a policy at ";", trims each piece and splits it at blanks: the first
// word names the directive, the others are its sources. Empty pieces are
// skipped; a directive named twice keeps its first place and sources, as
// browsers do.
std::vector<PolicyDirective> parse_policy(std::string_view policy);

// Each directive as its name and sources separated by single blanks,
// directives joined by "; ".
std::string write_policy(const std::vector<PolicyDirective>& directives);

// The configured policy extended by `hashes`: when there are script hashes,
// "script-src" (created when missing) gets "'self'" if it lacks it and then
// each script hash in order; the same for "style-src" with style hashes.
// Directives keep the configured order.
std::string build_page_policy(std::string_view configured_policy, std::span<const CspHashSource> hashes);

}  // namespace lumora::context
