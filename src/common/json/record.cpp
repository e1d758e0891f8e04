/*
 * Builds the expected-length text for array-form errors; zero fields still reads "0 elements".
 */
#include "common/json/record.h"

#include <fmt/format.h>

namespace lumora::json {

std::string length_description(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

}  // namespace lumora::json
