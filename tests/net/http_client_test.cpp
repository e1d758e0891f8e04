/*
 * Runs the HTTP client against servers on this machine and checks both sides of each exchange:
 * what the caller gets back and what the server received. Most tests script a fake service, send
 * through the client and read the captured requests; a small raw socket server stands in where the
 * answer must break HTTP's own rules. Refusals are checked twice, by the error's kind or text and
 * by a request count that did not grow. The proxy tests change the environment of the whole
 * process, so they have to clear it again before other tests run.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_openai_server.h"
#include "fakes/refusing_port.h"
#include "net/http_status.h"
#include "net/http_failure_texts.h"

namespace lumora::net {
namespace {

using lumora::testing::FakeAnswer;
using lumora::testing::FakeOpenAiServer;
using namespace std::chrono_literals;

// Takes the client out of the result with value(), so options that cannot make a client fail the
// test at once.
HttpClient client_with(HttpClientOptions options = {}) { return HttpClient::create(std::move(options)).value(); }

// A test's own address, parsed; a typo fails the test.
WebAddress address(std::string_view text) {
  auto parsed = parse_web_address(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(WebAddress{});
}

TEST(HttpClient, PostsJsonWithItsHeadersAndReadsTheAnswer) {
  FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::json(201, R"({"ok":true})"));
  auto response = client_with().post_json(address(server.base_url() + "/chat/completions"), R"({"b":1,"a":2})",
                                          {bearer_header("sk-test")});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_EQ(response->header("content-type"), "application/json");

  auto request = server.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  // The keys arrive as written, "b" before "a": the client sends the text as given and does not
  // write the JSON anew.
  EXPECT_EQ(request.body, R"({"b":1,"a":2})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  // Neither header was asked for, so neither may appear. Expect would ask the server for a
  // go-ahead before the body is sent.
  EXPECT_FALSE(request.has_header("User-Agent"));
  EXPECT_FALSE(request.has_header("Expect"));
}

TEST(HttpClient, SendsTheUserAgentOnlyWhenOneIsSet) {
  FakeOpenAiServer server;
  server.on("GET", "/models", FakeAnswer::json(200, "{}"));
  ASSERT_TRUE(client_with({.user_agent = "RivedIzoduredu/1.0"}).get(address(server.base_url() + "/models")));
  EXPECT_EQ(server.last_request().header("User-Agent"), "RivedIzoduredu/1.0");
}

TEST(HttpClient, SendsMultipartPartsInOrderWithFileNamesAndTypes) {
  FakeOpenAiServer server;
  server.on("POST", "/images/edits", FakeAnswer::json(200, "{}"));
  HttpRequest request;
  request.method = "POST";
  request.url = address(server.base_url() + "/images/edits");
  // The explicit length keeps the two zero bytes inside, so the test shows that file data is sent
  // by its length and not up to the first zero.
  const std::string image("\x89PNG\r\n\x1a\n\0\0binary", 16);
  // Each part gives its name, data, file name and content type. The first two leave the last two
  // empty and must arrive as plain fields; the third has a file name outside ASCII.
  request.parts = {{"model", "gpt-image-1", {}, {}},
                   {"prompt", "白色背景", {}, {}},
                   {"image", image, "商品.png", "image/png"}};
  ASSERT_TRUE(client_with().send(request));

  auto captured = server.last_request();
  // The boundary differs from request to request, so just the text before it is compared.
  EXPECT_TRUE(captured.header("Content-Type")->starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(captured.parts.size(), 3u);
  EXPECT_EQ(captured.parts[0].name, "model");
  EXPECT_EQ(captured.parts[0].data, "gpt-image-1");
  EXPECT_FALSE(captured.parts[0].file_name.has_value());
  EXPECT_EQ(captured.parts[1].data, "白色背景");
  EXPECT_EQ(captured.parts[2].name, "image");
  EXPECT_EQ(captured.parts[2].file_name, "商品.png");
  EXPECT_EQ(captured.parts[2].content_type, "image/png");
  EXPECT_EQ(captured.parts[2].data, image);
}

TEST(HttpClient, ReadsChunkedAndCloseDelimitedBodies) {
  FakeOpenAiServer server;
  // Neither answer states its length: one ends with its last chunk, the other when the connection
  // closes. At 200,000 bytes the body is likely to arrive in several pieces, which the client has
  // to join.
  const std::string body(200'000, 'x');
  server.on("GET", "/chunked", FakeAnswer::text(200, body).chunked());
  server.on("GET", "/closed", FakeAnswer::text(200, body).close_delimited());
  for (const char* path : {"/chunked", "/closed"}) {
    auto response = client_with().get(address(server.url(path)));
    ASSERT_TRUE(response.has_value()) << path << ": " << response.error().message;
    EXPECT_EQ(response->body, body) << path;
  }
}

// Answers every connection on 127.0.0.1 with the same bytes, whatever was
// asked, then closes it: a server that speaks no HTTP.
class RawAnswerer {
 public:
  // `hold`: the connection stays open after the bytes, until the client
  // gives up and closes it (a body that stops arriving).
  explicit RawAnswerer(std::string bytes, bool hold = false) : bytes_(std::move(bytes)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    // The port is left at zero, so the system picks a free one and tests cannot collide on a fixed
    // number.
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(at);
    // The steps run in this order and stop at the first failure. The last one writes the chosen
    // port back into the same structure, from which it is read below.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      throw std::runtime_error("no loopback port");
    }
    port_ = ntohs(at.sin_port);
    // Started last, when the socket is listening and the members it reads are set. It serves one
    // connection at a time.
    thread_ = std::thread([this, hold] {
      // The loop ends when accept fails, which the destructor brings about.
      for (int peer; (peer = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        // Reads once and ignores what came. Taking the request in before closing matters, since
        // closing a connection with unread data can reset it and lose the answer. The send is told
        // to raise no signal if the client has already gone.
        char request[4096];
        (void)::recv(peer, request, sizeof(request), 0);
        (void)::send(peer, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
        // While holding, this waits in recv until the client closes the connection or it fails;
        // further bytes are thrown away.
        while (hold && ::recv(peer, request, sizeof(request), 0) > 0) {
        }
        ::close(peer);
      }
    });
  }
  // Shutting the listening socket down wakes the thread from accept, which then fails and ends the
  // loop. A held connection has to be closed by its client first, or the join waits for it.
  ~RawAnswerer() {
    ::shutdown(listener_, SHUT_RDWR);
    // The socket is closed after the join, so its number cannot be given to another file while the
    // thread still uses it.
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::string bytes_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, ReportsEachTransportFailureWithItsKind) {
  FakeOpenAiServer server;
  // Three seconds against a total limit of 300 milliseconds: the connection stands, but the answer
  // comes too late.
  server.on("GET", "/slow", FakeAnswer::json(200, "{}").delayed(3s));
  server.on("GET", "/dropped", FakeAnswer::dropped());
  // Ten bytes are sent and 1000 declared, so the body ends early.
  server.on("GET", "/short", FakeAnswer::text(200, "0123456789").declaring(1000));
  FakeAnswer padded = FakeAnswer::json(200, "{}");
  // A single header of 200,000 characters, more than the client accepts in an answer's head.
  padded.headers.emplace_back("X-Padding", std::string(200'000, 'a'));
  server.on("GET", "/huge-header", padded);
  const RawAnswerer other_protocol("SSH-2.0-OpenSSH_9.0\r\n");
  // A status line, or a header more, and the connection closed: a head that never ended.
  const RawAnswerer status_only("HTTP/1.1 200 OK\r\n");
  const RawAnswerer head_cut("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
  // The head is complete and promises 100 bytes, but 8 follow and then nothing. The time-out
  // therefore falls in the body, unlike that of "/slow", where no head has arrived.
  const RawAnswerer stalled("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"data\":", /*hold=*/true);
  const auto client = client_with({.timeouts = {.connect = 1000ms, .total = 300ms}});
  const lumora::testing::RefusingPort refusing;

  struct Case {
    std::string url;
    HttpError::Kind kind;
    bool timed_out;
    std::string message_part;
  };
  // The kind tells how far the exchange came: kSend until a complete head has been read, kBody
  // after it. The addresses that are no use to the client also count as kSend, as they fail before
  // anything goes out.
  const Case cases[] = {
      {refusing.base_url(), HttpError::Kind::kSend, false,
       "无法连接到服务器：对方拒绝了连接"},
      // Connected and asked, then too slow: the server's time, not the network's.
      {server.url("/slow"), HttpError::Kind::kSend, true, std::string(kAnswerTimedOutText)},
      {stalled.url(), HttpError::Kind::kBody, true, std::string(kAnswerTimedOutText)},
      {server.url("/dropped"), HttpError::Kind::kSend, false, "服务器没有回答就断开了连接"},
      {server.url("/short"), HttpError::Kind::kBody, false, "内容不完整"},
      {"ftp://127.0.0.1/file", HttpError::Kind::kSend, false, std::string(kInvalidAddressText)},
      {"http://127.0.0.1:99999/", HttpError::Kind::kSend, false, std::string(kInvalidAddressText)},
      // What the server sent, not the address or the memory, is at fault.
      {other_protocol.url(), HttpError::Kind::kSend, false, "服务器的回答无法识别"},
      {server.url("/huge-header"), HttpError::Kind::kSend, false, "服务器的回答无法识别"},
      {status_only.url(), HttpError::Kind::kSend, false, "服务器的回答无法识别"},
      {head_cut.url(), HttpError::Kind::kSend, false, "服务器的回答无法识别"},
  };
  for (const auto& c : cases) {
    auto response = with_address(c.url, [&](const WebAddress& url) { return client.get(url); });
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_EQ(response.error().kind, c.kind) << c.url;
    EXPECT_EQ(response.error().timed_out, c.timed_out) << c.url;
    EXPECT_NE(response.error().message.find(c.message_part), std::string::npos) << response.error().message;
    // The word looked for means "connection". A time-out after connecting must not send the user
    // looking for a fault in the network.
    if (c.timed_out) {
      EXPECT_EQ(response.error().message.find("连接"), std::string::npos) << response.error().message;
    }
  }
}

