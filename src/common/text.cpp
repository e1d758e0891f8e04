/*
 * Walks UTF-8 text one decoded character at a time to trim, map, count, cut and check it.
 * decode_utf8_at is the base: it reports how many bytes to advance, at least 1, so the loops built
 * on it end even on malformed input. for_each_char wraps that loop, and map_chars adds an output
 * string for to_lower and to_upper. The control character, ASCII case and percent functions work
 * on raw bytes instead, which is enough because the bytes of a multi-byte character are all 0x80
 * or above.
 */
#include "common/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace lumora {
namespace {

constexpr char32_t kReplacementChar = 0xFFFD;
constexpr char32_t kCapitalIWithDotAbove = 0x0130;
constexpr char32_t kCombiningDotAbove = 0x0307;

// Characters whose upper case is more than one character. Their one-to-one
// mapping, where they have one, is a title-case or compatibility form, not
// the upper case the user expects ("straße" must become "STRASSE").
struct MultiUpper {
  char32_t from;
  char32_t to[3];  // unused trailing entries are 0
};
// Must stay sorted by `from` without duplicates, because to_upper finds entries by binary search;
// an entry out of order could be missed, and its character would fall back to the one-to-one
// mapping.
constexpr MultiUpper kMultiUpper[] = {
    {0x00DF, {0x0053, 0x0053}},
    {0x0149, {0x02BC, 0x004E}},
    {0x01F0, {0x004A, 0x030C}},
    {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}},
    {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}},
    {0x1E97, {0x0054, 0x0308}},
    {0x1E98, {0x0057, 0x030A}},
    {0x1E99, {0x0059, 0x030A}},
    {0x1E9A, {0x0041, 0x02BE}},
    {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}},
    {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1F80, {0x1F08, 0x0399}},
    {0x1F81, {0x1F09, 0x0399}},
    {0x1F82, {0x1F0A, 0x0399}},
    {0x1F83, {0x1F0B, 0x0399}},
    {0x1F84, {0x1F0C, 0x0399}},
    {0x1F85, {0x1F0D, 0x0399}},
    {0x1F86, {0x1F0E, 0x0399}},
    {0x1F87, {0x1F0F, 0x0399}},
    {0x1F88, {0x1F08, 0x0399}},
    {0x1F89, {0x1F09, 0x0399}},
    {0x1F8A, {0x1F0A, 0x0399}},
    {0x1F8B, {0x1F0B, 0x0399}},
    {0x1F8C, {0x1F0C, 0x0399}},
    {0x1F8D, {0x1F0D, 0x0399}},
    {0x1F8E, {0x1F0E, 0x0399}},
    {0x1F8F, {0x1F0F, 0x0399}},
    {0x1F90, {0x1F28, 0x0399}},
    {0x1F91, {0x1F29, 0x0399}},
    {0x1F92, {0x1F2A, 0x0399}},
    {0x1F93, {0x1F2B, 0x0399}},
    {0x1F94, {0x1F2C, 0x0399}},
    {0x1F95, {0x1F2D, 0x0399}},
    {0x1F96, {0x1F2E, 0x0399}},
    {0x1F97, {0x1F2F, 0x0399}},
    {0x1F98, {0x1F28, 0x0399}},
    {0x1F99, {0x1F29, 0x0399}},
    {0x1F9A, {0x1F2A, 0x0399}},
    {0x1F9B, {0x1F2B, 0x0399}},
    {0x1F9C, {0x1F2C, 0x0399}},
    {0x1F9D, {0x1F2D, 0x0399}},
    {0x1F9E, {0x1F2E, 0x0399}},
    {0x1F9F, {0x1F2F, 0x0399}},
    {0x1FA0, {0x1F68, 0x0399}},
    {0x1FA1, {0x1F69, 0x0399}},
    {0x1FA2, {0x1F6A, 0x0399}},
    {0x1FA3, {0x1F6B, 0x0399}},
    {0x1FA4, {0x1F6C, 0x0399}},
    {0x1FA5, {0x1F6D, 0x0399}},
    {0x1FA6, {0x1F6E, 0x0399}},
    {0x1FA7, {0x1F6F, 0x0399}},
    {0x1FA8, {0x1F68, 0x0399}},
    {0x1FA9, {0x1F69, 0x0399}},
    {0x1FAA, {0x1F6A, 0x0399}},
    {0x1FAB, {0x1F6B, 0x0399}},
    {0x1FAC, {0x1F6C, 0x0399}},
    {0x1FAD, {0x1F6D, 0x0399}},
    {0x1FAE, {0x1F6E, 0x0399}},
    {0x1FAF, {0x1F6F, 0x0399}},
    {0x1FB2, {0x1FBA, 0x0399}},
    {0x1FB3, {0x0391, 0x0399}},
    {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}},
    {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399}},
    {0x1FC2, {0x1FCA, 0x0399}},
    {0x1FC3, {0x0397, 0x0399}},
    {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}},
    {0x1FC7, {0x0397, 0x0342, 0x0399}},
    {0x1FCC, {0x0397, 0x0399}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}},
    {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}},
    {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313}},
    {0x1FE6, {0x03A5, 0x0342}},
    {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}},
    {0x1FF3, {0x03A9, 0x0399}},
    {0x1FF4, {0x038F, 0x0399}},
    {0x1FF6, {0x03A9, 0x0342}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}},
    {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}},
    {0xFB01, {0x0046, 0x0049}},
    {0xFB02, {0x0046, 0x004C}},
    {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}},
    {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}},
    {0xFB13, {0x0544, 0x0546}},
    {0xFB14, {0x0544, 0x0535}},
    {0xFB15, {0x0544, 0x053B}},
    {0xFB16, {0x054E, 0x0546}},
    {0xFB17, {0x0544, 0x053D}},
};

