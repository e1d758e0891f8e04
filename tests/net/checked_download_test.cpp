// The checked mode of the HTTP client against the loopback HTTPS fixture
// host: the served names are pinned to 127.0.0.1 (the test settings), every
// other name goes through an injected resolver, so each refused address
// below is one the client would otherwise really have reached.
#include <gtest/gtest.h>

#include <netdb.h>

#include <cstdlib>

#include "fakes/fixture_page_server.h"
#include "common/system_error.h"
#include "fakes/refusing_port.h"
#include "net/address_screen.h"
#include "net/http_client.h"
#include "net/http_failure_texts.h"
#include "support/honoured_test_overrides.h"

namespace lumora::net {
namespace {

using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

// Both names end in ".test", a domain reserved for testing, so they reach a server just through
// the pins. The first is the host the tests ask; the second serves as a redirect's target on
// another host.
constexpr std::string_view kImageHost = "images.example.test";
constexpr std::string_view kOtherHost = "cdn.example.test";

// Each test gets its own HTTPS host with an empty request log, so the counts start at zero. The
// usual path is a page set on that host, options from checked(), and a download through get().
class CheckedDownloadTest : public ::testing::Test {
 protected:
  // Held for the whole test, because the pins count just while the configuration honours test
  // overrides. Without it the pinned names would go to the resolver and be screened.
  const lumora::testing::HonouredTestOverrides honoured_;

  std::string url(std::string_view host, std::string_view path) const {
    return "https://" + std::string(host) + ":" + std::to_string(pages_.port()) + std::string(path);
  }

  // Pins the served names; `resolver` answers every other name.
  CheckedDownload checked(HostResolver resolver = {}) {
    CheckedDownload options;
    // The fixture host signs for itself, so the client has to be given its certificate to accept
    // the connection.
    options.ca_file = pages_.certificate_file().string();
    options.host_pins = {{std::string(kImageHost), "127.0.0.1"}, {std::string(kOtherHost), "127.0.0.1"}};
    // With no resolver given, any lookup fails with a text of its own. A test that uses pinned
    // names alone would thus show an unexpected lookup as a failure.
    options.resolver = resolver ? std::move(resolver) : [](std::string_view) -> Result<std::vector<std::string>> {
      return fail(std::string("unexpected resolve"));
    };
    return options;
  }

  // Builds a new client for each download, so nothing carries over between the cases of a loop.
  // The total limit of ten seconds ends a download that would otherwise hang the test.
  HttpResult get(std::string_view text, CheckedDownload options) {
    auto client =
        HttpClient::create({.timeouts = {.connect = std::chrono::seconds(5), .total = std::chrono::seconds(10)},
                            .checked = std::move(options)});
    EXPECT_TRUE(client);
    return with_address(text, [&](const WebAddress& address) { return client->get(address); });
  }

  // How many requests reached the fixture host for `host`.
  std::size_t requests_for(std::string_view host) const {
    std::size_t count = 0;
    for (const auto& request : pages_.requests()) count += request.host == host ? 1 : 0;
    return count;
  }

