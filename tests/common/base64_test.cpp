// The encoder the data URLs and the window's request bodies go through:
// RFC 4648's own vectors, and every byte value at every tail length read
// back by the strict decoder.
#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"

namespace lumora {
namespace {

TEST(Base64, EncodesTheRfcVectorsAndEveryByteReadsBack) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(base64_encode(bytes), text) << bytes;

  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  for (std::size_t tail = 0; tail < 3; ++tail) {
    const std::string bytes = all + all.substr(0, tail);
    auto back = base64_decode_strict(base64_encode(bytes));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

}  // namespace
}  // namespace lumora
