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

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {});

}  // namespace lumora::testing
