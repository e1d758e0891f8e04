/*
 * Moves one index forward through JSON text and turns what it passes into values, or into errors
 * with a line and column. Peeking skips whitespace and shows the next byte, which decides what is
 * read; read_string and read_number rely on the index already standing on that byte. A container
 * is read by enter, advance, a loop over next_element or next_member with read_key, and leave, an
 * order that read_value shares with the record codecs. A failure is handed up to the caller as it
 * is, and the index stays where reading stopped.
 */
#include "common/json/text_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace lumora::json {
namespace {

// Just these four bytes separate tokens; a form feed or a non-breaking space is left in place and
// fails as an unexpected byte.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes both letter cases, so 'b' and 'B' give 11; -1 marks any other byte, which read_hex4 turns
// into an error.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four bytes, six bits in each byte after the first. 0x20AC takes
// the three-byte branch and becomes E2 82 AC. It checks nothing itself: read_string has to rule
// out lone surrogates before calling.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Length of a valid UTF-8 sequence starting at text[i] (lead byte >= 0x80),
// or 0 when invalid.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length;
  std::uint32_t code;
  std::uint32_t min;
  if ((lead & 0xE0) == 0xC0) { length = 2; code = lead & 0x1F; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { length = 3; code = lead & 0x0F; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { length = 4; code = lead & 0x07; min = 0x10000; }
  else return 0;
  // This bound must come before the loop, which reads the continuation bytes without checking the
  // end again.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. Surrogates written
  // directly as bytes, such as ED A0 80 for 0xD800, and codes above 0x10FFFF are refused too.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

Position TextReader::position_of(std::size_t index) const {
  Position position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = index - line_start;
  return position;
}

// Places the error after the bytes already read; used when the text ended or the offending token
// has been consumed.
Error TextReader::error_here(std::string message) const {
  return Error{std::move(message), position_of(std::min(index_, text_.size()))};
}

// Counts the byte under the index as read, so the column points at the offending byte itself. The
// limit to the text size keeps the column within the text when nothing is left.
Error TextReader::error_at_peek(std::string message) const {
  return Error{std::move(message), position_of(std::min(index_ + 1, text_.size()))};
}

// The whitespace skipped here stays skipped, but the byte returned is not consumed; the caller
// advances past it or hands it to a reader.
std::optional<char> TextReader::peek() {
  while (index_ < text_.size() && is_space(text_[index_])) ++index_;
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

// Takes one nesting level from the budget, bounding the recursion of read_value and of nested
// codecs. A budget of 3 admits two open containers and refuses the third; the refused level is
// given back.
ReadResult<void> TextReader::enter() {
  if (--budget_ == 0) {
    ++budget_;
    return std::unexpected(error_here("recursion limit exceeded"));
  }
  return {};
}

ReadResult<unsigned> TextReader::read_hex4() {
  unsigned code = 0;
  for (int k = 0; k < 4; ++k) {
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    int digit = hex_digit(text_[index_]);
    // The index is still on the bad digit here, so the error points at it.
    if (digit < 0) return std::unexpected(error_at_peek("invalid escape"));
    code = code * 16 + static_cast<unsigned>(digit);
    ++index_;
  }
  return code;
}

// Decodes the string at the index, which must stand on the opening quotation mark. The result
// holds the decoded text, and the index ends just after the closing mark.
ReadResult<std::string> TextReader::read_string() {
  ++index_;  // the opening quotation mark
  std::string out;
  while (true) {
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    // Where char is signed, bytes from 0x80 up would be negative and be taken for control
    // characters without this cast.
    unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      ++index_;
      return out;
    }
    if (c < 0x20) {
      return std::unexpected(
          error_at_peek("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      std::size_t length = utf8_length(text_, index_);
      if (length == 0) return std::unexpected(error_at_peek("invalid unicode code point"));
      // The sequence is copied whole once checked, so the loop does not meet its continuation
      // bytes as lead bytes.
      out.append(text_, index_, length);
      index_ += length;
      continue;
    }
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      ++index_;
      continue;
    }
    ++index_;
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    char escape = text_[index_++];
    switch (escape) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto code = read_hex4();
        if (!code) return std::unexpected(code.error());
        std::uint32_t point = *code;
        // A low surrogate cannot come first. Testing it here leaves the high range as the one case
        // that needs a second escape.
        if (point >= 0xDC00 && point <= 0xDFFF) {
          return std::unexpected(error_here("invalid unicode code point"));
        }
        if (point >= 0xD800 && point <= 0xDBFF) {
          if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
            if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          }
          index_ += 2;
          auto low = read_hex4();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          }
          point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, point);
        break;
      }
      default:
        // The escape byte was already consumed, so the index steps back to have the error point at
        // that byte and not one further.
        --index_;
        return std::unexpected(error_at_peek("invalid escape"));
    }
  }
}

