// The system's error numbers a seller meets are said in Chinese with what to
// do; the system's own text stays at hand for logs, and a number outside
// that set keeps it.
#include "common/system_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/system_log.h"

namespace lumora {
namespace {

bool has_ascii_letter(const std::string& text) {
  return std::ranges::any_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

TEST(SystemError, TheErrorsASellerMeetsAreSaidInChinese) {
  for (int number : {ENOENT, ENOSPC, EDQUOT, EACCES, EPERM, ENAMETOOLONG, EROFS, EBUSY, ETXTBSY, ENOTDIR, EISDIR,
                     EEXIST, EIO, EFBIG, ELOOP, ENOEXEC, EAGAIN, ENOMEM, ECONNREFUSED, ENETUNREACH, EHOSTUNREACH,
                     ETIMEDOUT, ECONNRESET, ECONNABORTED, EPIPE}) {
    SCOPED_TRACE(system_errno_text(number));
    const std::string text = errno_text(number);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(has_ascii_letter(text)) << text;
    EXPECT_TRUE(has_ascii_letter(system_errno_text(number))) << "the original stays for the log";
    EXPECT_EQ(error_code_text(std::error_code(number, std::generic_category())), text);
  }
  EXPECT_EQ(errno_text(EXDEV), system_errno_text(EXDEV));
  EXPECT_EQ(error_code_text(std::make_error_code(std::errc::no_such_file_or_directory)), errno_text(ENOENT));
}

// The system's own words go to the program's log once it is on, and only
// then: a tool whose standard error is its answer keeps it clean.
TEST(SystemError, TheSystemsOwnWordsGoToTheLogOnceItIsOn) {
  ::testing::internal::CaptureStderr();
  (void)errno_text(ENOENT);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  enable_system_log();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(errno_text(ENOSPC), "磁盘空间不足，请清理磁盘空间后重试");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lumora: the system said: " + system_errno_text(ENOSPC) + "\n");
}

}  // namespace
}  // namespace lumora
