// Unicode-aware text helpers over UTF-8: white-space trimming, case mapping and
// character counts, where a "character" is one Unicode scalar value.
//
// Invalid UTF-8 never crashes these functions: each byte that does not start a
// well-formed sequence counts as one character (as a replacement character
// would) and is passed through unchanged by trimming and case mapping.
//
// Thread-safety: every function is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

// One decoded character of a UTF-8 text.
struct Utf8Char {
  char32_t code_point;  // U+FFFD when !valid
  std::size_t length;   // bytes taken from the text, at least 1
  bool valid;           // false for a single byte that starts no well-formed sequence
};

// Decodes the character that starts at byte `offset` (< text.size()).
Utf8Char decode_utf8_at(std::string_view text, std::size_t offset);

// The last character of `text` as decode_utf8_at reads it (an invalid byte
// counts as one character); empty for an empty text. Views text's bytes.
std::string_view last_utf8_character(std::string_view text);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// True for the characters with the Unicode White_Space property: tab, line
// feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t code_point);

// True for the characters with the Unicode Default_Ignorable_Code_Point
// property, which a renderer draws as nothing when no font holds them:
// soft hyphen, joiners, direction marks, embeddings and isolates,
// variation selectors, fillers and tag characters (U+00AD, U+034F, U+061C,
// U+115F, U+1160, U+17B4, U+17B5, U+180B..U+180F, U+200B..U+200F,
// U+202A..U+202E, U+2060..U+206F, U+3164, U+FE00..U+FE0F, U+FEFF, U+FFA0,
// U+FFF0..U+FFF8, U+1BCA0..U+1BCA3, U+1D173..U+1D17A, U+E0000..U+E0FFF).
bool is_default_ignorable(char32_t code_point);

// True for the ASCII punctuation characters: U+0021..U+002F, U+003A..U+0040,
// U+005B..U+0060 and U+007B..U+007E.
bool is_ascii_punctuation(char32_t code_point);

// Return the text without leading and/or trailing White_Space characters.
// The result views the argument's bytes: keep the argument alive while it is used.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Whether the text holds a carriage return, a line feed or a NUL: what a
// header line (a name, a value, an API key sent in one) can never carry.
bool has_line_break(std::string_view text);

// Every run of White_Space characters becomes one space and none is left at
// either end ("  a \n\t b\u3000" gives "a b").
std::string collapse_white_space(std::string_view text);

// True when the text is empty after trim.
bool is_blank(std::string_view text);

// Control characters a written text has no use for: the C0 controls but tab,
// line feed and carriage return (NUL and escape among them), DEL and the C1
// controls. Nothing shows them, and a NUL ends the text for many readers.
bool has_control_characters(std::string_view text);
// The text without them; every other byte as it was.
std::string without_control_characters(std::string_view text);

// Full Unicode lower-casing per character ("ÀÉ" gives "àé"; U+0130 gives
// "i" followed by U+0307). The final-sigma rule is not applied: Σ always
// becomes σ.
std::string to_lower(std::string_view text);

// Unicode compatibility normalisation (NFKC) with case folding: full-width
// letters, digits and signs become their ASCII forms ("ＡＢ１２＠" gives
// "ab12@"), the ideographic space a plain space, upper case lower case. A
// text that is not well-formed UTF-8 is only lower-cased (to_lower).
std::string fold_compatibility_case(std::string_view text);

// Full Unicode upper-casing per character ("àé" gives "ÀÉ", "ß" gives "SS",
// "ﬁ" gives "FI").
std::string to_upper(std::string_view text);

// Change only the ASCII letters A-Z / a-z; every other byte is kept.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// True when the texts are equal once their ASCII letters are folded to one
// case; every other byte must match exactly.
bool equals_ignoring_ascii_case(std::string_view left, std::string_view right);

// Returns the number of characters (Unicode scalar values) in the text.
std::size_t char_count(std::string_view text);

// Returns the first `max_chars` characters of the text (all of it when shorter).
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Every "%" followed by two hexadecimal digits (either case) becomes the byte
// they spell; any other "%" and every other byte are kept as they are. The
// result need not be valid UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace lumora