// Checks the number's form by hand first, then converts the exact slice. Integers are kept as
// 64-bit values where they fit; the rest becomes a double. The index must stand on '-' or a digit,
// since the first byte is read without a bound check.
ReadResult<Value> TextReader::read_number() {
  std::size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  auto eof_or_invalid = [&]() -> Error {
    if (index_ >= text_.size()) return error_here("EOF while parsing a value");
    return error_at_peek("invalid number");
  };
  if (index_ >= text_.size() || !is_digit(text_[index_])) return std::unexpected(eof_or_invalid());
  // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the 1.
  if (text_[index_] == '0') {
    ++index_;
    if (index_ < text_.size() && is_digit(text_[index_])) {
      return std::unexpected(error_at_peek("invalid number"));
    }
  } else {
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  bool is_float = false;
  if (index_ < text_.size() && text_[index_] == '.') {
    is_float = true;
    ++index_;
    if (index_ >= text_.size() || !is_digit(text_[index_])) return std::unexpected(eof_or_invalid());
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  // from_chars uses one error code for results too large and too small, so the exponent's sign is
  // kept to tell them apart: 1e-400 reads as 0.0, 1e400 fails.
  bool negative_exponent = false;
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    is_float = true;
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) {
      negative_exponent = text_[index_] == '-';
      ++index_;
    }
    if (index_ >= text_.size() || !is_digit(text_[index_])) return std::unexpected(eof_or_invalid());
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  std::string_view lexeme = text_.substr(start, index_ - start);
  if (!is_float) {
    if (negative) {
      std::int64_t number = 0;
      auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), number);
      // Zero is passed on to the double conversion because an integer cannot hold the sign of
      // "-0".
      if (ec == std::errc() && end == lexeme.data() + lexeme.size() && number != 0) return Value(number);
    } else {
      std::uint64_t number = 0;
      auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), number);
      // An integer too large for 64 bits, such as 18446744073709551616, falls through and is read
      // as a double, possibly losing low digits.
      if (ec == std::errc() && end == lexeme.data() + lexeme.size()) return Value(number);
    }
  }
  double number = 0;
  auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), number);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is out of range.
    if (!negative_exponent) return std::unexpected(error_here("number out of range"));
    number = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || !std::isfinite(number)) {
    return std::unexpected(error_here("number out of range"));
  }
  return Value(number);
}

// Does not look past the word: in "nullx" the x is left for the caller's next step, which refuses
// it.
ReadResult<void> TextReader::read_literal(std::string_view word) {
  for (char expected : word) {
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    if (text_[index_] != expected) return std::unexpected(error_at_peek("expected ident"));
    ++index_;
  }
  return {};
}

// Builds the whole value by calling itself for each element and member, with enter limiting the
// depth. The index ends right after the value, so trailing whitespace or text is left to the
// caller.
ReadResult<Value> TextReader::read_value() {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing a value"));
  switch (*next) {
    case 'n': {
      if (auto ok = read_literal("null"); !ok) return std::unexpected(ok.error());
      return Value();
    }
    case 't': {
      if (auto ok = read_literal("true"); !ok) return std::unexpected(ok.error());
      return Value(true);
    }
    case 'f': {
      if (auto ok = read_literal("false"); !ok) return std::unexpected(ok.error());
      return Value(false);
    }
    case '"': {
      auto text = read_string();
      if (!text) return std::unexpected(text.error());
      return Value(std::move(*text));
    }
    case '[': {
      if (auto ok = enter(); !ok) return std::unexpected(ok.error());
      advance();
      Array items;
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto item = read_value();
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
      }
      leave();
      return Value(std::move(items));
    }
    case '{': {
      if (auto ok = enter(); !ok) return std::unexpected(ok.error());
      advance();
      Object members;
      bool first = true;
      while (true) {
        auto more = next_member(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto key = read_key();
        if (!key) return std::unexpected(key.error());
        auto member = read_value();
        if (!member) return std::unexpected(member.error());
        // A repeated key keeps its last value: {"a":1,"a":2} yields 2. The record codec instead
        // fails on a repeated known field.
        members.insert_or_assign(std::move(*key), std::move(*member));
      }
      leave();
      return Value(std::move(members));
    }
    default:
      if (*next == '-' || is_digit(*next)) return read_number();
      return std::unexpected(error_at_peek("expected value"));
  }
}

// Reads the scalar in full and drops it, so a bad escape or an out-of-range number fails even in a
// field nobody uses.
ReadResult<void> TextReader::skip_scalar() {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing a value"));
  switch (*next) {
    case 'n': return read_literal("null");
    case 't': return read_literal("true");
    case 'f': return read_literal("false");
    case '"': {
      auto text = read_string();
      if (!text) return std::unexpected(text.error());
      return {};
    }
    default:
      if (*next == '-' || is_digit(*next)) {
        auto number = read_number();
        if (!number) return std::unexpected(number.error());
        return {};
      }
      return std::unexpected(error_at_peek("expected value"));
  }
}