  // The third name is served but never pinned. A request that slipped past the screen would
  // therefore be answered and logged, and the tests would see it.
  FixturePageServer pages_{{std::string(kImageHost), std::string(kOtherHost), "evil.example.test"}};
};

HostResolver answering(std::string address) {
  return [address](std::string_view) -> Result<std::vector<std::string>> { return std::vector<std::string>{address}; };
}

// The same pinned download, in and out of a configuration that honours test
// overrides: outside it the pin is ignored, whatever ran before.
TEST(CheckedDownloadSettings, PinsCountOnlyWhereTheConfigurationHonoursTestOverrides) {
  FixturePageServer pages({std::string(kImageHost)});
  pages.set_page("/a.png", {.content_type = "image/png", .body = "pixels"});
  CheckedDownload options;
  options.ca_file = pages.certificate_file().string();
  options.host_pins = {{std::string(kImageHost), "127.0.0.1"}};
  options.resolver = [](std::string_view) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  // One client serves both downloads and is made before overrides are honoured, so the test also
  // shows that the pins are judged at each request and not when the client is created.
  auto client = HttpClient::create({.checked = options});
  const std::string text = "https://" + std::string(kImageHost) + ":" + std::to_string(pages.port()) + "/a.png";
  auto download = [&] { return with_address(text, [&](const WebAddress& address) { return client->get(address); }); };
  {
    // Ends with this block, so the second download below runs without it.
    const lumora::testing::HonouredTestOverrides honoured;
    auto pinned = download();
    ASSERT_TRUE(pinned) << pinned.error().message;
    EXPECT_EQ(pinned->body, "pixels");
  }
  ASSERT_EQ(pages.requests().size(), 1u);
  // A file the desktop program loads is never honoured, whatever it holds.
  const ServiceConfig plain(json::Value::object({{"referenceDownloadHostPins", std::string(kImageHost) + "=127.0.0.1"}}));
  // Puts the plain configuration in force until the test ends. It holds a pin setting of its own,
  // which must count for nothing.
  const ScopedServiceConfigOverride scoped(plain);
  auto response = download();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, kRefusedNonPublicAddressText);
  // The count is still that of the first download: the second was refused before a request went
  // out.
  EXPECT_EQ(pages.requests().size(), 1u);
}

TEST_F(CheckedDownloadTest, FetchesABinaryBodyFromAPinnedHostWithItsOwnCertificate) {
  // The length is given because the bytes include two zeros, at which a plain C string would end:
  // 8 bytes of signature, 2 zeros and 6 letters make 16.
  std::string body("\x89PNG\r\n\x1a\n\0\0binary", 16);
  pages_.set_page("/a.png", {.content_type = "image/png", .body = body});
  auto response = get(url(kImageHost, "/a.png"), checked());
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, body);
  EXPECT_EQ(requests_for(kImageHost), 1u);
}

TEST_F(CheckedDownloadTest, NoProxyFromTheEnvironmentIsUsed) {
  // Nothing accepts connections on this port, so a download that went through the proxy would
  // fail.
  lumora::testing::RefusingPort proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("https_proxy", proxy_url.c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  pages_.set_page("/a.png", {.content_type = "image/png", .body = "pixels"});
  // The variables are removed right after the download and before the assertion, which leaves the
  // test at once on failure and would let them leak into later tests.
  auto response = get(url(kImageHost, "/a.png"), checked());
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "pixels");
}

TEST_F(CheckedDownloadTest, RefusesAddressesBeforeAnyRequest) {
  pages_.set_page("/a.png", {.content_type = "image/png", .body = "pixels"});
  const std::string port = std::to_string(pages_.port());
  struct Case {
    std::string address;
    std::string_view refusal;
  };
  // The first row names a pinned host that is served, so the scheme alone is at fault. The others
  // use https and are refused for the host as written.
  const Case cases[] = {
      {"http://" + std::string(kImageHost) + ":" + port + "/a.png", kRefusedSchemeText},
      {"https://localhost:" + port + "/a.png", kRefusedHostNameText},
      {"https://printer.local:" + port + "/a.png", kRefusedHostNameText},
      {"https://127.0.0.1:" + port + "/a.png", kRefusedHostNameText},
      {"https://[::1]:" + port + "/a.png", kRefusedHostNameText},
  };
  for (const Case& c : cases) {
    auto response = get(c.address, checked(answering("127.0.0.1")));
    ASSERT_FALSE(response) << c.address;
    EXPECT_EQ(response.error().kind, HttpError::Kind::kSend);
    EXPECT_EQ(response.error().message, c.refusal) << c.address;
  }
  EXPECT_TRUE(pages_.requests().empty());
}

TEST_F(CheckedDownloadTest, ANameResolvingToANonPublicAddressIsNeverContacted) {
  pages_.set_page("/a.png", {.content_type = "image/png", .body = "pixels"});
  // The loopback answers would reach the fixture host if they were not screened.
  for (std::string address :
       {"10.0.0.1", "169.254.169.254", "::1", "fd00::1", "::ffff:127.0.0.1", "100.64.0.1", "127.0.0.1"}) {
    auto response = get(url("evil.example.test", "/a.png"), checked(answering(address)));
    ASSERT_FALSE(response) << address;
    EXPECT_EQ(response.error().message, kRefusedNonPublicAddressText) << address;
  }
  EXPECT_EQ(requests_for("evil.example.test"), 0u);
}

