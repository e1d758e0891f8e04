/*
 * Gives an upload a photo file that stands upright: either the caller's own file or a turned copy
 * in the temporary folder. One flag, is_copy_, records which of the two path_ names, and it alone
 * decides whether the file is deleted when the object goes away. Moves pass that duty on, so a
 * copy has one owner at a time.
 */
#include "imaging/upright_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/ids.h"
#include "common/system_error.h"
#include "imaging/image_decoder.h"
#include "imaging/image_mime_type.h"
#include "platform/durable_file.h"

namespace lumora::imaging {
namespace {

Status write_new_file(const std::filesystem::path& file, std::string_view bytes) {
  // O_EXCL and O_NOFOLLOW refuse a name that already exists, link or not, and mode 0600 grants
  // access to the owner alone.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text(errno));
  // errno is saved at once, because close may overwrite it; a failing close counts as a failed
  // write.
  int cause = platform::write_all_bytes(fd, bytes) ? 0 : errno;
  if (::close(fd) != 0 && cause == 0) cause = errno;
  if (cause != 0) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return fail(errno_text(cause));
  }
  return {};
}

}  // namespace

Result<UprightUpload> UprightUpload::of(const std::filesystem::path& photo) {
  auto copy = upright_photo_copy(photo);
  if (!copy) return fail("无法把照片转正: " + copy.error());
  if (!*copy) return UprightUpload(photo, false);
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return fail("无法把照片转正: " + error_code_text(error));
  const std::filesystem::path file =
      folder / ("product-upright-" + uuid_simple(random_uuid_v4()).substr(0, 12) + (*copy)->extension);
  if (Status written = write_new_file(file, (*copy)->bytes); !written) {
    return fail("无法把照片转正: " + written.error());
  }
  return UprightUpload(file, true);
}

std::string_view UprightUpload::mime_type_or(std::string_view original) const {
  return is_copy_ ? image_mime_type(path_) : original;
}

UprightUpload::UprightUpload(UprightUpload&& other) noexcept
    : path_(std::move(other.path_)), is_copy_(std::exchange(other.is_copy_, false)) {}

UprightUpload& UprightUpload::operator=(UprightUpload&& other) noexcept {
  if (this != &other) {
    // The old copy has to go before path_ is overwritten, or this object would no longer know its
    // name.
    remove_copy();
    path_ = std::move(other.path_);
    is_copy_ = std::exchange(other.is_copy_, false);
  }
  return *this;
}

UprightUpload::~UprightUpload() { remove_copy(); }

void UprightUpload::remove_copy() noexcept {
  if (!is_copy_) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  is_copy_ = false;
}

}  // namespace lumora::imaging
