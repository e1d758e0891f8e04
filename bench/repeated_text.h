// Texts of one piece said again and again, for the benchmarks of checks
// that must grow with a reply's length and not faster.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/text.h"

namespace lumora::bench {

// `piece` again and again, cut to `chars` characters.
inline std::string repeated(std::string_view piece, std::size_t chars) {
  std::string text;
  for (std::size_t read = 0; read < chars; read += char_count(piece)) text += piece;
  return truncate_chars(text, chars);
}

}  // namespace lumora::bench