// Calls visit(Utf8Char, offset) for each character, in order.
template <class Visit>
void for_each_char(std::string_view text, Visit&& visit) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Char ch = decode_utf8_at(text, offset);
    // `offset` is the byte position where the character starts, not its index, so a visitor can
    // copy the original bytes with substr.
    visit(ch, offset);
    offset += ch.length;
  }
}

// Maps every valid character through `map` and keeps invalid bytes as they are.
template <class Map>
std::string map_chars(std::string_view text, Map&& map) {
  std::string out;
  // Only a starting capacity, since mapping can lengthen the text: U+0390 takes 2 bytes, its upper
  // case three characters of 2 bytes each.
  out.reserve(text.size());
  for_each_char(text, [&](const Utf8Char& ch, std::size_t offset) {
    if (ch.valid) {
      map(out, ch.code_point);
    } else {
      // Copies the source byte itself; appending ch.code_point would turn one bad byte into the
      // three bytes of U+FFFD.
      out.append(text.substr(offset, ch.length));
    }
  });
  return out;
}

}  // namespace

Utf8Char decode_utf8_at(std::string_view text, std::size_t offset) {
  utf8proc_int32_t code_point = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset);
  const utf8proc_ssize_t length =
      utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - offset), &code_point);
  // A failed decode consumes one byte only, so a good character right after a bad byte is still
  // found. A three-byte sequence cut to E4 B8 therefore reads as two invalid characters of length
  // 1.
  if (length <= 0 || code_point < 0) return Utf8Char{kReplacementChar, 1, false};
  return Utf8Char{static_cast<char32_t>(code_point), static_cast<std::size_t>(length), true};
}

std::string_view last_utf8_character(std::string_view text) {
  std::size_t start = 0;
  std::size_t last = 0;
  // Walks from the front so that the split into characters, invalid bytes included, matches the
  // other functions; the cost grows with the whole text. For an empty text the loop is skipped and
  // `last` stays 0, which gives an empty view.
  while (start < text.size()) {
    last = start;
    start += decode_utf8_at(text, start).length;
  }
  return text.substr(last);
}

void append_utf8(std::string& out, char32_t code_point) {
  // Four bytes hold the longest UTF-8 sequence, that of a code point from U+10000 up.
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t length =
      utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool is_ascii_punctuation(char32_t c) {
  // The four ranges are what is left of 0x21..0x7E once the digits, the upper case letters and the
  // lower case letters are taken out.
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool is_default_ignorable(char32_t c) {
  // U+00AD is the lowest character in the list, so ASCII text is answered with a single
  // comparison.
  if (c < 0x00AD) return false;
  return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops before U+200B: the zero width space lacks the White_Space property and
      // belongs to is_default_ignorable, so trimming leaves it in place.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Char ch = decode_utf8_at(text, offset);
    // An invalid byte counts as content and ends the trimming, as does the first character that is
    // not white space.
    if (!ch.valid || !is_white_space(ch.code_point)) break;
    offset += ch.length;
  }
  return text.substr(offset);
}

bool has_line_break(std::string_view text) {
  // The explicit length 3 keeps the NUL in the searched set; built from the literal alone, the
  // view would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trim_end(std::string_view text) {
  // Read from the end: a byte that is not a continuation byte always starts
  // a character when the text is decoded front to back (a well-formed
  // sequence takes only continuation bytes after its first), so a white
  // space character that ends the text is found without decoding what
  // comes before it.
  std::size_t keep = text.size();
  while (keep > 0) {
    // Starts at the last byte and steps back over at most three continuation bytes to a possible
    // first byte. For U+3000 (E3 80 80) that is two steps, to E3.
    std::size_t start = keep - 1;
    while (start > 0 && keep - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Char ch = decode_utf8_at(text, start);
    // The decoded character must end exactly at `keep`. With a space followed by a stray 0x80, the
    // step back lands on the space, whose length 1 ends one byte short, so the stray byte is kept
    // as content and so is the space before it.
    if (!ch.valid || start + ch.length != keep || !is_white_space(ch.code_point)) break;
    keep = start;
  }
  return text.substr(0, keep);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for_each_char(text, [&](const Utf8Char& ch, std::size_t offset) {
    if (ch.valid && is_white_space(ch.code_point)) {
      // A run of white space is only remembered here and written when a later character arrives.
      // With `out` still empty nothing is remembered, which drops leading white space; a trailing
      // run is never followed by a character and so is never written.
      pending_space = !out.empty();
      return;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(offset, ch.length));
  });
  return out;
}

// Trimming the start alone is enough, as it leaves nothing exactly when no other character exists;
// an invalid byte makes the text not blank.
bool is_blank(std::string_view text) { return trim_start(text).empty(); }

namespace {

// The length of the control character at `at` (1 for C0 and DEL, 2 for the
// two bytes of a C1 control), or 0.
std::size_t control_character_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte == '\t' || byte == '\n' || byte == '\r') return 0;
  if (byte < 0x20 || byte == 0x7F) return 1;
  // U+0080..U+009F are encoded as C2 80..C2 9F, so C2 alone decides nothing: C2 A0 is the no-break
  // space and gives 0, as does a C2 at the very end.
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

bool has_control_characters(std::string_view text) {
  // Stepping by single bytes does not misread the inside of a well-formed character: continuation
  // bytes are 0x80..0xBF, so none equals a C0 control, DEL or C2.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (control_character_at(text, at) > 0) return true;
  }
  return false;
}

std::string without_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t length = control_character_at(text, at); length > 0) {
      // Only the control character goes, not what it introduces: an escape followed by "[0m"
      // leaves "[0m" in the text.
      at += length;
      continue;
    }
    out.push_back(text[at]);
    ++at;
  }
  return out;
}