TEST_F(CheckedDownloadTest, ANameThatCannotBeLookedUpIsSaidAsTheLookupsCauseWithoutARequest) {
  // The lookup fails with the code for a temporary failure. Its text has to reach the caller as it
  // is, so that the user learns the cause and not a general failure to connect.
  auto lookup_failed = [](std::string_view) -> Result<std::vector<std::string>> {
    return fail(host_lookup_text(EAI_AGAIN));
  };
  auto response = get(url("gone.example.test", "/a.png"), checked(lookup_failed));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::kSend);
  EXPECT_EQ(response.error().message, host_lookup_text(EAI_AGAIN));
  EXPECT_TRUE(pages_.requests().empty());
}

TEST_F(CheckedDownloadTest, ARedirectIsCheckedBeforeItIsFollowed) {
  const std::string port = std::to_string(pages_.port());
  struct Case {
    std::string location;
    std::string resolves_to;
    std::string_view refusal;
  };
  // The first two rows are refused for the address the target resolves to. The next two resolve to
  // a public address and fail for the host as written, and the last names a pinned host and fails
  // for its scheme.
  const Case cases[] = {
      {url("evil.example.test", "/secret"), "::ffff:127.0.0.1", kRefusedNonPublicAddressText},
      {url("evil.example.test", "/secret"), "169.254.169.254", kRefusedNonPublicAddressText},
      {"https://127.0.0.1:" + port + "/secret", "93.184.216.34", kRefusedHostNameText},
      {"https://localhost:" + port + "/secret", "93.184.216.34", kRefusedHostNameText},
      {"http://" + std::string(kOtherHost) + ":" + port + "/secret", "93.184.216.34", kRefusedSchemeText},
  };
  // The target exists on the fixture host, so a redirect that was followed by mistake would
  // succeed and show in the log.
  pages_.set_page("/secret", {.body = "internal"});
  for (const Case& c : cases) {
    pages_.set_page("/hop", {.status = 302, .body = "", .headers = {{"Location", c.location}}});
    // The first host is pinned, so the resolver's answer matters just for the redirect's target.
    auto response = get(url(kImageHost, "/hop"), checked(answering(c.resolves_to)));
    ASSERT_FALSE(response) << c.location;
    EXPECT_EQ(response.error().message, c.refusal) << c.location;
  }
  // The log holds the first request of each round and none for "/secret".
  for (const auto& request : pages_.requests()) EXPECT_EQ(request.target, "/hop");
}

TEST_F(CheckedDownloadTest, FollowsFiveRedirectsOneAtATimeAndRefusesASixth) {
  // /r1 -> /r2 (relative) -> ... -> /r6 -> /done, alternating hosts.
  for (int i = 1; i <= 6; ++i) {
    // Even steps give a bare path and stay on their host; odd ones give a full address. Step 1
    // goes to the other host, 3 back to the image host and 5 to the other host again, while step 6
    // leads to "/done".
    const std::string next = i == 6 ? "/done" : "/r" + std::to_string(i + 1);
    const std::string location = i % 2 == 0 ? next : url(i % 4 == 1 ? kOtherHost : kImageHost, next);
    pages_.set_page("/r" + std::to_string(i),
                    {.status = i % 2 == 0 ? 301 : 307, .body = "", .headers = {{"Location", location}}});
  }
  pages_.set_page("/done", {.content_type = "image/png", .body = "pixels"});

  // Starting at "/r2", the steps 2 to 6 make five redirects, the most that is allowed.
  auto five = get(url(kImageHost, "/r2"), checked());
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(five->body, "pixels");

  auto six = get(url(kImageHost, "/r1"), checked());
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().message, kTooManyRedirectsText);
  // From "/r1" the fifth redirect leads to "/r6", whose answer would be the sixth. The client asks
  // for "/r6" but not for "/done" again.
  EXPECT_EQ(pages_.requests().back().target, "/r6");
}

TEST_F(CheckedDownloadTest, ADeclaredLengthAboveTheLimitIsRefusedUnread) {
  // The body has 5 bytes and would fit the limit of 1024. Just the declared 2048 is too much, so
  // the refusal must come from the header.
  pages_.set_page("/big.png", {.content_type = "image/png", .body = "small", .declared_length = 2048});
  // Builds its own client, because get() sets no limit on the body.
  auto client = HttpClient::create({.max_body_bytes = 1024, .checked = checked()});
  auto response = with_address(url(kImageHost, "/big.png"), [&](const WebAddress& a) { return client->get(a); });
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::kTooLarge);
  EXPECT_EQ(response.error().declared_length, 2048u);
}

}  // namespace
}  // namespace lumora::net
