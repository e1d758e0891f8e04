// The fake AI service's own rules, which every AI test relies on: which
// scripted answer a request gets, and what is captured of it.
#include "fakes/fake_openai_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "net/http_client.h"

namespace lumora::testing {
namespace {

// Sends one request with a new client and folds the outcome into one string, such as "201 first",
// or "error: " and the message when no answer came. The tests can so compare status and body at
// once.
std::string fetch(const FakeOpenAiServer& server, std::string method, std::string path, std::string body = "") {
  net::HttpRequest request;
  request.method = std::move(method);
  request.body = std::move(body);
  auto response = net::with_address(server.url(path), [&](net::WebAddress url) {
    request.url = std::move(url);
    return net::HttpClient::create({}).value().send(request);
  });
  if (!response) return "error: " + response.error().message;
  return std::to_string(response->status) + " " + response->body;
}

TEST(FakeOpenAiServer, ChoosesQueuedThenBodyMatchedThenStandingAnswers) {
  FakeOpenAiServer server;
  // A scripted path matches the end of the requested one, so "/chat/completions" also answers for
  // "/v1/chat/completions". The standing answers are set before the queued ones, which shows that
  // the kind of answer decides and not the order of the calls.
  server.on("POST", "/chat/completions", FakeAnswer::json(200, "standing"));
  server.on("POST", "/v1/chat/completions", FakeAnswer::json(200, "longer path"));
  server.on_body("/chat/completions", "\"max_tokens\":600", FakeAnswer::json(200, "by body"));
  server.enqueue("POST", "/chat/completions", FakeAnswer::json(201, "first"));
  server.enqueue("POST", "/chat/completions", FakeAnswer::json(202, "second"));

  // The body matches the scripted text from the start, yet the two queued answers go first, in the
  // order they were queued, each used once. The third request finds the queue empty and gets the
  // answer chosen by its body.
  EXPECT_EQ(fetch(server, "POST", "/v1/chat/completions", R"({"max_tokens":600})"), "201 first");
  EXPECT_EQ(fetch(server, "POST", "/v1/chat/completions", R"({"max_tokens":600})"), "202 second");
  EXPECT_EQ(fetch(server, "POST", "/v1/chat/completions", R"({"max_tokens":600})"), "200 by body");
  // This body lacks the scripted text, and both standing answers fit the path; the longer one
  // wins. In the next request just the shorter one fits.
  EXPECT_EQ(fetch(server, "POST", "/v1/chat/completions", R"({"max_tokens":8})"), "200 longer path");
  EXPECT_EQ(fetch(server, "POST", "/other/chat/completions"), "200 standing");
  EXPECT_EQ(fetch(server, "GET", "/v1/models"),
            R"(404 {"error":{"message":"no scripted answer for GET /v1/models"}})");

  // The rule sees the target with its query and may pass by returning nothing. The path captured
  // below leaves the query out.
  server.on_request([](const CapturedRequest& request) -> std::optional<FakeAnswer> {
    if (request.target.ends_with("?probe=1")) return FakeAnswer::json(200, "rule");
    return std::nullopt;
  });
  EXPECT_EQ(fetch(server, "GET", "/v1/models?probe=1"), "200 rule");
  EXPECT_EQ(server.last_request().path, "/v1/models");
  // Six requests before the rule was set and one after it; the unanswered one that got a 404
  // counts too.
  EXPECT_EQ(server.request_count(), 7u);

  // Drops the scripted answers along with the log, so a path that was answered before now gives
  // 404.
  server.reset();
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(fetch(server, "POST", "/v1/chat/completions").substr(0, 3), "404");
}

TEST(FakeOpenAiServer, SeveralInstancesServeSideBySide) {
  FakeOpenAiServer first;
  FakeOpenAiServer second;
  // Each instance takes a port of its own, which is what lets tests run several at once.
  EXPECT_NE(first.port(), second.port());
  first.on("GET", "/models", FakeAnswer::json(200, "one"));
  second.on("GET", "/models", FakeAnswer::json(200, "two"));
  EXPECT_EQ(fetch(first, "GET", "/v1/models"), "200 one");
  EXPECT_EQ(fetch(second, "GET", "/v1/models"), "200 two");
  EXPECT_EQ(first.request_count(), 1u);
  EXPECT_EQ(second.request_count(), 1u);
}

TEST(FakeOpenAiServer, CountsTheMostRequestsHeldAtOnce) {
  FakeOpenAiServer server;
  // Long enough that all four slow requests are still held when the last one
  // arrives, also on a loaded machine.
  server.on("GET", "/slow", FakeAnswer::json(200, "{}").delayed(std::chrono::seconds(2)));
  server.on("GET", "/quick", FakeAnswer::json(200, "{}"));
  EXPECT_EQ(fetch(server, "GET", "/quick"), "200 {}");
  EXPECT_EQ(server.most_in_flight(), 1u);
  // A request stops counting once its answer is written, which may be just
  // after the caller has read the answer: the quick one is done before the
  // slow ones come, or it would be counted among them.
  for (int i = 0; i < 400 && server.in_flight() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above waits for at most two seconds, 400 times 5 milliseconds. This assertion stops
  // the test here, before any thread is started, if the quick request is still held.
  ASSERT_EQ(server.in_flight(), 0u);

  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { (void)fetch(server, "GET", "/slow"); });
  while (server.request_count() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait above ends at five requests, the quick one and the four slow ones. From here to the
  // joins the checks must not leave the test, because destroying a thread that was not joined ends
  // the whole program.
  EXPECT_EQ(server.in_flight(), 4u);
  for (auto& caller : callers) caller.join();
  for (int i = 0; i < 400 && server.in_flight() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.in_flight(), 0u);
  // The peak stays at 4 after the number of held requests has fallen back to 0.
  EXPECT_EQ(server.most_in_flight(), 4u);

  // Clears just the peak; the scripted answers stay, as the next request shows.
  server.reset_most_in_flight();
  EXPECT_EQ(server.most_in_flight(), 0u);
  EXPECT_EQ(fetch(server, "GET", "/quick"), "200 {}");
  EXPECT_EQ(server.most_in_flight(), 1u);
}

TEST(FakeOpenAiServer, StopsPromptlyWhileAnAnswerIsDelayed) {
  // Held by a pointer so that the test can destroy the server while a caller is still waiting on
  // it.
  auto server = std::make_unique<FakeOpenAiServer>();
  server->on("GET", "/slow", FakeAnswer::json(200, "{}").delayed(std::chrono::minutes(5)));
  // Parsed beforehand, so the calling thread uses this copy and never touches the server, which is
  // destroyed while that thread runs.
  const net::WebAddress url = net::parse_web_address(server->url("/slow")).value();
  std::thread caller([&] {
    // The client would wait up to 30 seconds, far beyond the 5 allowed below. A quick end can
    // therefore come just from the server's stopping, not from the caller's own time-out.
    auto client = net::HttpClient::create({.timeouts = {.connect = std::chrono::seconds(1),
                                                        .total = std::chrono::seconds(30)}});
    (void)client->get(url);
  });
  while (server->request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  // The request is known to have arrived, so this has to break off an answer that is due in five
  // minutes.
  server.reset();
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace lumora::testing
