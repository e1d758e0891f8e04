// How far a chat page has moved on since its baseline: the overlap of the
// identity sequence seen last (the baseline) with the one seen now.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "conversations/page_reading.h"

namespace lumora::conversations {

// The largest k ≥ 1 for which the last k identities of `baseline` equal the
// first k of `current`, position by position; 0 when none. The bubbles of
// `current` after the first k are the ones added since the baseline.
std::size_t contiguous_overlap(std::span<const std::string> baseline, std::span<const std::string> current);

// The same for the bubbles of a reading, where a list that keeps only its
// newest bubbles has let the first `baseline.size() - k` go: a bubble known
// by its text is numbered among the equal texts of its own reading, so each
// copy of its text that left the list lowers its number by one. It matches
// the baseline with its number raised by the copies the baseline shows in
// that part (its first ones). Every overlap of the identities alone is one
// here too.
std::size_t contiguous_overlap(std::span<const std::string> baseline, std::span<const DomMessage> current);

// The same with the roles swapped: the largest k ≥ 1 for which the first k
// identities of `baseline` equal the last k of `current` (older history was
// loaded above what the baseline saw); 0 when none.
std::size_t baseline_prefix_overlap(std::span<const std::string> baseline, std::span<const std::string> current);

// The same for the bubbles of a reading, where the list has drawn
// `current.size() - k` older bubbles above the baseline's first k: each copy
// of a text drawn above raises the number of the copies the baseline knew.
std::size_t baseline_prefix_overlap(std::span<const std::string> baseline, std::span<const DomMessage> current);

// After a jump: the first position at or after `from` (and after the first
// bubble) of `current` whose bubble follows the newest bubble of the page
// shown before the jump (`before`), where that page had nothing after it.
// From there on the page shows what came after that page, whatever it
// stored before under the same identities. `current.size()` when there is
// none, or when `before` is empty.
std::size_t first_after_page_before_jump(std::span<const std::string> before, std::span<const std::string> current,
                                         std::size_t from);

}  // namespace lumora::conversations
