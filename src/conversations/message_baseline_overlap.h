// How far a chat page has moved on since its baseline: the overlap of the
// identity sequence seen last (the baseline) with the one seen now.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace lumora::conversations {

// The largest k ≥ 1 for which the last k identities of `baseline` equal the
// first k of `current`, position by position; 0 when none. The bubbles of
// `current` after the first k are the ones added since the baseline.
std::size_t contiguous_overlap(std::span<const std::string> baseline, std::span<const std::string> current);

// The same with the roles swapped: the largest k ≥ 1 for which the first k
// identities of `baseline` equal the last k of `current` (older history was
// loaded above what the baseline saw); 0 when none.
std::size_t baseline_prefix_overlap(std::span<const std::string> baseline, std::span<const std::string> current);

}  // namespace lumora::conversations
