#include "common/json/writer.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lumora::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at text[i], or 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  // Three bytes (every Chinese character) read without the loop below.
  if ((lead & 0xF0) == 0xE0) {
    if (i + 3 > text.size()) return 0;
    const unsigned char second = byte(i + 1);
    const unsigned char third = byte(i + 2);
    if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) return 0;
    const std::uint32_t code = ((lead & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
    if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return 3;
  }
  std::size_t length;
  std::uint32_t min;
  std::uint32_t code;
  if ((lead & 0xE0) == 0xC0) { length = 2; min = 0x80; code = lead & 0x1F; }
  else if ((lead & 0xF8) == 0xF0) { length = 4; min = 0x10000; code = lead & 0x07; }
  else return 0;
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// What the string writer does with a byte: copies it within a run, escapes
// it, or reads it as the start of a UTF-8 sequence.
enum ByteClass : unsigned char { kCopied, kEscaped, kSequence };

constexpr std::array<unsigned char, 256> kByteClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (std::size_t c = 0; c < 0x20; ++c) classes[c] = kEscaped;
  classes[static_cast<unsigned char>('"')] = kEscaped;
  classes[static_cast<unsigned char>('\\')] = kEscaped;
  for (std::size_t c = 0x80; c < 0x100; ++c) classes[c] = kSequence;
  return classes;
}();

// Whether the eight bytes at `bytes` are all copied as they are: below 0x80
// and none of them below 0x20, '"' or '\\'.
bool plain_ascii_word(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  // A byte of `x` is zero, or (for the first test) below 0x20, exactly when
  // its high bit is set here, as long as no byte of `word` has its own
  // high bit set (checked first).
  const auto below = [&](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  if (word & kHighs) return false;
  return (below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1)) == 0;
}

// Formats shortest digits given as "d[.ddd]e±XX" (std::to_chars scientific).
void append_from_scientific(std::string& out, std::string_view scientific) {
  bool negative = !scientific.empty() && scientific.front() == '-';
  if (negative) scientific.remove_prefix(1);
  auto e_at = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());
  if (negative) out.push_back('-');
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      auto integer_digits = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, integer_digits);
        out.push_back('.');
        out.append(digits, integer_digits);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  out += std::to_string(std::abs(exponent));
}

template <class Float>
void append_float(std::string& out, Float number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  if (number == 0) {
    out += std::signbit(number) ? "-0.0" : "0.0";
    return;
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  append_from_scientific(out, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  // The text and its quotes at least; escapes grow it further by themselves.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run_start = 0;  // bytes copied unchanged are appended in runs
  auto flush = [&](std::size_t end) {
    out.append(text.data() + run_start, end - run_start);
  };
  const std::size_t size = text.size();
  // Plain ASCII (keys, ids, codes, times) is passed eight bytes at a time,
  // at the start and after each plain byte: not within a run of Chinese,
  // where the test would fail at every character.
  const auto skip_plain_words = [&] {
    while (size - i >= 8 && plain_ascii_word(text.data() + i)) i += 8;
  };
  skip_plain_words();
  while (i < size) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char kind = kByteClasses[c];
    if (kind == kCopied) {
      ++i;
      skip_plain_words();
      continue;
    }
    if (kind == kSequence) {
      std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        flush(i);
        out += "\xEF\xBF\xBD";
        run_start = ++i;
      } else {
        i += length;
      }
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run_start = ++i;
  }
  flush(i);
  out.push_back('"');
}

void write_double(std::string& out, double number) { append_float(out, number); }
void write_float(std::string& out, float number) { append_float(out, number); }

void write_integer(std::string& out, std::int64_t number) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void write_unsigned(std::string& out, std::uint64_t number) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

std::string format_double(double number) {
  std::string out;
  write_double(out, number);
  return out;
}

std::string format_float(float number) {
  std::string out;
  write_float(out, number);
  return out;
}

void write_value(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: out += "null"; break;
    case Value::Kind::kBool: out += value.as_bool() ? "true" : "false"; break;
    case Value::Kind::kUnsigned: write_unsigned(out, value.as_unsigned()); break;
    case Value::Kind::kSigned: write_integer(out, value.as_signed()); break;
    case Value::Kind::kFloat: write_double(out, value.as_float()); break;
    case Value::Kind::kString: write_string(out, value.as_string()); break;
    case Value::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      break;
    }
    case Value::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_value(out, member);
      }
      out.push_back('}');
      break;
    }
  }
}

void ObjectWriter::key(std::string_view key) {
  // An object value keeps its members in this order; written otherwise, the
  // text would not be the one to_text gives for it.
  assert(first_ || last_key_ < key);
  if (!first_) out_.push_back(',');
  first_ = false;
#ifndef NDEBUG
  last_key_.assign(key);
#endif
  write_string(out_, key);
  out_.push_back(':');
}

ObjectWriter& ObjectWriter::text(std::string_view key, std::string_view text) {
  this->key(key);
  write_string(out_, text);
  return *this;
}

ObjectWriter& ObjectWriter::text_or_null(std::string_view key, const std::optional<std::string>& text) {
  if (!text) return null(key);
  return this->text(key, *text);
}

ObjectWriter& ObjectWriter::boolean(std::string_view key, bool flag) {
  this->key(key);
  out_ += flag ? "true" : "false";
  return *this;
}

ObjectWriter& ObjectWriter::null(std::string_view key) {
  this->key(key);
  out_ += "null";
  return *this;
}

ObjectWriter& ObjectWriter::number(std::string_view key, double number) {
  this->key(key);
  write_double(out_, number);
  return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view key, std::int64_t number) {
  this->key(key);
  write_integer(out_, number);
  return *this;
}

ObjectWriter& ObjectWriter::texts(std::string_view key, std::span<const std::string> texts) {
  this->key(key);
  out_.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out_.push_back(',');
    write_string(out_, texts[i]);
  }
  out_.push_back(']');
  return *this;
}

ObjectWriter& ObjectWriter::value(std::string_view key, const Value& value) {
  this->key(key);
  write_value(out_, value);
  return *this;
}

std::string to_text(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string indent_json_text(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t depth = 0;
  const auto new_line = [&] {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '"') {
      // Copy the string whole, escapes included.
      const std::size_t start = i;
      for (++i; i < compact.size() && compact[i] != '"'; ++i) {
        if (compact[i] == '\\') ++i;
      }
      out.append(compact.substr(start, i - start + 1));
      continue;
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      if (i + 1 < compact.size() && compact[i + 1] == close) {
        out.push_back(c);
        out.push_back(close);
        ++i;
        continue;
      }
      out.push_back(c);
      ++depth;
      new_line();
    } else if (c == '}' || c == ']') {
      --depth;
      new_line();
      out.push_back(c);
    } else if (c == ',') {
      out.push_back(c);
      new_line();
    } else if (c == ':') {
      out.append(": ");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace lumora::json
