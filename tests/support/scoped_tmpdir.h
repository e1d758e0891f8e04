// TMPDIR pointed at a folder of the test's own for its lifetime, so a test
// can see what a step leaves in the system's temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumora::testing {

class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::filesystem::path& folder) : had_(std::getenv("TMPDIR") != nullptr) {
    if (had_) kept_ = std::getenv("TMPDIR");
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTmpdir() { had_ ? ::setenv("TMPDIR", kept_.c_str(), 1) : ::unsetenv("TMPDIR"); }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  bool had_;
  std::string kept_;
};

}  // namespace lumora::testing
