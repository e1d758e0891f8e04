// A fake OpenAI-compatible AI service for tests: real HTTP/1.1 on 127.0.0.1
// (a free port, or a chosen one such as the local router's 15721), served
// by its own threads, with scripted answers and every request captured.
//
// Answers are chosen per request, first match wins:
//   1. one-shot answers queued with `enqueue` for the method and path, in order;
//   2. answers of `on_body` whose text occurs in the raw request body;
//   3. the standing answer of `on` for the method and path;
//   4. otherwise 404 with {"error":{"message":"no scripted answer ..."}}.
// A path matches when the request path (without query) ends with it, so
// "/chat/completions" serves "/v1/chat/completions"; "" matches any path.
//
// An answer can be delayed (past a client's time-out), dropped (the
// connection closes without a byte of answer), chunked, close-delimited,
// declare a Content-Length other than its real size, or redirect.
//
// Thread-safety: every member may be called from any thread while the
// server runs. Tests normally script, call, then read `requests()`. The
// destructor stops the listener, interrupts delayed answers and joins every
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/json/value.h"

namespace lumora::testing {

// One part of a multipart/form-data request body.
struct CapturedPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string data;
};

struct CapturedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;    // raw bytes, chunked framing removed
  std::vector<CapturedPart> parts;  // when the body is multipart/form-data

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  // The body parsed as JSON, or none when it is not JSON. (Values keep keys
  // sorted; compare `body` itself to check the written key order.)
  std::optional<json::Value> json() const;
  // The first multipart part of that name.
  const CapturedPart* part(std::string_view name) const;
};

struct FakeAnswer {
  enum class Framing {
    kContentLength,  // Content-Length of the body (or declared_length)
    kChunked,        // Transfer-Encoding: chunked, in chunks of 64 KiB
    kClose,          // no length: the body ends when the connection closes
  };

  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  std::string body;
  Framing framing = Framing::kContentLength;
  // Written as Content-Length instead of the body's size; the connection
  // closes after the body.
  std::optional<std::uint64_t> declared_length;
  // Waited before anything of the answer is written.
  std::chrono::milliseconds delay{0};
  // Read the request, then close the connection without answering.
  bool drop = false;

  // Builders of the common answers.
  static FakeAnswer json(int status, std::string body);
  static FakeAnswer text(int status, std::string body, std::string content_type = "text/html; charset=utf-8");
  static FakeAnswer dropped();
  static FakeAnswer redirect(int status, std::string location);
  // A 200 chat answer: {"choices":[{"finish_reason":"stop","index":0,
  // "message":{"content":content,"role":"assistant"}}],"model":model,
  // "usage":{...}} with usage only when prompt/completion are given.
  static FakeAnswer chat(std::string_view content, std::optional<std::int64_t> prompt_tokens = std::nullopt,
                         std::optional<std::int64_t> completion_tokens = std::nullopt,
                         std::string_view model = "fake-model");
  // An error answer {"error":{"message":message}}.
  static FakeAnswer error(int status, std::string_view message);

  // Copies with one thing changed, for chaining.
  FakeAnswer delayed(std::chrono::milliseconds wait) const;
  FakeAnswer chunked() const;
  FakeAnswer close_delimited() const;
  FakeAnswer declaring(std::uint64_t length) const;
};

class FakeOpenAiServer {
 public:
  // Listens on 127.0.0.1 at `port` (0: a free port chosen by the system).
  // Throws std::runtime_error when the port cannot be bound.
  explicit FakeOpenAiServer(std::uint16_t port = 0);
  ~FakeOpenAiServer();
  FakeOpenAiServer(const FakeOpenAiServer&) = delete;
  FakeOpenAiServer& operator=(const FakeOpenAiServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the prefix, e.g. base_url("/v1").
  std::string base_url(std::string_view prefix = "/v1") const;
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path) const;

  // The standing answer of a method and path (replaces an earlier one).
  void on(std::string method, std::string path_suffix, FakeAnswer answer);
  // A one-shot answer, used before the standing one; several queue up.
  void enqueue(std::string method, std::string path_suffix, FakeAnswer answer);
  // An answer for requests whose raw body contains `body_text` (any method
  // and path matching the suffix). Later rules are tried after earlier ones.
  void on_body(std::string path_suffix, std::string body_text, FakeAnswer answer);
  // The most general rule: asked first, for every request; none passes on.
  void on_request(std::function<std::optional<FakeAnswer>(const CapturedRequest&)> rule);

  // Every request read so far, in arrival order (also those that were
  // dropped or timed out on the client's side).
  std::vector<CapturedRequest> requests() const;
  std::size_t request_count() const;
  // The last request; throws std::runtime_error when there is none.
  CapturedRequest last_request() const;
  // Forgets the captured requests, every scripted answer and the most held
  // at once.
  void reset();

  // How many requests the server holds right now: read and not yet answered
  // (waiting out a delay counts). The most it held at once since the start
  // or the last reset, for tests that bound a client's parallelism.
  std::size_t in_flight() const;
  std::size_t most_in_flight() const;
  void reset_most_in_flight();

 private:
  struct Rules;
  void accept_loop();
  void work_loop();
  void serve(int socket);
  FakeAnswer choose(const CapturedRequest& request);
  // Waits, or returns false at once when the server stops meanwhile.
  bool wait_unless_stopping(std::chrono::milliseconds wait);

  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool stopping_ = false;
  std::unique_ptr<Rules> rules_;
  std::vector<CapturedRequest> captured_;
  std::size_t in_flight_ = 0;
  std::size_t most_in_flight_ = 0;
  std::deque<int> pending_;   // accepted connections waiting for a worker
  std::vector<int> serving_;  // connections being served, shut down on stop
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace lumora::testing
