/*
 * Serves scripted HTTP answers on a loopback port through one acceptor thread and a fixed pool of
 * workers. The acceptor queues connections in pending_; a worker takes one, lists it in serving_
 * and loops over its requests: read, capture, choose an answer, wait out its delay, write.
 * Scripts, captures, counters and both socket lists share mutex_, which is not held while a
 * general rule, a socket read or an answer's write runs. Stopping sets stopping_, shuts down the
 * sockets in service and wakes the acceptor through a pipe before joining the threads.
 */
#include "fakes/fake_openai_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/json/json.h"
#include "common/text.h"
#include "fakes/fake_http_wire.h"

namespace lumora::testing {

namespace {

// A worker stays with one connection until that connection ends, so this bounds the connections
// served at once, not the requests. With 24 kept open, a 25th is accepted but waits in pending_
// until a worker comes free.
constexpr int kWorkers = 24;

// An empty suffix matches every path. The comparison is by characters, not by path segments, so
// "completions" matches "/v1/chat/completions" too.
bool path_matches(std::string_view path, std::string_view suffix) { return path.ends_with(suffix); }

}  // namespace

// ---------------------------------------------------------------------------
// Captured requests

std::optional<std::string> CapturedRequest::header(std::string_view name) const {
  // Both sides are lowered for the comparison while the stored names keep the spelling the client
  // sent. With a repeated header the earliest one is returned.
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::optional<json::Value> CapturedRequest::json() const {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The pointer leads into this request's own parts, so it is valid only as long as the request
// lives and parts is not changed. Calling this on a temporary such as last_request() leaves it
// dangling after the statement.
const CapturedPart* CapturedRequest::part(std::string_view name) const {
  for (const auto& candidate : parts) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Answers

FakeAnswer FakeAnswer::json(int status, std::string body) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

FakeAnswer FakeAnswer::text(int status, std::string body, std::string content_type) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = std::move(content_type);
  return answer;
}

FakeAnswer FakeAnswer::dropped() {
  FakeAnswer answer;
  answer.drop = true;
  return answer;
}

// Clears the default application/json because this answer has no body to describe.
FakeAnswer FakeAnswer::redirect(int status, std::string location) {
  FakeAnswer answer;
  answer.status = status;
  answer.content_type.clear();
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

// A count of 0 still counts as given, since the optionals are tested for presence and not for
// their value.
FakeAnswer FakeAnswer::chat(std::string_view content, std::optional<std::int64_t> prompt_tokens,
                            std::optional<std::int64_t> completion_tokens, std::string_view model) {
  json::Value message = json::Value::object({{"content", content}, {"role", "assistant"}});
  json::Value choice = json::Value::object({{"finish_reason", "stop"}, {"index", 0}, {"message", message}});
  json::Value body = json::Value::object({{"choices", json::Value::array({choice})}, {"model", model}});
  if (prompt_tokens || completion_tokens) {
    json::Value usage = json::Value::object();
    if (prompt_tokens) usage["prompt_tokens"] = *prompt_tokens;
    if (completion_tokens) usage["completion_tokens"] = *completion_tokens;
    // The total needs both counts: 12 and 5 give 17, while a prompt count alone gives a usage
    // object without total_tokens.
    if (prompt_tokens && completion_tokens) usage["total_tokens"] = *prompt_tokens + *completion_tokens;
    body["usage"] = usage;
  }
  // The unqualified json is the static builder of this class, whereas json:: in front of a name is
  // the namespace.
  return json(200, json::to_text(body));
}

FakeAnswer FakeAnswer::error(int status, std::string_view message) {
  json::Value body = json::Value::object({{"error", json::Value::object({{"message", message}})}});
  return json(status, json::to_text(body));
}

// This and the next three builders work on a copy, so one base answer can be scripted in several
// variants. The framing builders overwrite each other's framing, so the last one in a chain
// decides it.
FakeAnswer FakeAnswer::delayed(std::chrono::milliseconds wait) const {
  FakeAnswer copy = *this;
  copy.delay = wait;
  return copy;
}

FakeAnswer FakeAnswer::chunked() const {
  FakeAnswer copy = *this;
  copy.framing = Framing::kChunked;
  return copy;
}

FakeAnswer FakeAnswer::close_delimited() const {
  FakeAnswer copy = *this;
  copy.framing = Framing::kClose;
  return copy;
}

FakeAnswer FakeAnswer::declaring(std::uint64_t length) const {
  FakeAnswer copy = *this;
  // Set back explicitly, because an earlier chunked() or close_delimited() in the chain would have
  // left another framing.
  copy.framing = Framing::kContentLength;
  copy.declared_length = length;
  return copy;
}

// ---------------------------------------------------------------------------
// The server

struct FakeOpenAiServer::Rules {
  struct Routed {
    std::string method;
    std::string suffix;
    FakeAnswer answer;
  };
  struct BodyRule {
    std::string suffix;
    std::string text;
    FakeAnswer answer;
  };
  std::vector<std::function<std::optional<FakeAnswer>(const CapturedRequest&)>> general;
  std::deque<Routed> queued;
  std::vector<BodyRule> by_body;
  std::vector<Routed> standing;
};

FakeOpenAiServer::FakeOpenAiServer(std::uint16_t port) : rules_(std::make_unique<Rules>()) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("fake server: socket failed");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 256) != 0) {
    // The text is taken before the socket is closed, since close may overwrite errno.
    std::string reason = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("fake server: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason);
  }
  // Reads the bound address back, because with port 0 the system picks the port during bind and
  // port_ must hold the real one.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    ::close(listener_);
    throw std::runtime_error("fake server: pipe failed");
  }
  // Threads start last, when the listener, port and pipe are ready. The throws above therefore
  // happen while no thread exists that would have to be joined.
  for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { work_loop(); });
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeOpenAiServer::~FakeOpenAiServer() {
  {
    // The flag is set under the lock so that a worker cannot test its wait condition, miss the
    // change and then sleep through the notification. Workers also list their socket under this
    // lock, so each connection in service is either shut down here or was never taken.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Unblocks the workers that wait for a request or write an answer.
    for (int socket : serving_) ::shutdown(socket, SHUT_RDWR);
  }
  changed_.notify_all();
  char byte = 0;
  // The acceptor sits in poll without a time-out and does not watch changed_, so a readable pipe
  // is what ends its wait. The byte's value has no meaning.
  [[maybe_unused]] auto written = ::write(wake_pipe_[1], &byte, 1);
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  // These connections were accepted but no worker took them. No lock is needed, as every thread
  // has been joined.
  for (int socket : pending_) ::close(socket);
  ::close(listener_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string FakeOpenAiServer::base_url(std::string_view prefix) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(prefix);
}

std::string FakeOpenAiServer::url(std::string_view path) const { return base_url(path); }

void FakeOpenAiServer::on(std::string method, std::string path_suffix, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  auto& standing = rules_->standing;
  // Only an exact pair of method and suffix is replaced; "/completions" and "/chat/completions"
  // stand side by side. The lambda refers to the parameters, so they may be moved only after this
  // call.
  std::erase_if(standing, [&](const Rules::Routed& rule) {
    return rule.method == method && rule.suffix == path_suffix;
  });
  standing.push_back({std::move(method), std::move(path_suffix), std::move(answer)});
}

void FakeOpenAiServer::enqueue(std::string method, std::string path_suffix, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  rules_->queued.push_back({std::move(method), std::move(path_suffix), std::move(answer)});
}

void FakeOpenAiServer::on_body(std::string path_suffix, std::string body_text, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  rules_->by_body.push_back({std::move(path_suffix), std::move(body_text), std::move(answer)});
}

void FakeOpenAiServer::on_request(std::function<std::optional<FakeAnswer>(const CapturedRequest&)> rule) {
  std::lock_guard lock(mutex_);
  rules_->general.push_back(std::move(rule));
}

// Returns a copy made under the lock, so requests that arrive later do not change what the caller
// holds.
std::vector<CapturedRequest> FakeOpenAiServer::requests() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

std::size_t FakeOpenAiServer::request_count() const {
  std::lock_guard lock(mutex_);
  return captured_.size();
}

CapturedRequest FakeOpenAiServer::last_request() const {
  std::lock_guard lock(mutex_);
  if (captured_.empty()) throw std::runtime_error("fake server: no request arrived");
  return captured_.back();
}

void FakeOpenAiServer::reset() {
  std::lock_guard lock(mutex_);
  captured_.clear();
  *rules_ = Rules{};
  // Starts from the requests still held, not from 0: they will be counted down when they settle,
  // and in_flight_ itself must stay untouched for that.
  most_in_flight_ = in_flight_;
}

std::size_t FakeOpenAiServer::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

std::size_t FakeOpenAiServer::most_in_flight() const {
  std::lock_guard lock(mutex_);
  return most_in_flight_;
}

void FakeOpenAiServer::reset_most_in_flight() {
  std::lock_guard lock(mutex_);
  most_in_flight_ = in_flight_;
}

FakeAnswer FakeOpenAiServer::choose(const CapturedRequest& request) {
  std::unique_lock lock(mutex_);
  // General rules run without the lock, so they may look at the server.
  auto general = rules_->general;
  lock.unlock();
  for (const auto& rule : general) {
    if (auto answer = rule(request)) return std::move(*answer);
  }
  lock.lock();
  auto& queued = rules_->queued;
  for (auto it = queued.begin(); it != queued.end(); ++it) {
    if (it->method == request.method && path_matches(request.path, it->suffix)) {
      // Moved out and erased under one lock, so two workers with matching requests cannot both use
      // the same one-shot answer. Entries for other paths keep their place in the queue.
      FakeAnswer answer = std::move(it->answer);
      queued.erase(it);
      return answer;
    }
  }
  for (const auto& rule : rules_->by_body) {
    if (path_matches(request.path, rule.suffix) && request.body.find(rule.text) != std::string::npos) {
      return rule.answer;
    }
  }
  // The standing answer with the longest matching path wins.
  const Rules::Routed* best = nullptr;
  // For "/v1/chat/completions", "/chat/completions" beats "/completions", and both beat "". Ties
  // cannot occur: two matching suffixes of equal length are the same text, and on keeps one entry
  // for each method and suffix.
  for (const auto& rule : rules_->standing) {
    if (rule.method == request.method && path_matches(request.path, rule.suffix) &&
        (best == nullptr || rule.suffix.size() > best->suffix.size())) {
      best = &rule;
    }
  }
  if (best != nullptr) return best->answer;
  return FakeAnswer::error(404, "no scripted answer for " + request.method + " " + request.path);
}

bool FakeOpenAiServer::wait_unless_stopping(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so the result is true after the full wait and false as
  // soon as stopping_ is set. Other notifications of changed_ do not cut the wait short.
  return !changed_.wait_for(lock, wait, [this] { return stopping_; });
}

void FakeOpenAiServer::accept_loop() {
  while (true) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the listener, so a stop wins over a connection that arrives at the same
    // moment.
    if (watched[1].revents != 0) return;
    int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    {
      std::lock_guard lock(mutex_);
      // A connection accepted while the destructor begins is closed here and is not queued.
      if (stopping_) {
        ::close(socket);
        return;
      }
      pending_.push_back(socket);
    }
    changed_.notify_one();
  }
}

void FakeOpenAiServer::work_loop() {
  while (true) {
    int socket;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // Stopping takes precedence over queued connections; the destructor closes those left over.
      if (stopping_) return;
      socket = pending_.front();
      pending_.pop_front();
      serving_.push_back(socket);
    }
    serve(socket);
    {
      std::lock_guard lock(mutex_);
      // Taken off the list before the descriptor is closed. In the other order the system could
      // reuse the number, and the destructor would shut down an unrelated socket.
      std::erase(serving_, socket);
    }
    ::close(socket);
  }
}

