#include "common/system_error.h"

#include <system_error>

namespace lumora {

std::string errno_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

}  // namespace lumora
