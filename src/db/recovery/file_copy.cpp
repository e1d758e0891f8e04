/*
 * Builds new file content in a temporary file in the target's folder and moves it to its final
 * name with a rename. Both copy functions get that file from write_partial_copy, which gives it
 * the source's bytes, times and mode; they differ only in whether the rename may replace an entry.
 * write_file_replacing follows the same path for bytes held in memory. Failures travel up as text
 * made from errno, so errno has to be read before another system call can change it.
 */
#include "db/recovery/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/system_error.h"
#include "platform/durable_file.h"

namespace lumora::db::recovery_files {
namespace {

namespace fs = std::filesystem;

// Owns one open file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the outcome; a failed close may mean lost writes.
  int close() {
    // The descriptor is forgotten even when close fails: Linux has released the number by then,
    // and a second close from the destructor could hit a file another thread has just opened.
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::unexpected<std::string> fail_errno(int error_number) {
  return fail(errno_text(error_number));
}

// The symlink case can only come from lstat; stat and fstat on an opened file report what a link
// leads to.
EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  return EntryKind::kOther;
}

EntryFacts facts_of(const struct stat& info) {
  return EntryFacts{.kind = kind_of(info.st_mode),
                    .size = static_cast<std::uint64_t>(info.st_size),
                    .modified = info.st_mtim};
}

// Staying in the target's folder keeps the later rename within one directory: /a/b.db is prepared
// as /a/.lumora-partial.
fs::path partial_path_for(const fs::path& target) { return target.parent_path() / kPartialFileName; }

// Copies the bytes from `in` to `out` from their current offsets. The kernel
// copy is tried first (it can share blocks); file systems without it fall
// back to plain reads and writes.
Status copy_bytes(int in, int out) {
  bool kernel_copy = true;
  while (kernel_copy) {
    // Null offsets make the kernel advance both descriptors' own positions, so each call, of at
    // most 1 GiB, carries on where the last one stopped. Zero means the end of the input.
    ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // These four errors lead to the plain loop below; others, such as a full disk, end the copy.
    // Since the positions have moved with the bytes already copied, the loop continues from there
    // and repeats nothing.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      return fail_errno(errno);
    }
    kernel_copy = false;
  }
  std::vector<char> buffer(std::size_t{1} << 17);
  while (true) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (!platform::write_all_bytes(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return fail_errno(errno);
    }
  }
}

// Writes a complete copy of `source` as the temporary file beside `target`
// and returns its path; on failure nothing is left behind.
Result<fs::path> write_partial_copy(const fs::path& source, const fs::path& target,
                                    Durability durability) {
  // O_NONBLOCK keeps a FIFO put in place of a file from blocking the open;
  // it has no effect on regular files.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return fail_errno(errno);
  struct stat info {};
  // The facts come from the open descriptor, not the path, so they describe the very file whose
  // bytes are read even if the name is given to another file meanwhile.
  if (::fstat(in.get(), &info) != 0) return fail_errno(errno);
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");

  const fs::path partial = partial_path_for(target);
  // A leftover from an interrupted copy has to go first, because O_EXCL below refuses an existing
  // name.
  if (::unlink(partial.c_str()) != 0 && errno != ENOENT) return fail_errno(errno);
  // Mode 0600 keeps the content private to the user while it is being filled; the source's
  // permissions are set only after the last byte.
  UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return fail_errno(errno);

  // The order matters: writing would move the modification time, so the times are set after the
  // bytes, and fsync comes after times and mode so that it covers them too.
  auto finish = [&]() -> Status {
    LUMORA_TRY(copy_bytes(in.get(), out.get()));
    // The times are taken from the descriptor opened before the bytes were
    // read: a source changed during the copy looks newer than its copy and
    // is copied again next time.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(out.get(), times) != 0) return fail_errno(errno);
    // The mask drops the setuid, setgid and sticky bits: 04755 becomes 0755. Unlike a mode given
    // to open, this one is not reduced by the umask.
    if (::fchmod(out.get(), info.st_mode & 0777) != 0) return fail_errno(errno);
    if (durability == Durability::kSynced && ::fsync(out.get()) != 0) return fail_errno(errno);
    if (out.close() != 0) return fail_errno(errno);
    return {};
  };
  if (auto done = finish(); !done) {
    ::unlink(partial.c_str());
    return std::unexpected(std::move(done).error());
  }
  return partial;
}

}  // namespace

