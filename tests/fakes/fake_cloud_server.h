// A fake cloud service for the cloud client's tests, on top of the general
// HTTP fake (real HTTP/1.1 on 127.0.0.1).
//
// Every POST is answered, first match wins:
//   1. 401 {"message":"invalid access token"} when a token is required and
//      the request's Authorization is not "Bearer <token>";
//   2. the one-shot answers queued for its path with `enqueue`, in order;
//   3. the standing answer of `on` for its path;
//   4. the built-in answer of the path: 200 {} for "/client/report-error",
//      "/usage/report" and "/client/knowledge"; 200 {"data":{"payload":{}}}
//      for "/client/knowledge/load"; 200 {"provided":false} for
//      "/client/image-service"; 404 otherwise.
// Paths are the request path after the base address's prefix.
//
// Usage reports answered 2xx are kept once per idempotencyKey: `usage_keys`
// lists the distinct keys in arrival order, `duplicate_usage_count` how
// many resent reports the service ignored.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "fakes/fake_openai_server.h"

namespace lumora::testing {

class FakeCloudServer {
 public:
  // `prefix` is the path under which the service lives, e.g. "/api".
  explicit FakeCloudServer(std::string prefix = "");

  // "http://127.0.0.1:<port>" and the prefix: the backend address to configure.
  std::string base_url() const;
  FakeOpenAiServer& http() { return http_; }

  // Requires "Authorization: Bearer <token>" on every call (none: no check).
  void require_token(std::optional<std::string> token);

  void on(std::string path, FakeAnswer answer);
  void enqueue(std::string path, FakeAnswer answer);
  // Drops every script and standing answer (the built-in ones stay) and
  // forgets the captured requests and usage keys.
  void reset();

  // Requests whose path (after the prefix) is `path`, in arrival order.
  std::vector<CapturedRequest> requests(std::string_view path) const;
  std::size_t attempts(std::string_view path) const { return requests(path).size(); }
  // The bodies of those requests parsed as JSON (null when not JSON).
  std::vector<json::Value> bodies(std::string_view path) const;

  std::vector<std::string> usage_keys() const;
  std::size_t duplicate_usage_count() const;

 private:
  std::optional<FakeAnswer> answer(const CapturedRequest& request);
  std::string relative_path(std::string_view path) const;

  std::string prefix_;
  mutable std::mutex mutex_;  // guards everything below
  std::optional<std::string> token_;
  std::map<std::string, std::vector<FakeAnswer>, std::less<>> queued_;
  std::map<std::string, FakeAnswer, std::less<>> standing_;
  std::vector<std::string> usage_keys_;
  std::set<std::string, std::less<>> usage_seen_;
  std::size_t duplicates_ = 0;
  FakeOpenAiServer http_;  // last: stops before the members its rule reads
};

}  // namespace lumora::testing
