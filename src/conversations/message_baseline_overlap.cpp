#include "conversations/message_baseline_overlap.h"

#include <algorithm>

namespace lumora::conversations {
namespace {

// The largest k ≥ 1 for which the last k of `tail_of` equal the first k of
// `head_of`. At most 200 × 200 identities: the quadratic walk stays far below
// a millisecond, and a mismatch usually shows in the first characters.
std::size_t tail_head_overlap(std::span<const std::string> tail_of, std::span<const std::string> head_of) {
  for (std::size_t k = std::min(tail_of.size(), head_of.size()); k >= 1; --k) {
    if (std::equal(tail_of.end() - static_cast<std::ptrdiff_t>(k), tail_of.end(), head_of.begin())) return k;
  }
  return 0;
}

}  // namespace

std::size_t contiguous_overlap(std::span<const std::string> baseline, std::span<const std::string> current) {
  return tail_head_overlap(baseline, current);
}

std::size_t baseline_prefix_overlap(std::span<const std::string> baseline, std::span<const std::string> current) {
  return tail_head_overlap(current, baseline);
}

std::size_t first_after_page_before_jump(std::span<const std::string> before, std::span<const std::string> current,
                                         std::size_t from) {
  if (before.empty()) return current.size();
  for (std::size_t index = std::max<std::size_t>(from, 1); index < current.size(); ++index) {
    if (current[index - 1] == before.back()) return index;
  }
  return current.size();
}

}  // namespace lumora::conversations