void FakeOpenAiServer::serve(int socket) {
  // Lives as long as the connection, so read_request gets the same buffer for each request in
  // turn.
  std::string buffer;
  while (true) {
    auto request = wire::read_request(socket, buffer);
    if (!request) return;
    {
      // Captured and counted before an answer is chosen, so a general rule that calls requests()
      // or in_flight() sees the current request included.
      std::lock_guard lock(mutex_);
      captured_.push_back(*request);
      most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
    }
    // The request stops counting as its answer starts out (before the
    // client can read it and send the next one), or once it is dropped or
    // abandoned, whichever way this pass ends.
    struct Answered {
      FakeOpenAiServer& server;
      bool counted = true;
      void settle() {
        if (!counted) return;
        counted = false;
        std::lock_guard lock(server.mutex_);
        --server.in_flight_;
      }
      ~Answered() { settle(); }
    } answered{*this};
    FakeAnswer answer = choose(*request);
    if (answer.drop) return;
    if (answer.delay.count() > 0 && !wait_unless_stopping(answer.delay)) return;
    answered.settle();
    // Returning makes work_loop close the socket; otherwise the loop reads the next request from
    // the same connection.
    if (!wire::write_answer(socket, answer) || wire::closes_after(*request, answer)) return;
  }
}

}  // namespace lumora::testing
