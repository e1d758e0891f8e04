#include "conversations/message_baseline_overlap.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "conversations/message_baseline_selectors.h"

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

// Whether `message` is the bubble the baseline knew as `known` while the
// baseline's bubbles in `gone` were still above it on the list.
bool same_after_drop(const DomMessage& message, const std::string& known,
                     const std::unordered_set<std::string_view>& gone) {
  if (message.identity == known) return true;
  if (message.platform_message_id || gone.empty()) return false;
  // The first copy of a text is known by the identity it carries: most
  // bubbles are, and the test costs no hash then.
  const bool first_gone =
      message.occurrence == 1 ? gone.contains(message.identity) : gone.contains(text_identity(message, 1));
  if (!first_gone) return false;
  std::uint64_t above = 1;
  while (gone.contains(text_identity(message, above + 1))) ++above;
  return text_identity(message, message.occurrence + above) == known;
}

// The copies of each text drawn above a stretch of the list: buyer's and
// seller's texts apart.
struct DrawnAbove {
  std::unordered_map<std::string_view, std::uint64_t> inbound;
  std::unordered_map<std::string_view, std::uint64_t> outbound;

  std::unordered_map<std::string_view, std::uint64_t>& of(const DomMessage& message) {
    return message.direction == kInboundDirection ? inbound : outbound;
  }
  void add(const DomMessage& message) { ++of(message)[message.text]; }
  std::uint64_t count(const DomMessage& message) const {
    const auto& texts = message.direction == kInboundDirection ? inbound : outbound;
    const auto found = texts.find(message.text);
    return found == texts.end() ? 0 : found->second;
  }
};

// Whether `message` is the bubble the baseline knew as `known` before the
// list drew the bubbles counted in `above` over it.
bool same_before_draw(const DomMessage& message, const std::string& known, const DrawnAbove& above) {
  if (message.identity == known) return true;
  if (message.platform_message_id) return false;
  const std::uint64_t drawn = above.count(message);
  return drawn > 0 && drawn < message.occurrence && text_identity(message, message.occurrence - drawn) == known;
}

}  // namespace

std::size_t contiguous_overlap(std::span<const std::string> baseline, std::span<const std::string> current) {
  return tail_head_overlap(baseline, current);
}

std::size_t contiguous_overlap(std::span<const std::string> baseline, std::span<const DomMessage> current) {
  const std::size_t longest = std::min(baseline.size(), current.size());
  std::unordered_set<std::string_view> gone(baseline.begin(),
                                            baseline.begin() + static_cast<std::ptrdiff_t>(baseline.size() - longest));
  for (std::size_t k = longest; k >= 1; --k) {
    const std::size_t dropped = baseline.size() - k;
    if (k < longest) gone.insert(baseline[dropped - 1]);
    std::size_t at = 0;
    while (at < k && same_after_drop(current[at], baseline[dropped + at], gone)) ++at;
    if (at == k) return k;
  }
  return 0;
}

std::size_t baseline_prefix_overlap(std::span<const std::string> baseline, std::span<const std::string> current) {
  return tail_head_overlap(current, baseline);
}

std::size_t baseline_prefix_overlap(std::span<const std::string> baseline, std::span<const DomMessage> current) {
  const std::size_t longest = std::min(baseline.size(), current.size());
  DrawnAbove above;
  for (std::size_t at = 0; at < current.size() - longest; ++at) above.add(current[at]);
  for (std::size_t k = longest; k >= 1; --k) {
    const std::size_t drawn = current.size() - k;
    if (drawn > 0 && k < longest) above.add(current[drawn - 1]);
    std::size_t at = 0;
    while (at < k && same_before_draw(current[drawn + at], baseline[at], above)) ++at;
    if (at == k) return k;
  }
  return 0;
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
