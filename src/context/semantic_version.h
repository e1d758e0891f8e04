// Semantic versions (major.minor.patch, optional pre-release and build
// metadata): parsing from text, printing and precedence.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // without the leading "-"; empty when none
  std::string build_metadata;  // without the leading "+"; empty when none

  // "major.minor.patch", then "-pre_release" and "+build_metadata" when set.
  std::string to_text() const;

  // Precedence: the numbers, then a version with a pre-release below the
  // same version without one, then the pre-release identifiers (numeric ones
  // numerically and below alphanumeric ones). Build metadata is ignored.
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
};

// Parses "1.2.3", "1.2.3-rc.1", "1.2.3+build.5". Numbers have no leading
// zeros; identifiers are non-empty [0-9A-Za-z-]. On failure the error names
// the text.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace lumora::context
