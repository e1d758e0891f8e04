/*
 * Answers the HTTP requests of a cloud client from scripts set by the test, with built-in answers
 * behind them. The constructor installs a rule in the HTTP fake, which hands captured requests to
 * answer(); that picks the answer and keeps the account of usage keys. Scripts, token and usage
 * account share one mutex, as tests change them while requests arrive. The captured requests
 * themselves stay in the HTTP fake, from where requests() and bodies() filter them by path.
 */
#include "fakes/fake_cloud_server.h"

#include <utility>

namespace lumora::testing {

FakeCloudServer::FakeCloudServer(std::string prefix) : prefix_(std::move(prefix)) {
  http_.on_request([this](const CapturedRequest& request) { return answer(request); });
}

std::string FakeCloudServer::base_url() const { return http_.url(prefix_); }

void FakeCloudServer::require_token(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

void FakeCloudServer::on(std::string path, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  standing_.insert_or_assign(std::move(path), std::move(answer));
}

void FakeCloudServer::enqueue(std::string path, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  queued_[std::move(path)].push_back(std::move(answer));
}

// The required token is kept, so calls after a reset still need it. The lock is released before
// http_ is touched, because answer() takes the same mutex.
void FakeCloudServer::reset() {
  {
    std::lock_guard lock(mutex_);
    queued_.clear();
    standing_.clear();
    usage_keys_.clear();
    usage_seen_.clear();
    duplicates_ = 0;
  }
  http_.reset();
  http_.on_request([this](const CapturedRequest& request) { return answer(request); });
}

// With the prefix "/api", "/api/usage/report" becomes "/usage/report"; a path without the prefix
// comes back whole.
std::string FakeCloudServer::relative_path(std::string_view path) const {
  if (!prefix_.empty() && path.starts_with(prefix_)) path.remove_prefix(prefix_.size());
  return std::string(path);
}

std::vector<CapturedRequest> FakeCloudServer::requests(std::string_view path) const {
  std::vector<CapturedRequest> found;
  for (CapturedRequest& request : http_.requests()) {
    if (relative_path(request.path) == path) found.push_back(std::move(request));
  }
  return found;
}

std::vector<json::Value> FakeCloudServer::bodies(std::string_view path) const {
  std::vector<json::Value> found;
  // A body that is not JSON still takes its place as null, so index i here and in requests(path)
  // is the same request.
  for (const CapturedRequest& request : requests(path)) found.push_back(request.json().value_or(json::Value()));
  return found;
}

std::vector<std::string> FakeCloudServer::usage_keys() const {
  std::lock_guard lock(mutex_);
  return usage_keys_;
}

std::size_t FakeCloudServer::duplicate_usage_count() const {
  std::lock_guard lock(mutex_);
  return duplicates_;
}

std::optional<FakeAnswer> FakeCloudServer::answer(const CapturedRequest& request) {
  const std::string path = relative_path(request.path);
  std::lock_guard lock(mutex_);
  // Checked before any script is looked at, so a refused call neither uses up a queued answer nor
  // counts as a usage report.
  if (token_ && request.header("Authorization") != "Bearer " + *token_) {
    return FakeAnswer::json(401, R"({"message":"invalid access token"})");
  }
  FakeAnswer chosen;
  // A used-up queue stays in the map as an empty vector; the empty check lets the standing answer
  // take over then.
  if (auto queued = queued_.find(path); queued != queued_.end() && !queued->second.empty()) {
    chosen = std::move(queued->second.front());
    queued->second.erase(queued->second.begin());
  } else if (auto standing = standing_.find(path); standing != standing_.end()) {
    chosen = standing->second;
  } else if (path == "/client/report-error" || path == "/usage/report" || path == "/client/knowledge") {
    chosen = FakeAnswer::json(200, "{}");
  } else if (path == "/client/knowledge/load") {
    chosen = FakeAnswer::json(200, R"({"data":{"payload":{}}})");
  } else if (path == "/client/image-service") {
    chosen = FakeAnswer::json(200, R"({"provided":false})");
  } else {
    chosen = FakeAnswer::json(404, R"({"message":"no such cloud path"})");
  }
  // Only a report whose success is sent counts. If key "k1" is answered 500, then 200, then 200
  // again, it is listed once and the duplicate count is 1, not 2.
  if (path == "/usage/report" && !chosen.drop && chosen.status >= 200 && chosen.status <= 299) {
    auto body = request.json();
    const json::Value* key = body ? body->find("idempotencyKey") : nullptr;
    if (key != nullptr && key->is_string()) {
      if (usage_seen_.insert(key->as_string()).second) {
        usage_keys_.push_back(key->as_string());
      } else {
        ++duplicates_;
      }
    }
  }
  return chosen;
}

}  // namespace lumora::testing
