// Browser-style parsing and writing back of absolute web addresses, case
// by case: hosts and ports, international names, NULs inside hosts,
// backslashes in the authority, what counts as this machine, paths and
// "file:" addresses, and the plain reading that the address checks compare
// with.
#include "net/web_address.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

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


// An input and the address it is written back as; an empty href: refused.
struct HrefCase {
  std::string input;
  std::string_view href;
};

void expect_hrefs(std::span<const HrefCase> cases) {
  for (const HrefCase& c : cases) {
    auto url = parse_web_address(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(url) << c.input << " was accepted as " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

// Non-transitional mapping: ß, ς and joiners in their proper context are
// kept (and encoded), not folded into other letters or dropped; what the
// mapping refuses stays refused, whatever it would otherwise turn into.
TEST(WebAddress, MapsInternationalNamesAsTheUrlStandardDoes) {
  const HrefCase cases[] = {
      {"https://faß.example/", "https://xn--fa-hia.example/"},
      {"https://FASS.example/", "https://fass.example/"},
      {"https://ẞ.example/", "https://xn--zca.example/"},
      {"https://ς.example/", "https://xn--3xa.example/"},
      {"https://Σ.example/", "https://xn--4xa.example/"},
      {"https://\u0915\u094D\u200D\u0937.example/", "https://xn--11b2ezcw70k.example/"},  // ZWJ after a virama
      {"https://\u0915\u094D\u200C\u0937.example/", "https://xn--11b2ezcs70k.example/"},  // ZWNJ after a virama
      {"https://ta\u00ADobao.com/", "https://taobao.com/"},  // a soft hyphen maps to nothing
      {"https://①.example/", "https://1.example/"},
      {"https://\u05D0\u05D1.example/", "https://xn--4dbc.example/"},
      {"https://xn--ls8h.example/", "https://xn--ls8h.example/"},
      {"https://-a-.example/", "https://-a-.example/"},  // hyphens are not checked
      {"https://ab--c.example/", "https://ab--c.example/"},
      {"https://a..b/", "https://a..b/"},  // nor are empty labels
      {"https://ＲＥＬＡＹ。test/", "https://relay.test/"},
      // Refused code points and joiners out of context.
      {"https://evil⒈taobao.com/", ""},
      {"https://\u3164taobao.com/", ""},
      {"https://taobao\u200D.com/", ""},
      {"https://a\u200Cb.example/", ""},
      {"https://a\uFFFDb.example/", ""},
      {"https://a%EF%BF%BDb.example/", ""},
      {"https://a\uFDD0b.example/", ""},
      {"https://a\U0001FFFEb.example/", ""},
      {"https://a%C3b.example/", ""},  // not UTF-8 once decoded
      {"https://\u0301a.example/", ""},  // a combining mark first
      {"https://\u05D0a.example/", ""},  // right-to-left and left-to-right in one label
      {"https://\u00AD/", ""},           // maps to nothing at all
      // "xn--" labels that are no Punycode of a proper label.
      {"http://xn--a/", ""},
      {"http://a.b.c.xn--pokxncvks/", ""},
      {"http://xn--/", ""},
      {"http://xn--ab-/", ""},
      {"http://xn--xn--a-ecp.com/", ""},  // decodes to a label that itself starts "xn--"
      {"http://xn--aé.com/", ""},
  };
  expect_hrefs(cases);
}

TEST(WebAddress, NoNulEndsAHostEarly) {
  using namespace std::string_literals;
  const HrefCase cases[] = {
      {"https://ｔaobao.com%00.evil.example/", ""},
      {"https://ｔaobao.com\0.evil.example/"s, ""},
      {"http://ｌocalhost%00.evil.example:15721/v1", ""},
      {"http://ｌocalhost\0.evil.example:15721/v1"s, ""},
      {"http://localhost%00.evil.example/", ""},
      {"http://localhost\0.evil.example/"s, ""},
      {"http://例子%00/", ""},
      {"sc://a\0b/"s, ""},
      // Elsewhere a NUL is only text.
      {"http://h/a%00b?c\0d#e"s, "http://h/a%00b?c%00d#e"},
  };
  expect_hrefs(cases);
}

// A backslash ends the authority of a special address: what follows is
// path. Elsewhere it is a character of the user information or host.
TEST(WebAddress, BackslashesEndTheAuthorityOfSpecialAddresses) {
  const ParseCase cases[] = {
      {"http://127.0.0.1:15721\\@evil.example/v1", "http", "127.0.0.1", 15721,
       "http://127.0.0.1:15721/@evil.example/v1"},
      {"http://evil.example\\@127.0.0.1:15721/", "http", "evil.example", std::nullopt,
       "http://evil.example/@127.0.0.1:15721/"},
      {"sc://a\\b@c.test/", "sc", "c.test", std::nullopt, "sc://a%5Cb@c.test/"},
  };
  for (const ParseCase& c : cases) {
    auto url = parse_web_address(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->port, c.port) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

// Every spelling of this machine that the program counts, and the near
// misses it does not.
TEST(WebAddress, LoopbackHostsInEveryFormAndTheNearMisses) {
  const std::pair<std::string_view, bool> cases[] = {
      {"http://127.0.0.1/", true},       {"http://127.1/", true},
      {"http://0x7f.1/", true},          {"http://2130706433/", true},
      {"http://0177.0.0.1/", true},      {"http://127.0.0.1./", true},
      {"http://１２７.０.０.１/", true}, {"http://[::1]/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true}, {"http://localhost/", true},
      {"http://LOCALHOST/", true},       {"http://ｌｏｃａｌｈｏｓｔ/", true},
      {"http://ＬＯＣＡＬＨＯＳＴ/", true}, {"http://%6c%6fcalhost/", true},
      {"http://localhost./", false},     {"http://[::ffff:127.0.0.1]/", false},
      {"http://127.0.0.2/", false},      {"http://0.0.0.0/", false},
      {"http://[::]/", false},           {"http://localhost.localdomain/", false},
      {"http://localhost.evil.example/", false},
  };
  for (const auto& [input, loopback] : cases) {
    auto url = parse_web_address(input);
    ASSERT_TRUE(url) << input << ": " << url.error();
    EXPECT_EQ(is_loopback_host(url->host.value_or("")), loopback) << input << " -> " << url->href();
  }
}

TEST(WebAddress, WritesPathsAndFileAddressesInTheirStandardForms) {
  const HrefCase cases[] = {
      // Without a host, a path whose first segment is empty keeps a "/."
      // in front, or it would read back as a host.
      {"sc:/a/..//evil.example/p", "sc:/.//evil.example/p"},
      {"sc:/.//p", "sc:/.//p"},
      {"sc:/..//p", "sc:/.//p"},
      {"sc://h/.//p", "sc://h//p"},
      {"http://h/a/..//b", "http://h//b"},
      {"http://h/%2e%2E/x/%2e/", "http://h/x/"},
      {"sc:opaque/../x", "sc:opaque/../x"},
      {"sc:/", "sc:/"},
      {"sc://", "sc://"},
      {"sc://H/", "sc://H/"},  // only special hosts are domains
      {"sc://%41/", "sc://%41/"},
      {"sc://a b/", ""},
      {"sc://:1/", ""},
      // "file:" addresses: a host in lower case, this machine's written as
      // none, no user information or port, drive letters kept.
      {"file:foo", "file:///foo"},
      {"file:/foo", "file:///foo"},
      {"file:", "file:///"},
      {"file://HOST/x", "file://host/x"},
      {"file://ｆｏｏ/", "file://foo/"},
      {"file://localhost/x", "file:///x"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file:\\\\server\\share", "file://server/share"},
      {"file:///C|/x/../..", "file:///C:/"},
      {"file://c:/x", "file:///c:/x"},
      {"file:c:\\x", "file:///c:/x"},
      {"file://user@host/x", ""},
      {"file://host:80/x", ""},
      {"file://xn--a/", ""},
  };
  expect_hrefs(cases);
}

// The plain reading that the address checks compare with: it agrees on the
// forms browsers and libraries read alike and parts where they do not.
TEST(WebAddress, PlainReadingAgreesOnlyWhereEveryReaderSeesTheSameHost) {
  const std::pair<std::string_view, bool> cases[] = {
      {"http://relay.test/v1", true},
      {"HTTP://Relay.TEST:80/v1", true},
      {"https://u:p@relay.test:8443/x?y#z", true},
      {"http://[::1]:15721/v1", true},
      {"http://ｌｏｃａｌｈｏｓｔ:15721/v1", true},
      {"https://例子.测试/", true},
      {"http://2130706433:15721/", true},
      {"http://h:/", true},
      {"http://127.0.0.1:15721\\@evil.example/v1", false},
      {"http://evil.example\\@127.0.0.1:15721/", false},
      {"http:\\\\relay.test\\v1", false},
      {"http:/relay.test/v1", false},
      {"http:///relay.test/v1", false},
      {"ht\ttp://relay.test/", false},
      {"http://rel\nay.test/", false},
      {"http://relay.test:1\t5721/", false},
  };
  for (const auto& [input, agrees] : cases) {
    auto url = parse_web_address(input);
    ASSERT_TRUE(url) << input << ": " << url.error();
    EXPECT_EQ(plain_reading_agrees(input, *url), agrees) << input;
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
