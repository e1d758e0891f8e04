// Reading and writing of typed values: Codec<T> gives, for every type a
// record field may have, the four directions a record crosses a JSON
// boundary in: from JSON text, from a parsed value, to JSON text and to a
// value. Texts, booleans, integers of each width, floats, optional values,
// lists, maps with text keys, free JSON values, enumerations (EnumText) and
// described records (record.h) are covered. Stateless and thread-safe.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json/error.h"
#include "common/json/text_reader.h"
#include "common/json/value.h"
#include "common/json/writer.h"

namespace lumora::json {

// Enumerations exchanged as fixed texts: specialise EnumText<E> with
//   static constexpr std::array<std::string_view, N> names{...};
// listing the value texts in declared order; the enumerators must be
// 0..N-1 in that order.
template <class E>
struct EnumText;

// EnumText is declared but not defined, so for an enumeration without a specialisation the
// requires clause is simply false, not a compile error. Such a type then matches none of the enum
// functions here, nor the enum Codec below.
template <class E>
concept TextEnum = std::is_enum_v<E> && requires { EnumText<E>::names; };

// Indexes the table straight from the enumerator with no range check, so the value must be one of
// the declared 0..N-1. A number cast into the enumeration from elsewhere has to be checked before
// it gets here.
template <TextEnum E>
constexpr std::string_view enum_text(E value) {
  return EnumText<E>::names[static_cast<std::size_t>(value)];
}

// An enumeration may also accept further spellings in JSON input: then
// EnumText<E> holds `accepted`, an array of {text, value} pairs in the order
// the failure text lists them (each value name followed by its spellings).
template <class E>
concept EnumWithSpellings = TextEnum<E> && requires { EnumText<E>::accepted; };

// Several entries may carry the same value, which is how one enumerator gets more than one
// spelling. The text is a view, so it must point at storage that outlives the table, such as a
// string literal.
template <class E>
struct EnumSpelling {
  std::string_view text;
  E value;
};

// Exact, case-sensitive match of a value text (or accepted spelling).
template <TextEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  // Where `accepted` exists it replaces `names` for reading instead of adding to it. A value name
  // left out of `accepted` would still be written by enum_text but refused when read back.
  if constexpr (EnumWithSpellings<E>) {
    for (const auto& spelling : EnumText<E>::accepted) {
      if (spelling.text == text) return spelling.value;
    }
  } else {
    const auto& names = EnumText<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The position is the value: with names {"low", "high"}, the text "high" matches at i = 1
      // and becomes enumerator 1. Reordering the table without the enumerators would silently
      // change what is read.
      if (names[i] == text) return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

// The texts a strict read accepts, in the order its failure text lists them.
template <TextEnum E>
std::vector<std::string_view> enum_accepted_texts() {
  // The views point into the static tables of EnumText, so they stay valid after this vector is
  // gone.
  std::vector<std::string_view> texts;
  if constexpr (EnumWithSpellings<E>) {
    for (const auto& spelling : EnumText<E>::accepted) texts.push_back(spelling.text);
  } else {
    texts.assign(EnumText<E>::names.begin(), EnumText<E>::names.end());
  }
  return texts;
}

// Left undefined, so using a field type that has no specialisation stops at compile time. The
// second parameter exists for enable_if, which lets one specialisation serve a whole family of
// types, as the integers and floats below do.
template <class T, class Enable = void>
struct Codec;

// --- texts ---------------------------------------------------------------
template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static ReadResult<std::string> from_value(const Value& value) {
    if (value.is_string()) return value.as_string();
    return read_error(invalid_type(describe_found(value), expected()));
  }
  static ReadResult<std::string> from_text(TextReader& reader) {
    // Looking at the next character does not consume it, so the opening quote is still there for
    // read_string. Anything else, including the end of the input, is reported as a wrong type.
    if (reader.peek() == '"') return reader.read_string();
    return std::unexpected(reader.invalid_type_here(expected()));
  }
  static void write(std::string& out, const std::string& text) { write_string(out, text); }
  static Value to_value(const std::string& text) { return Value(text); }
};

// --- booleans ------------------------------------------------------------
template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static ReadResult<bool> from_value(const Value& value) {
    if (value.is_bool()) return value.as_bool();
    return read_error(invalid_type(describe_found(value), expected()));
  }
  static ReadResult<bool> from_text(TextReader& reader) {
    auto next = reader.peek();
    // The first letter only chooses the branch. The rest of the word is checked by read_value,
    // whose own error is passed on if the word is malformed.
    if (next == 't' || next == 'f') {
      auto value = reader.read_value();
      if (!value) return std::unexpected(value.error());
      return value->as_bool();
    }
    return std::unexpected(reader.invalid_type_here(expected()));
  }
  static void write(std::string& out, bool flag) { out += flag ? "true" : "false"; }
  static Value to_value(bool flag) { return Value(flag); }
};

