// Runs a program with an argument vector (no shell) and collects its exit
// code, standard output and standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora::testing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// `stdin_text` is what the program reads on its standard input (nothing
// when empty).
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {}, const std::string& stdin_text = {});

// The last line of a program's output, without its line break: a
// command's error text where a library may have written its own warning
// before it.
inline std::string_view last_line(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  return start == std::string_view::npos ? text : text.substr(start + 1);
}

}  // namespace lumora::testing
