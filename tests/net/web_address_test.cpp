// Browser-style parsing and writing back of absolute web addresses.
#include "net/web_address.h"

#include <gtest/gtest.h>

namespace lumora::net {
namespace {

struct ParseCase {
  std::string_view input;
  std::string_view scheme;
  std::optional<std::string_view> host;
  std::optional<std::uint16_t> port;
  std::string_view href;
};

TEST(WebAddress, ParsesHostsAndPortsAsBrowsersDo) {
  const ParseCase cases[] = {
      {"http://127.0.0.1:15721/v1", "http", "127.0.0.1", 15721, "http://127.0.0.1:15721/v1"},
      {"  HTTP://LocalHost:15721  ", "http", "localhost", 15721, "http://localhost:15721/"},
      {"http://[::1]:15721", "http", "[::1]", 15721, "http://[::1]:15721/"},
      {"http://[0:0:0:0:0:0:0:1]:15721/", "http", "[::1]", 15721, "http://[::1]:15721/"},
      {"https://[0:0:0:0:0:0:0:1]:8443/", "https", "[::1]", 8443, "https://[::1]:8443/"},
      {"http://[::ffff:127.0.0.1]/", "http", "[::ffff:7f00:1]", std::nullopt, "http://[::ffff:7f00:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http", "[::ffff:c0a8:1]", std::nullopt, "http://[::ffff:c0a8:1]/"},
      {"http://[2001:db8::1:0:0:1]", "http", "[2001:db8::1:0:0:1]", std::nullopt, "http://[2001:db8::1:0:0:1]/"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http", "[2001:db8::1:0:0:1]", std::nullopt, "http://[2001:db8::1:0:0:1]/"},
      {"http://2130706433:15721", "http", "127.0.0.1", 15721, "http://127.0.0.1:15721/"},
      {"http://0x7f.1:15721", "http", "127.0.0.1", 15721, "http://127.0.0.1:15721/"},
      {"http://0x7f.1:80/", "http", "127.0.0.1", std::nullopt, "http://127.0.0.1/"},
      {"http://0177.0.0.1:015721", "http", "127.0.0.1", 15721, "http://127.0.0.1:15721/"},
      {"http://2130706433/a/./b/../c", "http", "127.0.0.1", std::nullopt, "http://127.0.0.1/a/c"},
      {"http://%6c%6fcalhost:15721", "http", "localhost", 15721, "http://localhost:15721/"},
      {"http://ex%61mple.test/a b", "http", "example.test", std::nullopt, "http://example.test/a%20b"},
      {"http://ｌｏｃａｌｈｏｓｔ:15721", "http", "localhost", 15721, "http://localhost:15721/"},
      {"https://ＲＥＬＡＹ。test/", "https", "relay.test", std::nullopt, "https://relay.test/"},
      {"https://例子.测试/", "https", "xn--fsqu00a.xn--0zwm56d", std::nullopt, "https://xn--fsqu00a.xn--0zwm56d/"},
      {"https://XN--FSQU00A.xn--0zwm56d/", "https", "xn--fsqu00a.xn--0zwm56d", std::nullopt,
       "https://xn--fsqu00a.xn--0zwm56d/"},
      {"http:\\\\127.0.0.1:15721\\v1", "http", "127.0.0.1", 15721, "http://127.0.0.1:15721/v1"},
      {"http:\\\\Relay.Test\\v1", "http", "relay.test", std::nullopt, "http://relay.test/v1"},
      {"http:127.0.0.1:15721", "http", "127.0.0.1", 15721, "http://127.0.0.1:15721/"},
      {"http://127.0.0.1:80/", "http", "127.0.0.1", std::nullopt, "http://127.0.0.1/"},
      {"https://api.example.com:443/v1?x=1", "https", "api.example.com", std::nullopt,
       "https://api.example.com/v1?x=1"},
      {"http://user:pass@host.test:8080", "http", "host.test", 8080, "http://user:pass@host.test:8080/"},
      {"http://h\tost\n.test/", "http", "host.test", std::nullopt, "http://host.test/"},
      {"mailto:someone@example.com", "mailto", std::nullopt, std::nullopt, "mailto:someone@example.com"},
      {"custom:opaque path", "custom", std::nullopt, std::nullopt, "custom:opaque path"},
  };
  for (const ParseCase& c : cases) {
    auto url = parse_web_address(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->port, c.port) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(WebAddress, RefusesAddressesThatAreNotAbsoluteOrHaveBadHostsOrPorts) {
  for (const std::string_view refused : {
           "", "127.0.0.1:15721", "/v1/models", "1http://x/", "http://", "http:///", "http://:15721",
           "http://user@", "https://a@/", "http://127.0.0.1:65536", "http://host:99999/", "http://127.0.0.1:15a",
           "http://host:8a/", "http://256.0.0.1", "http://1.2.3.4.5", "http://[::1", "http://[1::2::3]",
           "http://exa mple.com",
           // "xn--" labels that are no Punycode, or whose numbers overflow.
           "http://xn--.test", "http://xn--ab_c.test/", "https://xn--zz.test", "http://xn--k0902716a.test",
           "http://xn--zzzzzzzzzzzzzzzzzzzz.test", "http://a.xn--en32g/", "https://例子.xn--ib9b/"}) {
    EXPECT_FALSE(parse_web_address(refused)) << refused;
  }
}

TEST(WebAddress, SplitsAndEncodesUserInformation) {
  auto url = parse_web_address("https://user:secret@host.test/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "secret");

  // The last "@" ends the user information; what would break the address is
  // percent-encoded.
  auto odd = parse_web_address("http://us er:p@ss@host.test/");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->username, "us%20er");
  EXPECT_EQ(odd->password, "p%40ss");
  EXPECT_EQ(odd->host, "host.test");
  EXPECT_EQ(odd->href(), "http://us%20er:p%40ss@host.test/");

  auto bare = parse_web_address("https://host.test/");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->username, "");
  EXPECT_EQ(bare->password, "");
  EXPECT_EQ(bare->href(), "https://host.test/");
}

}  // namespace
}  // namespace lumora::net