TEST(HttpClient, AStopEndsTheRequestUnderWayAndSendsNoOther) {
  FakeOpenAiServer server;
  // The answer is due in ten minutes and the client would wait for one, so just the stop can end
  // the request within the bound checked below.
  server.on("POST", "/hang", FakeAnswer::json(200, "{}").delayed(10min));
  const auto client = client_with({.timeouts = {.connect = 1000ms, .total = 60s}});
  StopSignal stop;
  std::chrono::steady_clock::time_point asked;
  // Waits until the server has the request, so the stop meets one that is under way and not one
  // still to be sent.
  std::thread stopper([&] {
    while (server.request_count() == 0) std::this_thread::sleep_for(2ms);
    // Taken before the stop is asked for, so the measured time includes the whole of the client's
    // reaction.
    asked = std::chrono::steady_clock::now();
    stop.request();
  });
  auto hanging = client.post_json(address(server.url("/hang")), "{}", {}, &stop);
  const auto ended = std::chrono::steady_clock::now();
  // The other thread writes the time that is read below, so it has to be joined first.
  stopper.join();
  ASSERT_FALSE(hanging.has_value());
  EXPECT_TRUE(hanging.error().stopped);
  EXPECT_FALSE(hanging.error().timed_out);
  EXPECT_EQ(hanging.error().message, kStoppedText);
  // Far from the minute the time-out would take.
  EXPECT_LT(ended - asked, 2 * kStopBound);

  // Asked for before the request: nothing goes out.
  auto late = client.post_json(address(server.url("/hang")), "{}", {}, &stop);
  // The signal stays set after the first call, and the client looks at it before it sends. The
  // count below is still that of the first request.
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().stopped);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, StopsBodiesAtTheLimitWhateverTheHeadersSay) {
  FakeOpenAiServer server;
  // A body of exactly this size is accepted; one byte more, 100,001, is refused.
  constexpr std::uint64_t kLimit = 100'000;
  const std::string exact(kLimit, 'a');
  const std::string over(kLimit + 1, 'a');
  server.on("GET", "/exact", FakeAnswer::text(200, exact));
  server.on("GET", "/exact-chunked", FakeAnswer::text(200, exact).chunked());
  // Four bytes are sent but 100,001 declared: the header alone is enough for the refusal.
  server.on("GET", "/over-declared", FakeAnswer::text(200, "tiny").declaring(kLimit + 1));
  // With chunks, or with an end marked by closing, no length is declared. The limit must then be
  // kept by counting the bytes as they arrive.
  server.on("GET", "/over-chunked", FakeAnswer::text(200, over).chunked());
  server.on("GET", "/over-closed", FakeAnswer::text(200, over).close_delimited());
  // Sends 200,002 bytes and declares 100,000. Reading stops at the declared length, so this one
  // succeeds with a body exactly at the limit.
  server.on("GET", "/over-understated", FakeAnswer::text(200, over + over).declaring(kLimit));
  server.on("GET", "/over-error", FakeAnswer::text(500, over).chunked());
  const auto client = client_with({.max_body_bytes = kLimit});

  for (const char* path : {"/exact", "/exact-chunked"}) {
    auto response = client.get(address(server.url(path)));
    ASSERT_TRUE(response.has_value()) << path << ": " << response.error().message;
    EXPECT_EQ(response->body.size(), kLimit);
  }
  for (const char* path : {"/over-declared", "/over-chunked", "/over-closed", "/over-error"}) {
    auto response = client.get(address(server.url(path)));
    ASSERT_FALSE(response.has_value()) << path;
    EXPECT_EQ(response.error().kind, HttpError::Kind::kTooLarge) << path << ": " << response.error().message;
  }
  // The status came with the head, before the body grew too large, and the error still carries it.
  EXPECT_EQ(client.get(address(server.url("/over-error"))).error().status, 500);
  // A server that declares less than it sends never gets more than it declared read.
  auto understated = client.get(address(server.url("/over-understated")));
  ASSERT_TRUE(understated.has_value());
  EXPECT_EQ(understated->body.size(), kLimit);
  // A request may set its own limit.
  HttpRequest small;
  small.url = address(server.url("/exact"));
  // Ten bytes for this request, in place of the client's 100,000, so the body that was accepted
  // above is now too large.
  small.max_body_bytes = 10;
  EXPECT_EQ(client.send(small).error().kind, HttpError::Kind::kTooLarge);
}