// Keeps the open brackets in a vector instead of on the call stack and takes nothing from the
// nesting budget. For [1,{"a":2}] it pushes '[', skips 1, passes the comma, pushes '{', reads the
// key, skips 2, then pops both brackets and returns.
ReadResult<void> TextReader::skip_value() {
  // Iterative, so a deeply nested value that is passed over cannot exhaust
  // the stack.
  std::vector<char> open;
  while (true) {
    auto next = peek();
    // At the end of the text neither comparison holds, so skip_scalar reports the missing value.
    if (next == '[' || next == '{') {
      char bracket = *next;
      advance();
      open.push_back(bracket);
      bool first = true;
      auto more = bracket == '[' ? next_element(first) : next_member(first);
      if (!more) return std::unexpected(more.error());
      if (*more) {
        if (bracket == '{') {
          // The key and its colon are consumed here, so the next round starts at the member's
          // value whatever the container.
          auto key = read_key();
          if (!key) return std::unexpected(key.error());
        }
        continue;
      }
      // The container was empty and its closing bracket is already consumed; it now counts as a
      // finished value of its parent.
      open.pop_back();
    } else {
      if (auto ok = skip_scalar(); !ok) return ok;
    }
    // After a value: close finished containers, or move to the next one.
    while (!open.empty()) {
      // A value has just ended, so a comma or the closing bracket is required.
      bool first = false;
      auto more = open.back() == '[' ? next_element(first) : next_member(first);
      if (!more) return std::unexpected(more.error());
      if (*more) {
        if (open.back() == '{') {
          auto key = read_key();
          if (!key) return std::unexpected(key.error());
        }
        break;
      }
      open.pop_back();
    }
    if (open.empty()) return {};
  }
}

// Reads a scalar completely so that its value can be quoted, but leaves an array or object unread.
// A malformed scalar gives its own syntax error.
ReadResult<std::string> TextReader::describe_next() {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing a value"));
  if (*next == '[') return std::string("sequence");
  if (*next == '{') return std::string("map");
  auto value = read_value();
  if (!value) return std::unexpected(value.error());
  return describe_found(*value);
}

// If the value found is itself malformed, that syntax error is returned in place of the type
// error.
Error TextReader::invalid_type_here(std::string_view expected) {
  auto next = peek();
  // Noted before describing, because describing a scalar moves the index past it. The error for
  // "ab" at the start of a text is thus at column 4, after the closing mark, and for [1] at column
  // 1.
  bool container = next == '[' || next == '{';
  auto found = describe_next();
  if (!found) return found.error();
  // An array or object is only looked at: its opening byte counts as read.
  if (container) return error_at_peek(invalid_type(*found, expected));
  return error_here(invalid_type(*found, expected));
}

// True leaves the index on the first byte of the next element; false means the closing bracket was
// consumed. The caller starts with first set and passes the same flag each round, since the first
// element has no comma before it.
ReadResult<bool> TextReader::next_element(bool& first) {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing a list"));
  if (*next == ']') {
    advance();
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (*next != ',') return std::unexpected(error_at_peek("expected `,` or `]`"));
  advance();
  auto after = peek();
  // Looking past the comma gives [1,] its own message; otherwise the element reader would fail on
  // the bracket with a vaguer one.
  if (after == ']') return std::unexpected(error_at_peek("trailing comma"));
  if (!after) return std::unexpected(error_here("EOF while parsing a value"));
  return true;
}

// Works as next_element does, but true only means that another member should follow; read_key
// checks that it starts with a quotation mark.
ReadResult<bool> TextReader::next_member(bool& first) {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing an object"));
  if (*next == '}') {
    advance();
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (*next != ',') return std::unexpected(error_at_peek("expected `,` or `}`"));
  advance();
  auto after = peek();
  if (after == '}') return std::unexpected(error_at_peek("trailing comma"));
  if (!after) return std::unexpected(error_here("EOF while parsing a value"));
  return true;
}

ReadResult<std::string> TextReader::read_key() {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing an object"));
  if (*next != '"') return std::unexpected(error_at_peek("key must be a string"));
  auto key = read_string();
  if (!key) return key;
  auto colon = peek();
  if (!colon) return std::unexpected(error_here("EOF while parsing an object"));
  if (*colon != ':') return std::unexpected(error_at_peek("expected `:`"));
  advance();
  return key;
}

// Called once each field of a record has its element, when only the closing bracket may follow.
// For two fields, [1,2,3] fails at the 3, while [1,2,] is reported as a trailing comma.
ReadResult<void> TextReader::end_fixed_array() {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing a list"));
  if (*next == ']') {
    advance();
    return {};
  }
  if (*next == ',') {
    advance();
    if (peek() == ']') return std::unexpected(error_at_peek("trailing comma"));
  }
  return std::unexpected(error_at_peek("trailing characters"));
}

// The peek skips trailing whitespace, so any byte still found belongs to something after the
// value.
ReadResult<void> TextReader::finish() {
  if (peek()) return std::unexpected(error_at_peek("trailing characters"));
  return {};
}

// Reads a text that must hold exactly one value; "1 2" fails at the 2 although the first value was
// read.
ReadResult<Value> parse(std::string_view text) {
  TextReader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}

}  // namespace lumora::json
