// Result values: every fallible operation returns Result<T>, whose error is the
// text the user or caller sees (a fixed prefix, then ": " and the cause).
// LUMORA_TRY unwraps a result or returns its error from the enclosing function,
// so happy paths read from top to bottom.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace lumora {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

using Status = Result<void>;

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
