#include "platform/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "common/hashing.h"
#include "common/system_error.h"

namespace lumora::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShowMessage = "show\n";
constexpr std::string_view kShownReply = "ok\n";
constexpr std::size_t kNameDigits = 16;
constexpr int kListenBacklog = 16;
// A later start waits this long for the first program's answer.
constexpr auto kAnswerWait = std::chrono::seconds(2);
// The first program gives one caller this long to say what it wants.
constexpr auto kMessageWait = std::chrono::seconds(1);
// The name can be held by a program that is just starting (bound, not yet
// listening) or just ending; trying again settles it.
constexpr int kClaimAttempts = 40;
constexpr auto kClaimRetryPause = std::chrono::milliseconds(25);

struct AbstractAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

AbstractAddress abstract_address(const std::string& name) {
  AbstractAddress result;
  result.address.sun_family = AF_UNIX;
  // A leading NUL puts the name in the abstract namespace.
  result.address.sun_path[0] = '\0';
  std::memcpy(result.address.sun_path + 1, name.data(), name.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return result;
}

const sockaddr* as_sockaddr(const AbstractAddress& address) {
  return reinterpret_cast<const sockaddr*>(&address.address);
}

void set_timeouts(int fd, std::chrono::seconds wait) {
  timeval time{};
  time.tv_sec = static_cast<time_t>(wait.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof time);
}

// The user at the other end of a connected socket, or nothing when the
// system does not say.
std::optional<uid_t> peer_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Reads up to one line of at most `limit` bytes; stops at the end of the
// stream, the time-out or an error.
std::string receive_line(int fd, std::size_t limit) {
  std::string line;
  char c = 0;
  while (line.size() < limit) {
    const ssize_t got = ::recv(fd, &c, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

enum class Contact { kTold, kNobody, kOtherUser };

// Connects to the name's holder and asks it to show itself.
Result<Contact> contact_holder(const AbstractAddress& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string(kSingleInstanceUnavailable) + ": " + errno_text(errno));
  int connected = 0;
  do {
    connected = ::connect(fd, as_sockaddr(address), address.length);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    const int error = errno;
    ::close(fd);
    // Refused: bound but not listening yet, or gone; full: busy. Try again.
    if (error == ECONNREFUSED || error == ENOENT || error == EAGAIN) return Contact::kNobody;
    return fail(std::string(kSingleInstanceUnavailable) + ": " + errno_text(error));
  }
  const auto holder = peer_user(fd);
  if (!holder || *holder != ::geteuid()) {
    ::close(fd);
    return Contact::kOtherUser;
  }
  set_timeouts(fd, kAnswerWait);
  send_all(fd, kShowMessage);
  // The answer only tells that the first program acted; without it (a busy
  // or hung first program) this start is still the second.
  receive_line(fd, kShownReply.size());
  ::close(fd);
  return Contact::kTold;
}

}  // namespace

struct SingleInstanceAccess {
  static std::unique_ptr<SingleInstanceListener> make(std::string name, int listen_fd, int stop_fd,
                                                      std::function<void()> on_show) {
    return std::unique_ptr<SingleInstanceListener>(
        new SingleInstanceListener(std::move(name), listen_fd, stop_fd, std::move(on_show)));
  }
};

std::string single_instance_name(const fs::path& data_dir) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(data_dir, error);
  if (error) resolved = data_dir.lexically_normal();
  return "lumora-" + sha256_hex(resolved.string()).substr(0, kNameDigits);
}

SingleInstanceListener::SingleInstanceListener(std::string name, int listen_fd, int stop_fd,
                                               std::function<void()> on_show)
    : name_(std::move(name)), listen_fd_(listen_fd), stop_fd_(stop_fd), on_show_(std::move(on_show)) {
  thread_ = std::thread([this] { run(); });
}

SingleInstanceListener::~SingleInstanceListener() { stop(); }

void SingleInstanceListener::stop() {
  if (stopped_.exchange(true)) return;
  const std::uint64_t one = 1;
  while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

void SingleInstanceListener::run() {
  for (;;) {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & POLLIN) == 0) {
      if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      continue;
    }
    const int caller = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller < 0) {
      // Out of descriptors or memory: let it pass rather than spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    const auto user = peer_user(caller);
    if (user && *user == ::geteuid()) {
      set_timeouts(caller, kMessageWait);
      if (receive_line(caller, kShowMessage.size()) == kShowMessage) {
        try {
          if (on_show_) on_show_();
        } catch (...) {
          // The callback belongs to the program; its failure must not end
          // the channel.
        }
        send_all(caller, kShownReply);
      }
    }
    ::close(caller);
  }
}

Result<SingleInstanceClaim> claim_single_instance(const fs::path& data_dir, std::function<void()> on_show) {
  std::string name = single_instance_name(data_dir);
  const AbstractAddress address = abstract_address(name);
  auto unavailable = [](int error) { return fail(std::string(kSingleInstanceUnavailable) + ": " + errno_text(error)); };

  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return unavailable(errno);
    if (::bind(fd, as_sockaddr(address), address.length) == 0) {
      if (::listen(fd, kListenBacklog) != 0) {
        const int error = errno;
        ::close(fd);
        return unavailable(error);
      }
      const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
      if (stop_fd < 0) {
        const int error = errno;
        ::close(fd);
        return unavailable(error);
      }
      SingleInstanceClaim claim;
      claim.role = InstanceRole::kFirst;
      claim.listener = SingleInstanceAccess::make(std::move(name), fd, stop_fd, std::move(on_show));
      return claim;
    }
    const int error = errno;
    ::close(fd);
    if (error != EADDRINUSE) return unavailable(error);

    const Contact contact = LUMORA_TRY(contact_holder(address));
    if (contact == Contact::kTold) return SingleInstanceClaim{InstanceRole::kSecond, nullptr};
    if (contact == Contact::kOtherUser) return fail(std::string(kSingleInstanceHeldByOtherUser));
    std::this_thread::sleep_for(kClaimRetryPause);
  }
  return unavailable(EADDRINUSE);
}

}  // namespace lumora::platform
