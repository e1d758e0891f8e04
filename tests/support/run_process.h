// Runs a program with an argument vector (no shell) and collects its exit
// code, standard output and standard error.
#pragma once

#include <string>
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

}  // namespace lumora::testing