// --- integers ------------------------------------------------------------
template <class Int>
constexpr std::string_view integer_type_word() {
  // The comparison is by exact type, not by width or sign. The word is used only in failure texts
  // and has no effect on which numbers are accepted.
  if constexpr (std::is_same_v<Int, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<Int, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<Int, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
  else return "u8";
}

template <class Int>
struct Codec<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
  static std::string expected() { return std::string(integer_type_word<Int>()); }

  // Range check shared by both read directions, so a number is accepted or refused alike whether
  // it comes from text or from a parsed value. It tells two failures apart: an integer that does
  // not fit is an invalid value, anything else an invalid type.
  static ReadResult<Int> from_number(const Value& value) {
    if (value.kind() == Value::Kind::kUnsigned) {
      std::uint64_t number = value.as_unsigned();
      // Both sides are compared as 64-bit unsigned, which holds the maximum of every width without
      // loss. For i8 the limit is 127: 127 is returned, while 128 gives "invalid value: integer
      // `128`, expected i8".
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
        return static_cast<Int>(number);
      }
      return read_error(invalid_value(describe_unsigned(number), expected()));
    }
    if (value.kind() == Value::Kind::kSigned) {
      std::int64_t number = value.as_signed();
      // Only the lower limit is tested, which relies on Value keeping non-negative integers as
      // kUnsigned. For i8, -128 passes and -129 is refused. For an unsigned type the check is
      // compiled out and every kSigned value is refused.
      if constexpr (std::is_signed_v<Int>) {
        if (number >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
          return static_cast<Int>(number);
        }
      }
      return read_error(invalid_value(describe_integer(number), expected()));
    }
    // Floating-point values end here too. They are refused as a wrong type, never rounded to an
    // integer.
    return read_error(invalid_type(describe_found(value), expected()));
  }
  static ReadResult<Int> from_value(const Value& value) { return from_number(value); }
  static ReadResult<Int> from_text(TextReader& reader) {
    auto next = reader.peek();
    // `next` is empty at the end of the input, so it is tested before it is dereferenced. Only a
    // minus sign or a digit leads to read_number; other characters are reported as a wrong type,
    // not as a malformed number.
    if (next && (*next == '-' || (*next >= '0' && *next <= '9'))) {
      auto number = reader.read_number();
      if (!number) return std::unexpected(number.error());
      auto result = from_number(*number);
      // from_number knows nothing of the reader, so only its message is kept and the reader builds
      // the error that is returned.
      if (!result) return std::unexpected(reader.error_here(std::move(result.error().message)));
      return result;
    }
    return std::unexpected(reader.invalid_type_here(expected()));
  }
  static void write(std::string& out, Int number) {
    // Signed and unsigned go to separate writers so that a u64 above the i64 maximum is never
    // passed through a signed type.
    if constexpr (std::is_signed_v<Int>) write_integer(out, number);
    else write_unsigned(out, number);
  }
  static Value to_value(Int number) {
    // Widening first means every width reaches Value through the same two argument types, and an
    // 8-bit integer cannot be taken for a character.
    if constexpr (std::is_signed_v<Int>) return Value(static_cast<long long>(number));
    else return Value(static_cast<unsigned long long>(number));
  }
};

// --- floats --------------------------------------------------------------
template <class Float>
struct Codec<Float, std::enable_if_t<std::is_floating_point_v<Float>>> {
  static std::string expected() { return std::is_same_v<Float, float> ? "f32" : "f64"; }
  static ReadResult<Float> from_value(const Value& value) {
    auto number = value.number_if();
    if (!number) return read_error(invalid_type(describe_found(value), expected()));
    // A finite number beyond the type's largest would not convert to it:
    // refuse it as integers too large for their width are refused.
    if (std::isfinite(*number) && std::fabs(*number) > static_cast<double>(std::numeric_limits<Float>::max())) {
      // For f32 the limit is about 3.4e38, so 1e39 is refused here. For f64 no finite double
      // exceeds the limit, so this return is never reached.
      return read_error(invalid_value(describe_found(value), expected()));
    }
    // Digits beyond the precision of f32 are rounded, not refused. Infinities and NaN skip the
    // limit check and are converted as they are.
    return static_cast<Float>(*number);
  }
  static ReadResult<Float> from_text(TextReader& reader) {
    auto next = reader.peek();
    if (next && (*next == '-' || (*next >= '0' && *next <= '9'))) {
      auto number = reader.read_number();
      if (!number) return std::unexpected(number.error());
      auto result = from_value(*number);
      if (!result) return std::unexpected(reader.error_here(std::move(result.error().message)));
      return result;
    }
    return std::unexpected(reader.invalid_type_here(expected()));
  }
  static void write(std::string& out, Float number) {
    if constexpr (std::is_same_v<Float, float>) write_float(out, number);
    else write_double(out, number);
  }
  static Value to_value(Float number) {
    // JSON has no form for NaN or the infinities, so they become null. An optional float field
    // reads that null back as absent, not as the original number.
    if (!std::isfinite(number)) return Value();
    return Value(static_cast<double>(number));
  }
};

