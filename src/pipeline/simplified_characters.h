// Chinese written in traditional characters, read as the simplified ones the
// seller's rules, knowledge and the fixed word lists are written in: a buyer
// asking "這款多久發貨？" asks what "这款多久发货？" asks.
//
// Only the characters change, one for one (ICU's Traditional-Simplified
// transliteration taken character by character); a character it would turn
// into several, and every other character, stays. Without ICU's data for it
// the text stays as it is.
//
// Thread-safety: each thread keeps its own transliterator and the characters
// it has read; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumora::pipeline {

// The UTF-8 text with its traditional characters as simplified ones.
std::string simplified_characters(std::string_view text);

// One character through the same transliteration, whatever its block (the
// outgoing check also reads the CJK punctuation it rewrites); the character
// itself when it would become several or ICU lacks the data.
char32_t simplified_character(char32_t c);

}  // namespace lumora::pipeline
