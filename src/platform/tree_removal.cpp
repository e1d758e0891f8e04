#include "platform/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace lumora::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Keeps the first failure and lets the removal go on.
struct FirstError {
  int value = 0;
  void note(int error_number) {
    if (value == 0 && error_number != 0) value = error_number;
  }
};

void remove_entry(int parent_fd, const char* name, FirstError& first);

// Removes everything inside the open folder.
void remove_contents(int folder_fd, FirstError& first) {
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0) return first.note(errno);
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    first.note(errno);
    ::close(listing_fd);
    return;
  }
  // Names first, removal after: the listing is not changed under readdir.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) first.note(errno);
  ::closedir(listing);
  for (const std::string& name : names) {
    FirstError inner;
    remove_entry(folder_fd, name.c_str(), inner);
    // An entry that went away by itself meanwhile is what was wanted.
    if (inner.value != ENOENT) first.note(inner.value);
  }
}

// Removes one entry of the open parent: a folder with its contents, anything
// else (a link included) as it is.
void remove_entry(int parent_fd, const char* name, FirstError& first) {
  struct stat info {};
  if (::fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return first.note(errno);
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent_fd, name, 0) != 0) first.note(errno);
    return;
  }
  OwnedFd folder(::openat(parent_fd, name, kFolderFlags));
  // Replaced by a link (or anything else) since the look: leave it.
  if (!folder.valid()) return first.note(errno);
  remove_contents(folder.get(), first);
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) first.note(errno);
}

}  // namespace

Result<void, int> remove_tree_beneath(const std::filesystem::path& base, const std::filesystem::path& relative) {
  std::vector<std::string> names;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return std::unexpected(EINVAL);
    }
    names.push_back(name);
  }
  if (names.empty() || relative.is_absolute()) return std::unexpected(EINVAL);

  OwnedFd parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return std::unexpected(errno);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    // With O_DIRECTORY a link answers ENOTDIR, which reads as "nothing
    // there": look first so that a link on the way is reported as one.
    struct stat info {};
    if (::fstatat(parent.get(), names[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      return std::unexpected(ELOOP);
    }
    OwnedFd next(::openat(parent.get(), names[i].c_str(), kFolderFlags));
    if (!next.valid()) return std::unexpected(errno);
    parent = std::move(next);
  }
  FirstError first;
  remove_entry(parent.get(), names.back().c_str(), first);
  if (first.value != 0) return std::unexpected(first.value);
  return {};
}

bool is_not_found_errno(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

}  // namespace lumora::platform