// --- free JSON values ----------------------------------------------------
template <>
struct Codec<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static ReadResult<Value> from_value(const Value& value) { return value; }
  static ReadResult<Value> from_text(TextReader& reader) { return reader.read_value(); }
  static void write(std::string& out, const Value& value) { write_value(out, value); }
  static Value to_value(const Value& value) { return value; }
};

// --- enumerations --------------------------------------------------------
template <TextEnum E>
struct Codec<E> {
  // Two shapes are read for an enumeration: the bare text, and an object with that text as its
  // single key and null as its content. For a value "low", these are "low" and {"low": null}.
  static std::string expected() { return "string or map"; }
  // Both shapes, from text and from parsed values, come through here, so they accept the same
  // spellings and fail with the same list of accepted texts.
  static ReadResult<E> from_name(std::string_view name) {
    if (auto value = enum_from_text<E>(name)) return *value;
    return read_error(unknown_variant(name, enum_accepted_texts<E>()));
  }
  static ReadResult<E> from_value(const Value& value) {
    if (value.is_string()) return from_name(value.as_string());
    if (value.is_object()) {
      // This has to come before begin() is dereferenced, because an empty object has no first
      // member. Objects with two or more members are refused as well.
      if (value.size() != 1) return read_error(invalid_value("map", "map with a single key"));
      const auto& [name, content] = *value.as_object().begin();
      auto variant = from_name(name);
      if (!variant) return variant;
      // The name is judged first, so an unknown name is reported even when the content is wrong
      // too. With a known name, content 1 gives "invalid type: integer `1`, expected unit".
      if (!content.is_null()) return read_error(invalid_type(describe_found(content), "unit"));
      return variant;
    }
    return read_error(invalid_type(describe_found(value), expected()));
  }
  static ReadResult<E> from_text(TextReader& reader) {
    auto next = reader.peek();
    if (next == '"') {
      auto name = reader.read_string();
      if (!name) return std::unexpected(name.error());
      auto variant = from_name(*name);
      if (!variant) return std::unexpected(reader.error_here(std::move(variant.error().message)));
      return variant;
    }
    if (next == '{') {
      // enter() is called before the brace is consumed and is matched by leave() after the closing
      // one. The error returns in between skip leave(), since a failed read is not continued.
      if (auto ok = reader.enter(); !ok) return std::unexpected(ok.error());
      reader.advance();
      // An empty object fails here, because the next character is the closing brace and not a
      // quote.
      if (reader.peek() != '"') return std::unexpected(reader.error_at_peek("expected value"));
      auto name = reader.read_key();
      if (!name) return std::unexpected(name.error());
      auto variant = from_name(*name);
      if (!variant) return std::unexpected(reader.error_here(std::move(variant.error().message)));
      // Testing for the `n` of null first reports other content as a wrong type without parsing
      // it. read_value then checks the rest of the word and consumes it.
      if (reader.peek() != 'n') return std::unexpected(reader.invalid_type_here("unit"));
      if (auto content = reader.read_value(); !content) return std::unexpected(content.error());
      auto close = reader.peek();
      if (!close) return std::unexpected(reader.error_here("EOF while parsing an object"));
      // A second member is refused here, since a comma is not the closing brace. Running out of
      // input was told apart just above with its own message.
      if (*close != '}') return std::unexpected(reader.error_at_peek("expected `,` or `}`"));
      reader.advance();
      reader.leave();
      return variant;
    }
    if (!next) return std::unexpected(reader.error_here("EOF while parsing a value"));
    return std::unexpected(reader.error_at_peek("expected value"));
  }
  // Writing uses the bare text from `names`. An enumeration read from a further spelling or from
  // the object shape is therefore written back in its plain declared form.
  static void write(std::string& out, E value) { write_string(out, enum_text(value)); }
  static Value to_value(E value) { return Value(enum_text(value)); }
};

