// Result values: every fallible operation returns Result<T>, whose error is the
// text the user or caller sees (a fixed prefix, then ": " and the cause).
// A Result is a std::expected that the compiler does not let a caller drop
// unread: a failure is handled, passed on, or its dropping says why.
// LUMORA_TRY unwraps a result or returns its error from the enclosing function,
// so happy paths read from top to bottom.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace lumora {

template <class T, class E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Result() = default;
  // A plain std::expected of the same types converts, as before.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

using Status = Result<void>;

// Two results of one type are equal as their std::expected sides are: both
// values equal, or both errors equal. Stated here because libstdc++ 12
// cannot choose among its own comparisons for two types derived from
// std::expected.
template <class T, class E>
bool operator==(const Result<T, E>& a, const Result<T, E>& b) {
  return static_cast<const std::expected<T, E>&>(a) == static_cast<const std::expected<T, E>&>(b);
}

// Builds the error side of a Result.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace lumora

// Evaluates a Result expression; on error returns the error (converted to the
// enclosing function's error type), otherwise yields the value.
#define LUMORA_TRY(...)                                           \
  ({                                                              \
    auto&& lumora_try_result_ = (__VA_ARGS__);                    \
    if (!lumora_try_result_.has_value())                          \
      return std::unexpected(std::move(lumora_try_result_).error()); \
    std::move(lumora_try_result_).value();                        \
  })