EntryFacts look_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return EntryFacts{};
  return facts_of(info);
}

Result<EntryFacts> read_entry_facts(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail_errno(errno);
  return facts_of(info);
}

// Nanoseconds count only when the seconds are equal: 10 s 900 ns is earlier than 11 s 100 ns.
bool is_earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

Status create_folders(const fs::path& path, mode_t mode) {
  std::vector<fs::path> missing;
  // Walks upwards to the nearest existing folder, collecting missing ones deepest first. With only
  // /a present, /a/b/c gives the list /a/b/c, /a/b. Using stat lets a link to a folder count as a
  // folder.
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return fail_errno(ENOTDIR);
      break;
    }
    if (errno != ENOENT) return fail_errno(errno);
    missing.push_back(at);
    // The root is its own parent, so without this check the walk would not end there; a relative
    // path ends at the empty parent instead.
    if (at == at.parent_path()) break;
  }
  // Runs backwards so that each parent exists before its child: /a/b, then /a/b/c. A trailing
  // slash, as in a/b/, lists the same folder twice, and the second mkdir passes through the EEXIST
  // case.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) == 0) continue;
    struct stat info {};
    // Another writer may have made it meanwhile.
    if (errno == EEXIST && ::stat(it->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail_errno(errno);
  }
  return {};
}

Status copy_file_replacing(const fs::path& source, const fs::path& target, Durability durability) {
  const fs::path partial = LUMORA_TRY(write_partial_copy(source, target, durability));
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    // Saved first because the unlink below may overwrite errno.
    int error_number = errno;
    ::unlink(partial.c_str());
    return fail_errno(error_number);
  }
  if (durability == Durability::kSynced) return platform::flush_folder(target.parent_path());
  return {};
}

Status copy_file_if_absent(const fs::path& source, const fs::path& target, Durability durability) {
  // Spares a whole copy when the target is already there. It does not settle the matter: an entry
  // may appear during the copy, and look_at also reports unreadable entries as missing, so
  // rename_if_absent makes the final decision.
  if (look_at(target).kind != EntryKind::kMissing) return fail_errno(EEXIST);
  const fs::path partial = LUMORA_TRY(write_partial_copy(source, target, durability));
  if (auto placed = rename_if_absent(partial, target); !placed) {
    ::unlink(partial.c_str());
    return placed;
  }
  if (durability == Durability::kSynced) return platform::flush_folder(target.parent_path());
  return {};
}

Status write_file_replacing(const fs::path& path, std::string_view bytes, mode_t mode) {
  const fs::path partial = partial_path_for(path);
  if (::unlink(partial.c_str()) != 0 && errno != ENOENT) return fail_errno(errno);
  // The mode goes through open here, so the umask can take bits from it.
  UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out.valid()) return fail_errno(errno);
  auto finish = [&]() -> Status {
    if (!platform::write_all_bytes(out.get(), bytes)) return fail_errno(errno);
    if (::fsync(out.get()) != 0) return fail_errno(errno);
    if (out.close() != 0) return fail_errno(errno);
    // Comes only after the bytes are flushed and the file closed, so the final name does not point
    // to content still waiting to be written.
    if (::rename(partial.c_str(), path.c_str()) != 0) return fail_errno(errno);
    return {};
  };
  if (auto done = finish(); !done) {
    ::unlink(partial.c_str());
    return done;
  }
  return platform::flush_folder(path.parent_path());
}

Status rename_if_absent(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only these two errors lead to the link fallback; EEXIST, the answer for a taken name, is
  // returned to the caller.
  if (errno != EINVAL && errno != ENOSYS) return fail_errno(errno);
  // File systems without the no-replace rename still refuse to link over an
  // existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return fail_errno(errno);
  ::unlink(from.c_str());
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return fail_errno(errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return fail_errno(errno);
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  std::string text;
  char buffer[1 << 14];
  // Reads until the end rather than trusting the size from fstat. A 40000-byte file arrives as
  // 16384, 16384 and 7232 bytes, then 0; an empty file gives an empty string.
  while (true) {
    ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// A read-only descriptor is enough, as fsync flushes the file's data whichever descriptor wrote
// it; back_up_database relies on this after SQLite has closed the pending file.
Status sync_file(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return fail_errno(errno);
  if (::fsync(file.get()) != 0) return fail_errno(errno);
  return {};
}

}  // namespace lumora::db::recovery_files
