// The address parser against thousands of random and mutated addresses:
// whatever the input, it answers (an address or a refusal) without
// crashing or hanging, and an address it accepts writes back to text that
// parses to the very same address, part for part (scheme, credentials,
// host, port, path, query, fragment). Run under the debug preset, the
// sanitizers also watch every read and write it makes, ICU's included.
#include "net/web_address.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace lumora::net {
namespace {

constexpr std::string_view kSeeds[] = {
    "http://127.0.0.1:15721/v1",
    "https://api.example.com:443/v1/chat?x=1#top",
    "http://[::1]:8080/",
    "http://[2001:db8::1:0:0:1]/a/b",
    "http://[::ffff:192.168.0.1]/",
    "https://例子.测试/路径?查询=值",
    "https://xn--fsqu00a.xn--0zwm56d/",
    "http://user:pass@host.test:8080/p/./q/../r",
    "http://0x7f.1:15721",
    "http://%6c%6fcalhost/",
    "https://ＲＥＬＡＹ。test/",
    "http:\\\\relay.test\\v1",
    "mailto:someone@example.com",
    "custom:opaque path",
    "file:///home/u/a.txt",
    "file:foo",
    "file://HOST/c:/x",
    "file:///C|/a/../b",
    "sc:/a/..//evil.example/p",
    "sc://h/.//p",
    "sc://u@host:1/p?q#f",
    "http://127.0.0.1:15721\\@evil.example/v1",
    "https://faß.example/ς",
    "https://\u0915\u094D\u200D\u0937.example/",
    "https://ｔaobao.com%00.evil.example/",
    "http://[::ffff:127.0.0.1]/",
};

// Pieces a mutation may insert: the characters the parser treats specially
// and the forms it decodes.
constexpr std::string_view kPieces[] = {
    "%", "%2", "%25", "%zz", "%00", "%ff", "[", "]", "[::", "::", ":", "@", "/", "\\", "?", "#", ".", "..",
    "xn--", "xn--zz", "xn--k0902716a", "xn--ab-", "0x", "0", "4294967296", "65536", ":99999", "\t", "\n",
    " ", "例", "\xEF\xBC\x8E", "\xE3\x80\x82", "\xFF", "\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80", "[v1.x]",
    "[::ffff:1.2.3.4]", "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8:9]", "[::1.2.3]", "ｌｏｃａｌ",
    "/.", "/..", "/./", "//", "%2e", "%2E.", "C|", "c:", "file:", "sc:", "\u200D", "\u200C", "\u00DF",
    "\u03C2", "\u2488", "\u3164", "\uFFFD", "\u00AD", "\u0301", "\u05D0", std::string_view("\0", 1), "\u094D",
    "xn--xn--a-ecp", "xn--ls8h", "\u1E9E",
};

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : random_(seed) {}

  std::string next() {
    std::string text(kSeeds[pick(std::size(kSeeds))]);
    const std::size_t steps = 1 + pick(6);
    for (std::size_t step = 0; step < steps; ++step) mutate(text);
    return text;
  }

 private:
  std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }
  char any_byte() { return static_cast<char>(pick(256)); }

  void mutate(std::string& text) {
    const std::size_t at = pick(text.size() + 1);
    switch (pick(8)) {
      case 0: text.insert(at, 1, any_byte()); break;
      case 1:
        if (!text.empty()) text.erase(std::min(at, text.size() - 1), 1 + pick(4));
        break;
      case 2:
        if (!text.empty()) text[std::min(at, text.size() - 1)] = any_byte();
        break;
      case 3: text.insert(at, kPieces[pick(std::size(kPieces))]); break;
      case 4: text.insert(at, std::string(1 + pick(300), "az09-."[pick(6)])); break;  // long labels
      case 5: text.insert(at, "xn--" + random_digits(1 + pick(40))); break;
      case 6: text.insert(at, std::string(1 + pick(20), ':')); break;
      default: text = text.substr(0, at) + text.substr(pick(text.size() + 1)); break;  // splice
    }
  }

  std::string random_digits(std::size_t count) {
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) digits.push_back("abcdefghijklmnopqrstuvwxyz0123456789-"[pick(37)]);
    return digits;
  }

  std::mt19937 random_;
};

TEST(WebAddressFuzz, RandomAndMutatedAddressesNeverCrashOrHang) {
  Mutator mutator(20261217);
  std::mt19937 noise(7);
  const auto started = std::chrono::steady_clock::now();
  std::size_t accepted = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string input;
    if (round % 5 == 0) {
      // Plain noise, sometimes behind a scheme so the host parsing runs.
      const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 80)(noise);
      for (std::size_t i = 0; i < length; ++i) input.push_back(static_cast<char>(noise()));
      if (round % 10 == 0) input = "http://" + input;
    } else {
      input = mutator.next();
    }
    auto url = parse_web_address(input);
    if (!url) continue;
    ++accepted;
    const std::string written = url->href();
    auto again = parse_web_address(written);
    ASSERT_TRUE(again) << "input: " << input << "\nwritten: " << written << "\nerror: " << again.error();
    EXPECT_EQ(again->href(), written) << "input: " << input;
    EXPECT_TRUE(*again == *url) << "input: " << input << "\nwritten: " << written << "\nre-read: " << again->href();
    if (url->host) is_loopback_host(*url->host);
  }
  // Both outcomes were exercised, not only refusals.
  EXPECT_GT(accepted, 5000u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));  // hang check only
}

}  // namespace
}  // namespace lumora::net
