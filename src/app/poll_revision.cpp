/*
 * Writes a PollRevision as one line of text and reads it back. Both directions go through
 * counters_of for the numbers and then take the digests in one fixed order, so a field added on
 * one side alone would shift everything after it. The parser cuts each piece off the front of its
 * view and stops at the first that does not fit, so a caller gets a complete revision or none.
 */
#include "app/poll_revision.h"

#include <array>
#include <charconv>

#include "common/hashing.h"

namespace lumora::app {
namespace {

constexpr std::string_view kVersion = "8.";
constexpr std::size_t kDigestLength = 16;

// The decimal number up to the next '.', which is taken too.
std::optional<std::int64_t> take_number(std::string_view& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes a leading minus, so negative values are refused here; a number too large for
  // 64 bits comes back as an error.
  if (error != std::errc() || end == text.data() || value < 0) return std::nullopt;
  const std::size_t used = static_cast<std::size_t>(end - text.data());
  // Digits that run to the end of the text are refused: "12.7." gives 12 and leaves "7.", while
  // "12" alone gives nothing.
  if (used >= text.size() || text[used] != '.') return std::nullopt;
  text.remove_prefix(used + 1);
  return value;
}

std::optional<std::uint64_t> take_digest(std::string_view& text) {
  if (text.size() < kDigestLength) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text.substr(0, kDigestLength)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // Sixteen digits of four bits fill the 64 bits exactly, so no digit is shifted out.
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  text.remove_prefix(kDigestLength);
  return value;
}

// The revision's counters in the order the text holds them.
template <typename Revision>
auto counters_of(Revision& revision) {
  // The pointers are to const when the revision is const, so one list serves both the writer and
  // the parser.
  return std::array{&revision.change,          &revision.list_change,     &revision.message_rowid,
                    &revision.message_cut,     &revision.message_removal, &revision.message_update,
                    &revision.audit_high_id,   &revision.draft_change};
}

}  // namespace

std::string poll_revision_text(const PollRevision& revision) {
  std::string text(kVersion);
  for (const std::int64_t* counter : counters_of(revision)) text += std::to_string(*counter) + '.';
  text += hex16(revision.base) + '.' + hex16(revision.file) + '.' + hex16(revision.activity_base) + '.';
  for (std::uint64_t digest : revision.digests) text += hex16(digest);
  text += '.';
  for (std::uint64_t digest : revision.operations_digests) text += hex16(digest);
  return text;
}

std::optional<PollRevision> parse_poll_revision(std::string_view text) {
  if (!text.starts_with(kVersion)) return std::nullopt;
  text.remove_prefix(kVersion.size());
  PollRevision revision;
  for (std::int64_t* counter : counters_of(revision)) {
    const auto taken = take_number(text);
    if (!taken) return std::nullopt;
    *counter = *taken;
  }
  auto base = take_digest(text);
  if (!base || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  auto file = take_digest(text);
  if (!file || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  auto activity_base = take_digest(text);
  if (!activity_base || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  revision.base = *base;
  revision.file = *file;
  revision.activity_base = *activity_base;
  // No count is stored: the '.' ends the list, and an empty list is that '.' at once. A text that
  // runs out first fails in take_digest, which ends the loop.
  while (!text.starts_with('.')) {
    auto digest = take_digest(text);
    if (!digest) return std::nullopt;
    revision.digests.push_back(*digest);
  }
  text.remove_prefix(1);
  while (!text.empty()) {
    auto digest = take_digest(text);
    if (!digest) return std::nullopt;
    revision.operations_digests.push_back(*digest);
  }
  return revision;
}

}  // namespace lumora::app
