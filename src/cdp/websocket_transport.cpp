/*
 * Parses and checks loopback WebSocket addresses, opens the connection and carries text messages
 * over it with Boost.Beast. Opening runs the io_context on the caller's thread until connect and
 * handshake are done; start() then queues the first read and hands the same context to a thread of
 * its own. From there send() and close() post their work to that thread, which owns the socket and
 * the outgoing queue. The pending read is what notices the end of the link, and its handler
 * reports it through finish().
 */
#include "cdp/websocket_transport.h"

#include <pthread.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "net/web_address.h"

namespace lumora::cdp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Chromium answers big pages (DOM snapshots, screenshots) in one message.
constexpr std::uint64_t kMaxMessageBytes = 512u << 20;

class WebSocketTransport final : public Transport {
 public:
  // Nothing is opened here: connect() must succeed before start() is called.
  WebSocketTransport() : ws_(io_) {}

  // The queued handlers hold a bare pointer to this object, so the thread is joined before the
  // members go.
  ~WebSocketTransport() override { close(); }

  // Connects within connect_timeout, then runs the handshake within
  // handshake_timeout; on failure `connected` tells which step failed.
  Status connect(const tcp::endpoint& endpoint, const std::string& host_header, const std::string& target,
                 std::chrono::milliseconds connect_timeout, std::chrono::milliseconds handshake_timeout,
                 bool& connected) {
    // Stays an error until a handler stores an outcome, so success needs the handshake to have
    // completed.
    beast::error_code result = asio::error::would_block;
    auto& stream = beast::get_lowest_layer(ws_);
    connected = false;
    stream.expires_after(connect_timeout);
    // Both handlers capture locals by reference; that holds because run() below returns only after
    // they have finished.
    stream.async_connect(endpoint, [&](beast::error_code ec) {
      if (ec) {
        result = ec;
        return;
      }
      connected = true;
      // Large requests go out in several frames; without this each waits
      // for the peer's delayed acknowledgement of the previous one.
      beast::error_code ignored;
      stream.socket().set_option(tcp::no_delay(true), ignored);
      // Sets a new deadline, so time spent connecting does not count against the handshake.
      stream.expires_after(handshake_timeout);
      ws_.async_handshake(host_header, target, [&](beast::error_code handshake_ec) { result = handshake_ec; });
    });
    io_.run();
    // A context that ran out of work stays stopped; without restart() the run() in start() would
    // return at once.
    io_.restart();
    if (result) return fail(result.message());
    // The handshake's deadline would otherwise still apply to later reads and end a quiet link.
    stream.expires_never();
    websocket::stream_base::timeout none{};
    none.handshake_timeout = websocket::stream_base::none();
    none.idle_timeout = websocket::stream_base::none();
    none.keep_alive_pings = false;
    ws_.set_option(none);
    // A longer message fails the read, which ends the link through finish().
    ws_.read_message_max(kMaxMessageBytes);
    ws_.text(true);
    return {};
  }

  void start(MessageHandler on_message, CloseHandler on_closed) override {
    on_message_ = std::move(on_message);
    on_closed_ = std::move(on_closed);
    // The guard, the handlers and the first read are all in place before the thread exists, so
    // none of them needs a lock.
    work_.emplace(io_.get_executor());
    read_next();
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "cdp-websocket");
      io_.run();
    });
  }

  Status send(std::string message) override {
    // Gives an early refusal only. The link can end before the posted work runs, hence the second
    // check there; success means queued, not written.
    if (closed_.load()) return fail("the DevTools WebSocket is closed");
    asio::post(io_, [this, message = std::move(message)]() mutable {
      if (closed_.load()) return;
      outgoing_.push_back(std::move(message));
      // A size of one means no write is under way. Beast allows one at a time, so with A, B and C
      // queued, A starts here and its completion starts B, then C.
      if (outgoing_.size() == 1) write_next();
    });
    return {};
  }

  void close() override {
    std::call_once(close_once_, [this] {
      // Posted because the socket is not to be touched from two threads at once. Shutting it down
      // completes the pending read, whose handler runs finish().
      asio::post(io_, [this] {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
        work_.reset();
      });
    });
    // The first test covers a transport never started or already joined; the second avoids a
    // thread waiting for itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  void read_next() {
    ws_.async_read(incoming_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        // These two codes come from closing the socket on our side; other errors carry their own
        // text in the reason.
        finish(ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor
                   ? std::string("the DevTools WebSocket was closed")
                   : "the DevTools WebSocket ended: " + ec.message());
        return;
      }
      std::string message = beast::buffers_to_string(incoming_.data());
      // Reads append to the buffer, so what was delivered must be removed or it would precede the
      // next message.
      incoming_.consume(incoming_.size());
      // Binary messages are dropped. The next read starts after the handler returns, which keeps
      // the order but lets a slow handler hold up writes too.
      if (ws_.got_text()) on_message_(std::move(message));
      read_next();
    });
  }

  void write_next() {
    // The buffer refers to the string in the queue without copying it; push_back on a deque leaves
    // existing elements in place, so later sends do not disturb it.
    ws_.async_write(asio::buffer(outgoing_.front()), [this](beast::error_code ec, std::size_t) {
      if (ec) {
        outgoing_.clear();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;  // the pending read reports the end
      }
      outgoing_.pop_front();
      if (!outgoing_.empty()) write_next();
    });
  }

  void finish(std::string reason) {
    // The exchange lets one call through, and the flag is set before the handler runs, so a send()
    // made from it is refused.
    if (closed_.exchange(true)) return;
    outgoing_.clear();
    work_.reset();
    if (on_closed_) on_closed_(std::move(reason));
  }

  // Declared before the guard and the stream, which use it, so that it is destroyed after them.
  asio::io_context io_;
  // Keeps run() going while idle once started; reset only on the
  // transport's thread.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer incoming_;
  std::deque<std::string> outgoing_;  // touched only on the transport's thread
  std::atomic<bool> closed_{false};
  std::once_flag close_once_;
  MessageHandler on_message_;
  CloseHandler on_closed_;
  std::thread thread_;
};

}  // namespace