std::string to_lower(std::string_view text) {
  return map_chars(text, [](std::string& out, char32_t c) {
    // Handled apart because utf8proc_tolower returns a single code point and this result needs
    // two.
    if (c == kCapitalIWithDotAbove) {
      // Its lower case keeps the dot as a combining mark.
      out.push_back('i');
      append_utf8(out, kCombiningDotAbove);
      return;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  });
}

std::string fold_compatibility_case(std::string_view text) {
  // utf8proc_map rejects malformed input as a whole, while to_lower can still map the good
  // characters around the bad bytes.
  if (!is_valid_utf8(text)) return to_lower(text);
  // The options of utf8proc_NFKC_Casefold, with the length given so that a
  // NUL inside the text does not end it.
  utf8proc_uint8_t* folded = nullptr;
  // COMPAT replaces full-width and similar forms, CASEFOLD removes case, IGNORE drops default
  // ignorable characters such as the soft hyphen, and COMPOSE joins letters with their marks
  // again. UTF8PROC_NULLTERM is left out, which is what makes the given length count.
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                                                       UTF8PROC_CASEFOLD | UTF8PROC_IGNORE);
  const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                               static_cast<utf8proc_ssize_t>(text.size()), &folded, options);
  // A negative length is an error code from utf8proc, for example when memory runs out; the caller
  // then gets the simpler lower-casing and no sign of the failure.
  if (length < 0 || folded == nullptr) return to_lower(text);
  // utf8proc_map allocates `folded` with malloc and hands it over, so it is copied first and then
  // released with free, not delete.
  std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(length));
  std::free(folded);
  return out;
}

std::string to_upper(std::string_view text) {
  return map_chars(text, [](std::string& out, char32_t c) {
    // lower_bound gives the first entry not below `c`, which may belong to a later character or be
    // the end, hence the two checks that follow. For U+00DF it lands on its own entry and "SS" is
    // written.
    const auto* multi = std::lower_bound(
        std::begin(kMultiUpper), std::end(kMultiUpper), c,
        [](const MultiUpper& entry, char32_t wanted) { return entry.from < wanted; });
    if (multi != std::end(kMultiUpper) && multi->from == c) {
      for (const char32_t part : multi->to) {
        // Zero marks an unused place in `to`; without the test, a two-character mapping would add
        // a NUL to the output.
        if (part != 0) append_utf8(out, part);
      }
      return;
    }
    // Reached by characters with a one-to-one upper case and by those with none, such as digits,
    // which utf8proc_toupper returns unchanged.
    append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
  });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Independent of the C locale, unlike std::tolower.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  constexpr auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // Folding replaces one byte by one byte, so texts of different length cannot be equal, and the
  // loop may index both by `i`.
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (fold(left[i]) != fold(right[i])) return false;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // Counts code points, not what a reader sees as one letter: "e" followed by a combining accent
  // counts as 2.
  for_each_char(text, [&](const Utf8Char&, std::size_t) { ++count; });
  return count;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t offset = 0;
  // Moves by whole characters, so the cut never splits one: a limit of 1 on "好a" keeps the 3 bytes
  // of "好". A limit of 0 gives an empty string.
  for (std::size_t taken = 0; taken < max_chars && offset < text.size(); ++taken) {
    offset += decode_utf8_at(text, offset).length;
  }
  return std::string(text.substr(0, offset));
}

bool is_valid_utf8(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Char ch = decode_utf8_at(text, offset);
    if (!ch.valid) return false;
    offset += ch.length;
  }
  return true;
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is no hexadecimal digit; the loop below tests for it before using
    // the values.
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0 (2 < 3), while
    // "%4" fails and is kept as written.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      // Skips the two digits, and the loop's own step skips the "%". Decoded bytes are not read
      // again, so "%2541" becomes "%41" and not "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace lumora
