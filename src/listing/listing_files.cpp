/*
 * Puts content, copied from a file or given as bytes, into a folder, either under the first free
 * name of a list or over an existing file. The content first fills a hidden temporary in the same
 * folder and is flushed with fsync; link then gives it a name that must be free, or rename puts it
 * over the old file. Where hard links are refused, the copy goes straight into the exclusively
 * created target. The low-level steps hand back errno, which becomes the text of the failed
 * result.
 */
#include "listing/listing_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "common/ids.h"
#include "common/system_error.h"
#include "platform/durable_file.h"

namespace lumora::listing {
namespace {

// Owns one open descriptor and closes it on every return path. Copying is deleted because two
// owners would close the same number twice, perhaps after another file had reused it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so a failed close is seen; returns errno or 0.
  int close_checked() {
    int result = ::close(fd_);
    // Cleared even when close failed, so the destructor does not close the number again.
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Streams every byte of `source` into the open `out`, then fsyncs it;
// returns errno or 0.
int stream_copy(const std::filesystem::path& source, int out) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    // Writes only what this read returned; 70000 bytes may arrive as 65536 and then 4464.
    if (!platform::write_all_bytes(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return errno;
  }
  return ::fsync(out) == 0 ? 0 : errno;
}

constexpr std::string_view kCopyTemporaryPrefix = ".lumora-copy.tmp-";

// What copies killed before their link left behind. Another process's copy
// under way writes its temporary all the time; were one removed all the
// same, its link fails and it answers an error, leaving nothing.
void remove_abandoned_copies(const std::filesystem::path& folder) {
  constexpr auto kAbandonedAfter = std::chrono::minutes(10);
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  // With the error code passed, a folder that cannot be opened gives no entries instead of
  // throwing, so the finished copy still counts.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.path().filename().string().starts_with(kCopyTemporaryPrefix)) continue;
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error) || entry.is_symlink(entry_error)) continue;
    const auto written = entry.last_write_time(entry_error);
    // A temporary last written 11 minutes ago goes, one of 9 minutes stays, and so does one whose
    // time cannot be read.
    if (!entry_error && now - written > kAbandonedAfter) ::unlink(entry.path().c_str());
  }
}

}  // namespace

std::string file_error_text(const std::error_code& error) { return error_code_text(error); }

namespace {

// Creates `target` exclusively and fills it with `fill` (errno or 0), as
// copy_into_new_file.
template <class Fill>
Result<bool> fill_new_file(const std::filesystem::path& target, Fill fill) {
  Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.get() < 0) {
    // A taken name is an answer, not an error: false lets the caller try another name.
    if (errno == EEXIST) return false;
    return fail(errno_text(errno));
  }
  int error = fill(out.get());
  // Some file systems report a failed write only at close, so success waits for it.
  if (error == 0) error = out.close_checked();
  if (error != 0) {
    ::unlink(target.c_str());
    return fail(errno_text(error));
  }
  return true;
}

// Replaces `target` by a hidden temporary beside it that `fill_new` makes,
// and a rename.
template <class FillNew>
Status replace_through_temporary(const std::filesystem::path& target, FillNew fill_new) {
  std::filesystem::path folder = target.parent_path();
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Beside the target because rename cannot cross file systems; a bare file name has no parent,
    // hence ".".
    std::filesystem::path temporary = (folder.empty() ? std::filesystem::path(".") : folder) /
                                      (std::string(kCopyTemporaryPrefix) + uuid_simple(random_uuid_v4()));
    auto created = LUMORA_TRY(fill_new(temporary));
    if (!created) continue;
    // The name changes in one step, so a failed rename leaves the old file in place.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      int error = errno;
      ::unlink(temporary.c_str());
      return fail(errno_text(error));
    }
    platform::sync_folder(folder);
    remove_abandoned_copies(folder.empty() ? std::filesystem::path(".") : folder);
    return {};
  }
  return fail(errno_text(EEXIST));
}

}  // namespace

Result<bool> copy_into_new_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  return fill_new_file(target, [&](int out) { return stream_copy(source, out); });
}

Result<std::optional<std::filesystem::path>> copy_to_first_free_name(
    const std::filesystem::path& source, const std::filesystem::path& folder,
    const std::vector<std::string>& names) {
  std::optional<std::filesystem::path> temporary;
  for (int attempt = 0; attempt < 8 && !temporary; ++attempt) {
    std::filesystem::path candidate = folder / (std::string(kCopyTemporaryPrefix) + uuid_simple(random_uuid_v4()));
    if (LUMORA_TRY(copy_into_new_file(source, candidate))) temporary = std::move(candidate);
  }
  if (!temporary) return fail(errno_text(EEXIST));
  // Turns false once hard links are refused; the temporary is then gone and each further name is
  // tried with a fresh copy.
  bool linkable = true;
  for (const std::string& name : names) {
    const std::filesystem::path target = folder / name;
    if (linkable) {
      // Unlike rename, link fails on an existing name, so nothing is overwritten and the name
      // appears with its whole content.
      if (::link(temporary->c_str(), target.c_str()) == 0) {
        ::unlink(temporary->c_str());
        platform::sync_folder(folder);
        remove_abandoned_copies(folder);
        return std::optional<std::filesystem::path>(target);
      }
      const int error = errno;
      // With "主图-01.png" taken, "主图-01-2.png" is tried next from the same temporary, without
      // copying again.
      if (error == EEXIST) continue;
      if (error != EPERM && error != EOPNOTSUPP && error != ENOTSUP) {
        ::unlink(temporary->c_str());
        return fail(errno_text(error));
      }
      linkable = false;
      ::unlink(temporary->c_str());
    }
    // Starts with the very name whose link was refused, so no candidate is skipped.
    if (LUMORA_TRY(copy_into_new_file(source, target))) {
      remove_abandoned_copies(folder);
      return std::optional<std::filesystem::path>(target);
    }
  }
  // Every name was taken; the empty result tells the caller so without an error.
  if (linkable) ::unlink(temporary->c_str());
  return std::optional<std::filesystem::path>();
}

Status replace_with_copy(const std::filesystem::path& source, const std::filesystem::path& target) {
  return replace_through_temporary(
      target, [&](const std::filesystem::path& temporary) { return copy_into_new_file(source, temporary); });
}

Status replace_with_bytes(std::string_view bytes, const std::filesystem::path& target) {
  return replace_through_temporary(target, [&](const std::filesystem::path& temporary) {
    return fill_new_file(temporary, [&](int out) {
      if (!platform::write_all_bytes(out, bytes)) return errno;
      return ::fsync(out) == 0 ? 0 : errno;
    });
  });
}

}  // namespace lumora::listing
