// Lets a test compare two results, EXPECT_EQ(result, Result<T>(value)), as
// std::expected's own comparison does: libstdc++ 12 cannot choose between
// its comparisons for two types derived from std::expected.
#pragma once

#include <expected>

#include "common/result.h"

namespace lumora {

template <class T, class E>
bool operator==(const Result<T, E>& a, const Result<T, E>& b) {
  return static_cast<const std::expected<T, E>&>(a) == static_cast<const std::expected<T, E>&>(b);
}

}  // namespace lumora