// --- optional values: null means absent ----------------------------------
template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static ReadResult<std::optional<T>> from_value(const Value& value) {
    // Null is handled before the inner codec sees it. An optional free JSON value therefore reads
    // null as absent, not as a present value holding null.
    if (value.is_null()) return std::optional<T>();
    auto inner = Codec<T>::from_value(value);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
  static ReadResult<std::optional<T>> from_text(TextReader& reader) {
    // A leading `n` is committed to null: read_value checks the word, and if it is malformed its
    // error is returned without trying the inner codec.
    if (reader.peek() == 'n') {
      auto null = reader.read_value();
      if (!null) return std::unexpected(null.error());
      return std::optional<T>();
    }
    auto inner = Codec<T>::from_text(reader);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
  static void write(std::string& out, const std::optional<T>& value) {
    // An absent value is written as null, which both read directions turn back into absent.
    if (value) Codec<T>::write(out, *value);
    else out += "null";
  }
  static Value to_value(const std::optional<T>& value) {
    return value ? Codec<T>::to_value(*value) : Value();
  }
};

// --- lists ---------------------------------------------------------------
template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static ReadResult<std::vector<T>> from_value(const Value& value) {
    if (!value.is_array()) return read_error(invalid_type(describe_found(value), expected()));
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value.as_array()) {
      auto item = Codec<T>::from_value(element);
      // The first element that fails ends the read with its own error. The elements converted so
      // far are dropped, so a caller never gets part of a list.
      if (!item) return std::unexpected(std::move(item).error());
      items.push_back(std::move(*item));
    }
    return items;
  }
  static ReadResult<std::vector<T>> from_text(TextReader& reader) {
    if (reader.peek() != '[') return std::unexpected(reader.invalid_type_here(expected()));
    if (auto ok = reader.enter(); !ok) return std::unexpected(ok.error());
    reader.advance();
    std::vector<T> items;
    bool first = true;
    while (true) {
      // The result has three outcomes: an error, false at the end of the list, or true with an
      // element next in the text. Commas and the closing bracket are left to next_element, which
      // is why this loop consumes neither; "[]" stops on the first pass and gives an empty list.
      auto more = reader.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto item = Codec<T>::from_text(reader);
      if (!item) return std::unexpected(std::move(item).error());
      items.push_back(std::move(*item));
    }
    reader.leave();
    return items;
  }
  static void write(std::string& out, const std::vector<T>& items) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The comma goes before each element except the first, so an empty list comes out as "[]"
      // and three elements get two commas.
      if (i > 0) out.push_back(',');
      Codec<T>::write(out, items[i]);
    }
    out.push_back(']');
  }
  static Value to_value(const std::vector<T>& items) {
    Array array;
    array.reserve(items.size());
    for (const auto& item : items) array.push_back(Codec<T>::to_value(item));
    return Value(std::move(array));
  }
};

// --- maps with text keys (written in key byte order) ----------------------
template <class T>
struct Codec<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static std::string expected() { return "a map"; }
  static ReadResult<Map> from_value(const Value& value) {
    if (!value.is_object()) return read_error(invalid_type(describe_found(value), expected()));
    Map map;
    for (const auto& [key, element] : value.as_object()) {
      auto item = Codec<T>::from_value(element);
      // A value that fails under a name ending in "key" or "Key" must not show up in the error
      // text. For a map of strings, {"apiKey": 5} would otherwise report "integer `5`";
      // hide_values_for puts the hidden mark in place of the 5. Under other names the message is
      // unchanged.
      if (!item) return std::unexpected(hide_values_for(key, std::move(item).error()));
      map.insert_or_assign(key, std::move(*item));
    }
    return map;
  }
  static ReadResult<Map> from_text(TextReader& reader) {
    if (reader.peek() != '{') return std::unexpected(reader.invalid_type_here(expected()));
    if (auto ok = reader.enter(); !ok) return std::unexpected(ok.error());
    reader.advance();
    Map map;
    bool first = true;
    while (true) {
      auto more = reader.next_member(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // The value is read straight afterwards, so read_key has to leave the reader past the colon
      // as well as the name.
      auto key = reader.read_key();
      if (!key) return std::unexpected(key.error());
      auto item = Codec<T>::from_text(reader);
      // The key is still needed here for the error, so it may be moved from only in the insertion
      // below.
      if (!item) return std::unexpected(hide_values_for(*key, std::move(item).error()));
      // A name that appears twice is not an error: the later value replaces the earlier one, so
      // {"a":1,"a":2} gives a = 2.
      map.insert_or_assign(std::move(*key), std::move(*item));
    }
    reader.leave();
    return map;
  }
  static void write(std::string& out, const Map& map) {
    out.push_back('{');
    bool first = true;
    // std::map iterates in sorted order, so equal maps give identical text whatever order their
    // entries were added in.
    for (const auto& [key, item] : map) {
      if (!first) out.push_back(',');
      first = false;
      // Keys are arbitrary text and go through the same string writer as values, which supplies
      // the quotes and escapes.
      write_string(out, key);
      out.push_back(':');
      Codec<T>::write(out, item);
    }
    out.push_back('}');
  }
  static Value to_value(const Map& map) {
    Object object;
    // The keys of the source map are unique, so emplace never meets an existing entry and no item
    // is dropped.
    for (const auto& [key, item] : map) object.emplace(key, Codec<T>::to_value(item));
    return Value(std::move(object));
  }
};

}  // namespace lumora::json
