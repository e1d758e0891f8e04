/*
 * Decodes UTF-8 one character at a time and sends only the Han ones to a converter kept per
 * thread. The converter remembers each answer, so a repeated character costs a map lookup instead
 * of an ICU call. Whatever does not change is copied as its original bytes.
 */
#include "pipeline/simplified_characters.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <unordered_map>

#include "common/text.h"

namespace lumora::pipeline {
namespace {

// The blocks that hold the Chinese characters with a traditional form:
// the unified ideographs with their extensions and the compatibility ones.
bool is_han(char32_t c) { return (c >= 0x3400 && c < 0xA000) || (c >= 0xF900 && c < 0xFB00) || c >= 0x20000; }

class Simplifier {
 public:
  Simplifier() {
    UErrorCode status = U_ZERO_ERROR;
    transliterator_.reset(icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) transliterator_.reset();
  }

  char32_t simplified(char32_t c) {
    if (!transliterator_) return c;
    if (auto found = known_.find(c); found != known_.end()) return found->second;
    icu::UnicodeString text(static_cast<UChar32>(c));
    transliterator_->transliterate(text);
    // Code points are counted, not UTF-16 units: a result above U+FFFF takes two units but is
    // still one character.
    const char32_t mapped = text.countChar32() == 1 ? static_cast<char32_t>(text.char32At(0)) : c;
    known_.emplace(c, mapped);
    return mapped;
  }

 private:
  std::unique_ptr<icu::Transliterator> transliterator_;
  std::unordered_map<char32_t, char32_t> known_;
};

}  // namespace

char32_t simplified_character(char32_t c) {
  // The converter's map has no lock, so it must not be shared between threads; a thread's first
  // call builds its own.
  thread_local Simplifier simplifier;
  return simplifier.simplified(c);
}

std::string simplified_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char ch = decode_utf8_at(text, at);
    const char32_t mapped = ch.valid && is_han(ch.code_point) ? simplified_character(ch.code_point) : ch.code_point;
    // Malformed input is copied byte for byte, so its code_point is never encoded into the output.
    if (!ch.valid || mapped == ch.code_point) {
      out.append(text.substr(at, ch.length));
    } else {
      append_utf8(out, mapped);
    }
    at += ch.length;
  }
  return out;
}

}  // namespace lumora::pipeline
