#include "net/url.h"

#include <gtest/gtest.h>

namespace lumora::net {
namespace {

struct UrlCase {
  std::string_view text;
  bool parses;
  std::string_view scheme = "";
  std::string_view host = "";
  std::optional<std::uint16_t> port = std::nullopt;
  std::string_view rest = "";
};

TEST(ParseUrl, FollowsTheUrlStandardForHostsAndPorts) {
  const UrlCase cases[] = {
      {"http://127.0.0.1:15721/v1", true, "http", "127.0.0.1", 15721, "/v1"},
      {"  HTTP://LocalHost:15721  ", true, "http", "localhost", 15721, ""},
      {"http://[::1]:15721", true, "http", "[::1]", 15721, ""},
      {"http://[0:0:0:0:0:0:0:1]:15721/", true, "http", "[::1]", 15721, "/"},
      {"http://[::ffff:127.0.0.1]/", true, "http", "[::ffff:7f00:1]", std::nullopt, "/"},
      {"http://[2001:db8::1:0:0:1]", true, "http", "[2001:db8::1:0:0:1]", std::nullopt, ""},
      {"http://2130706433:15721", true, "http", "127.0.0.1", 15721, ""},
      {"http://0x7f.1:15721", true, "http", "127.0.0.1", 15721, ""},
      {"http://0177.0.0.1:015721", true, "http", "127.0.0.1", 15721, ""},
      {"http://%6c%6fcalhost:15721", true, "http", "localhost", 15721, ""},
      {"http://ｌｏｃａｌｈｏｓｔ:15721", true, "http", "localhost", 15721, ""},
      {"http:\\\\127.0.0.1:15721\\v1", true, "http", "127.0.0.1", 15721, "\\v1"},
      {"http:127.0.0.1:15721", true, "http", "127.0.0.1", 15721, ""},
      {"http://127.0.0.1:80/", true, "http", "127.0.0.1", std::nullopt, "/"},
      {"https://api.example.com:443/v1?x=1", true, "https", "api.example.com", std::nullopt, "/v1?x=1"},
      {"http://user:pass@host.test:8080", true, "http", "host.test", 8080, ""},
      {"http://h\tost\n.test/", true, "http", "host.test", std::nullopt, "/"},
      {"mailto:someone@example.com", true, "mailto", "", std::nullopt, "someone@example.com"},
      {"", false},
      {"127.0.0.1:15721", false},
      {"/v1/models", false},
      {"http://", false},
      {"http://:15721", false},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:15a", false},
      {"http://256.0.0.1", false},
      {"http://1.2.3.4.5", false},
      {"http://[::1", false},
      {"http://[1::2::3]", false},
      {"http://exa mple.com", false},
      {"http://user@", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_EQ(url.has_value(), c.parses) << c.text;
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path_and_rest, c.rest) << c.text;
  }
}

TEST(ParseUrl, SplitsUserInformation) {
  auto url = parse_url("https://user:secret@host.test/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "secret");
  auto bare = parse_url("https://host.test/");
  EXPECT_EQ(bare->username, "");
  EXPECT_FALSE(bare->password.has_value());
}

}  // namespace
}  // namespace lumora::net
