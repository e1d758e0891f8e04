// Small readers and writers of plain files for tests that look at what code
// under test left on disk.
//
// Thread-safety: none needed; each call stands alone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::testing {

// The whole file as bytes; "" when it cannot be read.
std::string read_bytes(const std::filesystem::path& path);

// Writes `bytes` as the whole file, replacing what was there.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// Expects `actual` to be the whole golden file at `path`, byte for byte; with
// LUMORA_UPDATE_GOLDEN=1 in the environment writes the file instead.
void expect_golden_file(const std::filesystem::path& path, const std::string& actual);

// The permission bits (with set-id and sticky bits) of the entry; a failing
// stat fails the test.
unsigned mode_of(const std::filesystem::path& path);

}  // namespace lumora::testing
