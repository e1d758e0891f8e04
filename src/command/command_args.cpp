/*
 * Builds the text of each read_argument failure; key comes before command, and both are
 * string_views, so a swap would compile.
 */
#include "command/command_args.h"

namespace lumora::command {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

}  // namespace lumora::command
