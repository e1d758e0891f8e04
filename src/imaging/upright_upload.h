// A seller's photo as an image service is sent it. Services read the
// stored pixels and pass over the EXIF orientation, while every local step
// turns a photo upright: a phone photo shot upright but stored sideways
// (orientation 6, the common case) would be edited lying on its side. Such
// a photo is sent as an upright copy in the system's temporary folder
// (mode 0600, its metadata dropped), removed again when the upload goes out
// of scope; every other file is sent as it is.
//
// Thread-safety: each upload is its own; may be made from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::imaging {

class UprightUpload {
 public:
  static Result<UprightUpload> of(const std::filesystem::path& photo);

  UprightUpload(UprightUpload&& other) noexcept;
  UprightUpload& operator=(UprightUpload&& other) noexcept;
  UprightUpload(const UprightUpload&) = delete;
  UprightUpload& operator=(const UprightUpload&) = delete;
  ~UprightUpload();

  // The file to send: the photo itself or its upright copy, whose
  // extension names its format.
  const std::filesystem::path& path() const { return path_; }
  bool is_copy() const { return is_copy_; }
  // The copy's MIME type; `original` (the caller's type of the photo) when
  // the photo goes as it is.
  std::string_view mime_type_or(std::string_view original) const;

 private:
  UprightUpload(std::filesystem::path path, bool is_copy) : path_(std::move(path)), is_copy_(is_copy) {}
  void remove_copy() noexcept;

  std::filesystem::path path_;
  bool is_copy_ = false;
};

}  // namespace lumora::imaging
