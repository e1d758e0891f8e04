/*
 * Reads, writes and compares whole files in binary mode, so line endings and zero bytes survive
 * unchanged.
 */
#include "support/file_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace lumora::testing {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

void expect_golden_file(const std::filesystem::path& path, const std::string& actual) {
  const char* update = std::getenv("LUMORA_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites the golden file; its folder is made first because
  // write_bytes() creates none.
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    write_bytes(path, actual);
    return;
  }
  const std::string expected = read_bytes(path);
  // read_bytes() gives "" for an unreadable file, so an empty golden file counts as missing.
  ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
  EXPECT_EQ(actual, expected) << "differs from " << path;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file type: 0100644 becomes 0644.
  return info.st_mode & 07777;
}

}  // namespace lumora::testing
