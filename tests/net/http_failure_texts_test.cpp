// Every failure of the HTTP library is said in Chinese with what to do, and
// the words the model call records sort by stay in place: a time-out says
// "超时", a failed connection "连接".
#include "net/http_failure_texts.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace lumora::net {
namespace {

bool has_ascii_letter(const std::string& text) {
  return std::ranges::any_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

TEST(HttpFailureTexts, EveryLibraryFailureIsSaidInChinese) {
  for (int code = 1; code < CURL_LAST; ++code) {
    for (int os_error : {0, ECONNREFUSED, ENETUNREACH, ETIMEDOUT}) {
      const std::string text = transfer_failure_text(code, os_error);
      EXPECT_FALSE(text.empty()) << code;
      EXPECT_FALSE(has_ascii_letter(text)) << code << " " << os_error << ": " << text;
    }
  }
  EXPECT_NE(transfer_failure_text(CURLE_OPERATION_TIMEDOUT, 0).find("超时"), std::string::npos);
  EXPECT_NE(transfer_failure_text(CURLE_COULDNT_CONNECT, ECONNREFUSED).find("连接"), std::string::npos);
  EXPECT_NE(transfer_failure_text(CURLE_GOT_NOTHING, 0).find("连接"), std::string::npos);
  EXPECT_EQ(transfer_failure_text(CURLE_PARTIAL_FILE, 0).find("连接"), std::string::npos)
      << "a body cut short is the service's fault, not the network's";
  EXPECT_FALSE(has_ascii_letter(body_too_large_text(1024)));
}

}  // namespace
}  // namespace lumora::net
