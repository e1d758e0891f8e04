// Shared by the packaging tests: the shipped file list, one lock around
// everything that writes the build tree's install manifest, and small
// readers for desktop entries and PNG headers.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/file_probe.h"
#include "support/run_process.h"

namespace lumora::testing {

inline const std::filesystem::path kBinaryDir = LUMORA_BINARY_DIR;
inline const std::filesystem::path kSourceDir = LUMORA_SOURCE_DIR;
inline constexpr const char* kManualName = "露墨客服使用说明书.pdf";
inline constexpr const char* kEntryName = "app.lumora.workstation.desktop";

// Every file an install writes, relative to its prefix, sorted: the program
// alone (never a test tool), its image steps module, its manual, the models note, the menu entry,
// the icons, the AppStream record, the copyright and the changelog.
inline std::vector<std::string> shipped_files() {
  std::vector<std::string> files = {
      "bin/lumora",
      "lib/lumora/modules/liblumora_image_steps.so",
      "share/applications/app.lumora.workstation.desktop",
      "share/doc/lumora/changelog.gz",
      "share/doc/lumora/copyright",
      "share/lumora/models/README.txt",
      std::string("share/lumora/") + kManualName,
      "share/metainfo/app.lumora.workstation.metainfo.xml",
  };
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    files.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                    "/apps/app.lumora.workstation.png");
  }
  std::ranges::sort(files);
  return files;
}

// The regular files and links below `root`, relative to it, sorted.
inline std::vector<std::string> files_below(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_directory() || entry.is_symlink()) found.push_back(entry.path().lexically_relative(root).string());
  }
  std::ranges::sort(found);
  return found;
}

// Installs and packages write build/<preset>/install_manifest.txt: one at a
// time, across test processes.
class InstallLock {
 public:
  InstallLock() : fd_(::open((kBinaryDir / "packaging-tests.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

 private:
  int fd_;
};

// `cmake --install` of this build tree (what `make install` runs once the
// build is done), with DESTDIR when `destdir` is given; the manifest it wrote
// is copied to `manifest_copy`.
inline ProcessResult install_build_tree(const std::filesystem::path& prefix, const std::filesystem::path& manifest_copy,
                                        const std::string& destdir = {}) {
  InstallLock lock;
  std::vector<std::string> env;
  if (!destdir.empty()) env.push_back("DESTDIR=" + destdir);
  auto result = run_process({"/usr/bin/cmake", "--install", kBinaryDir.string(), "--prefix", prefix.string()}, env);
  if (result.exit_code == 0) {
    std::filesystem::copy_file(kBinaryDir / "install_manifest.txt", manifest_copy,
                               std::filesystem::copy_options::overwrite_existing);
  }
  return result;
}

// The value of `key` in a desktop entry's main group ("Exec", "Icon"...).
inline std::optional<std::string> desktop_value(const std::filesystem::path& entry, const std::string& key) {
  std::ifstream in(entry);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// Width and height from a PNG's header; nothing when the file is no PNG.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::filesystem::path& file) {
  const std::string bytes = read_bytes(file);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  return std::pair{u32(16), u32(20)};
}

// Waits up to `limit` for `check` to hold.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A program started with an argument vector and an environment of its own;
// killed when the test ends.
class Started {
 public:
  Started(std::vector<std::string> argv, std::vector<std::string> env) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& entry : env) envp.push_back(entry.data());
      envp.push_back(nullptr);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~Started() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(100'000);
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace lumora::testing
