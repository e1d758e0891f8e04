// The JSON entry points: read a typed value (record, list, text, ...) from
// JSON text or from a parsed value, write it as compact JSON text, or turn it
// into a value. Reading a whole text requires that only whitespace follows
// the value.
#pragma once

#include <string>
#include <string_view>

#include "common/json/codec.h"
#include "common/json/error.h"
#include "common/json/record.h"
#include "common/json/text_reader.h"
#include "common/json/value.h"
#include "common/json/writer.h"

namespace lumora::json {

template <class T>
ReadResult<T> from_text(std::string_view text) {
  TextReader reader(text);
  auto value = Codec<T>::from_text(reader);
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}

template <class T>
ReadResult<T> from_value(const Value& value) {
  return Codec<T>::from_value(value);
}

template <class T>
std::string to_text(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

template <class T>
Value to_value(const T& value) {
  return Codec<T>::to_value(value);
}

}  // namespace lumora::json