TEST(HttpClient, FollowsARedirectOnlyWithinTheOriginAndNeverWithABody) {
  FakeOpenAiServer origin;
  FakeOpenAiServer elsewhere;
  origin.on("GET", "/same", FakeAnswer::redirect(302, "/final"));
  origin.on("GET", "/final", FakeAnswer::json(200, R"({"at":"origin"})"));
  // The second server differs from the first just by its port, which is enough to make it another
  // origin.
  origin.on("GET", "/away", FakeAnswer::redirect(302, elsewhere.url("/final")));
  // The same machine by another name is another origin.
  origin.on("GET", "/away-by-name",
            FakeAnswer::redirect(307, "http://localhost:" + std::to_string(origin.port()) + "/final"));
  origin.on("GET", "/to-file", FakeAnswer::redirect(302, "file:///etc/passwd"));
  origin.on("GET", "/to-ftp", FakeAnswer::redirect(301, "ftp://127.0.0.1/x"));
  // This target lies within the origin, so the redirect is left alone because the request carries
  // a body and not because of where it leads.
  origin.on("POST", "/post-same", FakeAnswer::redirect(307, "/final"));
  origin.on("POST", "/post-away", FakeAnswer::redirect(308, elsewhere.url("/final")));
  const auto client = client_with();
  const std::vector<HttpHeader> key = {bearer_header("sk-secret")};

  auto same = client.get(address(origin.url("/same")), key);
  ASSERT_TRUE(same.has_value()) << same.error().message;
  EXPECT_EQ(same->body, R"({"at":"origin"})");
  EXPECT_EQ(origin.last_request().path, "/final");
  // Within the origin the key goes along to the new address. This is why a redirect elsewhere must
  // not be followed: the key would go to another server.
  EXPECT_EQ(origin.last_request().header("Authorization"), "Bearer sk-secret");

  // Every other redirect is the answer itself: nothing is sent on.
  struct Case {
    const char* method;
    const char* path;
    std::uint16_t status;
  };
  for (const Case& c : {Case{"GET", "/away", 302}, Case{"GET", "/away-by-name", 307}, Case{"GET", "/to-file", 302},
                        Case{"GET", "/to-ftp", 301}, Case{"POST", "/post-same", 307},
                        Case{"POST", "/post-away", 308}}) {
    SCOPED_TRACE(c.path);
    // The count is taken anew for each case, so exactly one more request means that the redirect
    // was not followed, even to a path on the same server.
    const std::size_t before = origin.request_count();
    HttpRequest request;
    request.method = c.method;
    request.url = address(origin.url(c.path));
    request.headers = key;
    if (request.method == "POST") request.body = R"({"customer":"c-1"})";
    auto answer = client.send(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(origin.request_count(), before + 1);
  }
  // Checked once after the loop: neither the GET nor the POST that pointed there sent anything to
  // it.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(HttpClient, GivesUpAnEndlessChainWithinTheOrigin) {
  FakeOpenAiServer server;
  server.on("GET", "/loop", FakeAnswer::redirect(302, "/loop"));
  auto response = client_with().get(address(server.url("/loop")));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::kSend);
  EXPECT_EQ(response.error().message, kTooManyRedirectsText);
  // The first request and then one for each redirect the client allows. The next redirect ends the
  // chain with an error.
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kDirectMaxRedirects) + 1);
}