Result<WebSocketAddress> parse_websocket_address(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (!url.starts_with(kScheme)) return fail("not a ws:// address: " + std::string(url));
  std::string_view rest = url.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  WebSocketAddress address;
  address.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view host;
  std::string_view host_as_written;  // IPv6 in brackets
  std::string_view port_text;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    // When the bracket is the last character the substr is empty, not out of range, and so differs
    // from ":".
    if (close == std::string_view::npos || authority.substr(close + 1, 1) != ":")
      return fail("the address has no port: " + std::string(url));
    host = authority.substr(1, close - 1);
    host_as_written = authority.substr(0, close + 1);
    port_text = authority.substr(close + 2);
  } else {
    std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return fail("the address has no port: " + std::string(url));
    host = authority.substr(0, colon);
    host_as_written = host;
    port_text = authority.substr(colon + 1);
  }
  unsigned port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end test refuses trailing text such as "9222x"; empty text is a from_chars error, and
  // 70000 parses but fails the range test.
  if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
    return fail("the address has an invalid port: " + std::string(url));
  if (!net::is_loopback_host(host_as_written)) return fail("not a loopback address: " + std::string(url));
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(port);
  return address;
}

std::expected<std::unique_ptr<Transport>, WebSocketOpenError> open_websocket(
    const WebSocketAddress& address, std::chrono::milliseconds connect_timeout,
    std::chrono::milliseconds handshake_timeout) {
  // The parser stores IPv6 without brackets, so they are put back for the check, which is repeated
  // because a caller can fill in the address itself.
  std::string host_as_written = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  if (!net::is_loopback_host(host_as_written))
    return std::unexpected(WebSocketOpenError{false, "not a loopback address: " + address.host});
  // "localhost" is taken as 127.0.0.1 rather than resolved, so no name
  // service can point the connection elsewhere.
  std::string ip = address.host == "localhost" ? "127.0.0.1" : address.host;
  tcp::endpoint endpoint(asio::ip::make_address(ip), address.port);
  std::string host_header = endpoint.address().is_v6() ? "[" + ip + "]:" + std::to_string(address.port)
                                                       : ip + ":" + std::to_string(address.port);
  auto transport = std::make_unique<WebSocketTransport>();
  bool connected = false;
  if (auto opened = transport->connect(endpoint, host_header, address.target, connect_timeout, handshake_timeout,
                                       connected);
      !opened)
    return std::unexpected(WebSocketOpenError{connected, opened.error()});
  return std::unique_ptr<Transport>(std::move(transport));
}

Result<std::unique_ptr<Transport>> connect_websocket(std::string_view url, std::chrono::milliseconds timeout) {
  auto address = LUMORA_TRY(parse_websocket_address(url));
  auto transport = open_websocket(address, timeout, timeout);
  // Drops the connected flag; a caller that must tell the failed step apart uses open_websocket().
  if (!transport) return fail("cannot open the DevTools WebSocket " + std::string(url) + ": " + transport.error().message);
  return std::move(*transport);
}

}  // namespace lumora::cdp
