#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/system_error.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

}  // namespace

bool write_all_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

Result<fs::path> write_temp_file_beside(const fs::path& target, std::string_view bytes) {
  std::string pattern = target.string() + ".tmp-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // mkostemp already creates the file 0600; say so explicitly in case the
  // C library ever differs, since the file holds protected key material.
  int error = 0;
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !write_all_bytes(fd, bytes) || ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(pattern.c_str());
    return fail(errno_text(error));
  }
  return fs::path(pattern);
}

Status replace_file_durably(const fs::path& target, std::string_view bytes) {
  const fs::path temp = LUMORA_TRY(write_temp_file_beside(target, bytes));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  sync_folder(target.parent_path());
  return {};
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
