/*
 * Replacing a file runs as a chain: the bytes go to a uniquely named neighbour and are flushed,
 * the neighbour is renamed over the target, and the folder is flushed so that the new name lasts
 * too. The order carries the guarantee, since a name moved before its bytes were on disk could
 * point at an incomplete file after a crash. The clean-up functions delete what an interrupted run
 * left behind. Calls share nothing but the file system, so clean-up depends on locks the caller
 * holds.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/service_config.h"
#include "common/system_error.h"
#include "platform/home_place.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// Crash tests stop a writer at a named step of writing a named file (the
// override values "test.stop_at" and "test.stop_file") and kill it there;
// without those overrides this does nothing.
void stop_for_crash_test(std::string_view step, const fs::path& target) {
  const ServiceConfig& config = service_config();
  if (!config.overrides("test.stop_at")) return;
  if (config.text("test.stop_at", "") != step) return;
  const std::string file = config.text("test.stop_file", "");
  // FNM_PERIOD makes a leading dot match only a dot written in the pattern: "*" stops at "a.json"
  // but not at ".a.json".
  if (::fnmatch(file.c_str(), target.filename().c_str(), FNM_PERIOD) != 0) return;
  ::raise(SIGSTOP);
}

}  // namespace

Result<fs::path> keep_under_free_name(const fs::path& path, const std::string& base, KeepBy how) {
  int error = EEXIST;
  // Both calls refuse a taken name in one step, so no check beforehand can go out of date. Only
  // EEXIST moves on to the next name; another error ends the loop. When all hundred names are
  // taken, EEXIST itself is the cause returned.
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    fs::path kept = attempt == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
    const int done = how == KeepBy::link
                         ? ::link(path.c_str(), kept.c_str())
                         : ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE);
    if (done == 0) return kept;
    error = errno;
  }
  return fail(errno_text(error));
}

bool write_all_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write is not an error: if 4 of 10 bytes were taken, the next round offers the other
    // 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

Result<fs::path> write_temp_file_beside(const fs::path& target, std::string_view bytes) {
  LUMORA_TRY(check_home_in_place(target));
  std::string pattern = target.string() + ".tmp-XXXXXX";
  // mkostemp overwrites the six X's in place, so from here on `pattern` holds the real name that
  // is unlinked or returned.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // mkostemp already creates the file 0600; say so explicitly in case the
  // C library ever differs, since the file holds protected key material.
  int error = 0;
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !write_all_bytes(fd, bytes)) {
    error = errno;
  } else {
    stop_for_crash_test("fsync", target);
    if (::fsync(fd) != 0) error = errno;
  }
  // The first failure is the one reported; an error from close counts only when the steps before
  // it succeeded.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(pattern.c_str());
    return fail(errno_text(error));
  }
  return fs::path(pattern);
}

Status replace_file_durably(const fs::path& target, std::string_view bytes) {
  const fs::path temp = LUMORA_TRY(write_temp_file_beside(target, bytes));
  stop_for_crash_test("rename", target);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  stop_for_crash_test("folder_fsync", target);
  // The new file already has its name here, so a failed folder flush does not turn the result into
  // a failure.
  sync_folder(target.parent_path());
  return {};
}

void remove_stale_temp_files(const fs::path& target) {
  const fs::path folder = target.parent_path();
  const std::string prefix = target.filename().string() + ".tmp-";
  const int folder_fd = ::open(folder.empty() ? "." : folder.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  // On success the stream owns the descriptor and closedir closes it; only the failure branch
  // closes it by hand.
  DIR* dir = ::fdopendir(folder_fd);
  if (dir == nullptr) {
    ::close(folder_fd);
    return;
  }
  bool removed = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    // Something must follow the prefix: for "a.json", "a.json.tmp-x1" qualifies and "a.json.tmp-"
    // does not.
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    if (::unlinkat(folder_fd, entry->d_name, 0) == 0) removed = true;
  }
  ::closedir(dir);
  if (removed) sync_folder(folder);
}

void remove_files_named_nowhere(const fs::path& folder, std::span<const std::string_view> texts) {
  std::error_code error;
  // Names are gathered first and deleted after the walk, so the folder does not change while it is
  // being read.
  std::vector<fs::path> unnamed;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    if (entry.is_symlink(error) || !entry.is_regular_file(error)) continue;
    const std::string name = entry.path().filename().string();
    // A plain substring search, which leans towards keeping: "a.png" also stays when a text holds
    // only "ba.png".
    const bool named = std::ranges::any_of(texts, [&](std::string_view text) { return text.find(name) != text.npos; });
    if (!named) unnamed.push_back(entry.path());
  }
  for (const fs::path& file : unnamed) fs::remove(file, error);
  if (!unnamed.empty()) sync_folder(folder);
}

Status flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  const int error = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  if (error != 0) return fail(errno_text(error));
  return {};
}

void sync_folder(const fs::path& folder) { (void)flush_folder(folder); }

}  // namespace lumora::platform
