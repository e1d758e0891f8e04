#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "common/signed_number.h"

namespace lumora {
namespace {

TEST(SignedNumber, ReadsOneSignedDecimalAndNothingElse) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"1712345678901", 1712345678901},
      {"+42", 42},
      {"-42", -42},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},  // one past the largest
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"1.0", std::nullopt},
      {"０", std::nullopt},  // a full-width digit is no ASCII digit
  };
  for (const Case& c : cases) EXPECT_EQ(parse_signed(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace lumora