TEST(HttpClient, RefusesHeaderValuesThatWouldStartAnotherHeader) {
  FakeOpenAiServer server;
  // A line break in the value would end the header and start a second one, so the whole request is
  // refused.
  auto response = client_with().get(address(server.url("/models")), {bearer_header("sk-1\r\nX-Injected: yes")});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::kSend);
  // The error may be shown or logged, so it must not repeat the key.
  EXPECT_EQ(response.error().message.find("sk-1"), std::string::npos);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpStatus, WritesCodeAndStandardPhrase) {
  // The last two codes have no standard phrase and get a fixed placeholder; the number is still
  // written.
  const std::pair<std::uint16_t, std::string_view> cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {402, "402 Payment Required"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

// The client sends the parsed address, which libcurl reads the same: text
// that libcurl alone would take for another host never leaves as typed. A
// second fake stands as the proxy of every host but this machine's, so any
// request to another host shows there.
TEST(HttpClient, SendsTheParsedAddressSoABackslashCannotMoveTheHost) {
  FakeOpenAiServer server;
  FakeOpenAiServer proxy;
  server.on("GET", "/models", FakeAnswer::json(200, "{}"));
  const std::string proxy_address = "http://127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_EQ(setenv("http_proxy", proxy_address.c_str(), 1), 0);
  const auto get = [](const WebAddress& url) { return client_with().get(url); };

  const std::string typed = "http://127.0.0.1:" + std::to_string(server.port()) + "\\@evil.example/v1/models";
  auto response = with_address(typed, get);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  // The request reached the intended server, with the rest of the text as its path.
  EXPECT_EQ(server.last_request().target, "/@evil.example/v1/models");
  EXPECT_EQ(proxy.request_count(), 0u);

  // The proxy does stand for other hosts.
  (void)with_address("http://evil.example/v1/models", get);
  // Cleared before the last check and after the one request that was meant to go through the
  // proxy. That request proves that the zero above was no accident of a proxy not in use.
  unsetenv("http_proxy");
  EXPECT_EQ(proxy.request_count(), 1u);
}

// The proxy variables of the environment, cleared for a test and after it.
class ProxyEnvironment {
 public:
  // Starts the test from a known state, whatever the machine has set. The earlier values are not
  // put back afterwards.
  ProxyEnvironment() { clear(); }
  ~ProxyEnvironment() { clear(); }
  // A copy would clear the variables at its own end, while the first object's test might still
  // count on them.
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
  // Clears first, so a case sees its own variables and none from the case before it.
  void set(const std::vector<std::pair<std::string, std::string>>& values) {
    clear();
    for (const auto& [name, value] : values) ASSERT_EQ(setenv(name.c_str(), value.c_str(), 1), 0);
  }

 private:
  static void clear() {
    // Both spellings are cleared, because either may name a proxy or an exception.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
};

TEST(HttpClient, TheEnvironmentsProxyIsReadAsLibcurlReadsIt) {
  ProxyEnvironment environment;
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> values;
    std::string_view scheme;
    std::optional<std::string> proxy;
  };
  // An empty proxy means a direct connection. The plain http scheme ignores the upper-case
  // HTTP_PROXY, while https reads both spellings. A proxy named for the scheme goes before the
  // general one. Names in no_proxy match without regard to case and at a dot: "images.lent.test"
  // ends in the letters "ent.test", but that is no domain of it, so the proxy stays.
  const std::vector<Case> cases = {
      {"none", {}, "https", std::nullopt},
      {"https_proxy", {{"https_proxy", "http://p:1"}}, "https", "http://p:1"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://p:2"}}, "https", "http://p:2"},
      {"HTTP_PROXY is not read for http", {{"HTTP_PROXY", "http://p:3"}}, "http", std::nullopt},
      {"the scheme's own before all_proxy", {{"http_proxy", "http://p:4"}, {"ALL_PROXY", "http://p:5"}}, "http",
       "http://p:4"},
      {"ALL_PROXY", {{"ALL_PROXY", "socks5h://p:6"}}, "https", "socks5h://p:6"},
      {"no_proxy names the host", {{"ALL_PROXY", "http://p"}, {"no_proxy", "x.test, Images.Lent.Test"}}, "https",
       std::nullopt},
      {"NO_PROXY names its domain with a dot", {{"ALL_PROXY", "http://p"}, {"NO_PROXY", ".lent.test"}}, "https",
       std::nullopt},
      {"no_proxy *", {{"ALL_PROXY", "http://p"}, {"no_proxy", "*"}}, "https", std::nullopt},
      {"a name that only ends alike", {{"ALL_PROXY", "http://p"}, {"no_proxy", "ent.test"}}, "https", "http://p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment.set(c.values);
    EXPECT_EQ(environment_proxy_for(c.scheme, "images.lent.test"), c.proxy);
  }
}

// A lent service's name pinned to its screened address is sent there
// directly, unless the environment sends that host through a proxy, some
// sellers' only way out: then through that proxy (which looks the name up
// itself) and never directly. A no_proxy entry for the host keeps the pin.
// The name is under ".test", which no resolver answers.
TEST(HttpClient, APinnedHostGoesThroughTheProxyTheEnvironmentNamesForIt) {
  ProxyEnvironment environment;
  FakeOpenAiServer service;
  FakeOpenAiServer proxy;
  service.on("GET", "/models", FakeAnswer::json(200, R"({"via":"pin"})"));
  proxy.on("GET", "/models", FakeAnswer::json(200, R"({"via":"proxy"})"));
  const std::string proxy_address = "http://127.0.0.1:" + std::to_string(proxy.port());
  // The name goes with the service's own port, so the pinned address leads straight to that
  // server. On the way through the proxy the same text is what the proxy is asked for.
  const std::string authority = "images.lent.test:" + std::to_string(service.port());
  // One client serves the four cases while the variables change between them, so the environment
  // has to be read at each request and not when the client is made.
  const HttpClient client = client_with({.pinned = PinnedHost{"images.lent.test", {"127.0.0.1"}}});
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> values;
    std::string_view via;
  };
  const std::vector<Case> cases = {
      {"no proxy", {}, "pin"},
      {"http_proxy", {{"http_proxy", proxy_address}}, "proxy"},
      {"ALL_PROXY", {{"ALL_PROXY", proxy_address}}, "proxy"},
      {"no_proxy names the host", {{"http_proxy", proxy_address}, {"no_proxy", "images.lent.test"}}, "pin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment.set(c.values);
    auto response = client.get(address("http://" + authority + "/v1/models"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    // The two servers answer the same path with different bodies, so the body tells which way the
    // request went.
    EXPECT_EQ(response->body, R"({"via":")" + std::string(c.via) + R"("})");
  }
  // Two of the four cases lead through the proxy, those for http_proxy and ALL_PROXY.
  ASSERT_EQ(proxy.request_count(), 2u);
  for (const auto& request : proxy.requests()) {
    EXPECT_EQ(request.target, "http://" + authority + "/v1/models");
    EXPECT_EQ(request.header("Host"), authority);
  }
}

TEST(HttpClient, RefusesAddressesItCannotSendAsParsed) {
  FakeOpenAiServer server;
  const auto client = client_with();
  // These texts parse as addresses, or the helper would fail the test. The client refuses them
  // itself because it does not send to such schemes.
  for (const std::string_view text : {"ftp://127.0.0.1/x", "file:///etc/passwd", "mailto:a@b.test"}) {
    auto response = client.get(address(text));
    ASSERT_FALSE(response.has_value()) << text;
    EXPECT_EQ(response.error().kind, HttpError::Kind::kSend) << text;
    EXPECT_EQ(response.error().message, kInvalidAddressText);
  }
  // Hosts the address parser keeps but libcurl would refuse or read otherwise.
  auto odd = client.get(address("http://a(1)b.test/"));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().message, kInvalidAddressText);
  // Nothing without an address at all.
  EXPECT_FALSE(client.send(HttpRequest{}).has_value());
  // None of the refused addresses led to a request. Two of them name this machine or no host, so
  // the error texts above matter as much as this count.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace lumora::net
