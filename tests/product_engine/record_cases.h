// Tables of reading cases for the product-engine records: each case reads
// one JSON text both as text and, parsed first, as a value, and names what
// each reading gives ("ok" or the error message). Positions of text errors
// are the reader's own business and tested with it, so only the message is
// compared here.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"

namespace lumora::product_engine::testing {

// "ok" or the message of the error, reading T from JSON text.
template <class T>
std::string text_outcome(std::string_view text) {
  auto read = json::from_text<T>(text);
  return read ? "ok" : read.error().message;
}

// "ok" or the message, reading T from the parsed value of the text.
template <class T>
std::string value_outcome(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return "unparsable test input: " + value.error().text();
  auto read = json::from_value<T>(*value);
  if (read) return "ok";
  EXPECT_FALSE(read.error().position) << "a value's error carries no position";
  return read.error().text();
}

struct ReadCase {
  std::string input;
  std::string from_text;   // outcome read from text
  std::string from_value = {};  // outcome read from a value; empty: as from_text
};

template <class T>
void expect_cases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(text_outcome<T>(c.input), c.from_text) << "text: " << c.input;
    EXPECT_EQ(value_outcome<T>(c.input), c.from_value.empty() ? c.from_text : c.from_value) << "value: " << c.input;
  }
}

// Reads T from text, writes it back and returns the written text (or the
// reading error prefixed with "error: ").
template <class T>
std::string rewritten(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) return "error: " + read.error().text();
  return json::to_text(*read);
}

}  // namespace lumora::product_engine::testing
