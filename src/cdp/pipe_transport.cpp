/*
 * Carries DevTools messages over a pair of pipe descriptors, each message ended by a zero byte.
 * Senders write on their own threads under a mutex, while one reader thread splits the incoming
 * bytes and calls the message handler. An eventfd wakes the reader out of its endless poll when
 * the transport is closed or a write has failed. The reader alone reports the end of the link,
 * after its last message.
 */
#include "cdp/pipe_transport.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "common/system_error.h"

namespace lumora::cdp {
namespace {

// Writes all of `parts`, retrying partial writes. SIGPIPE is blocked for this
// thread while writing and a pending one is consumed afterwards, so a dead
// reader is reported as EPIPE without touching the process's signal setup.
int write_all(int fd, iovec* parts, int count) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  int error = 0;
  while (count > 0) {
    ssize_t written = ::writev(fd, parts, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    auto left = static_cast<std::size_t>(written);
    // Steps over the parts written in full and shortens the one cut off. With 5 message bytes and
    // the terminator, a write of 5 uses up the first part, and the next round sends only the
    // terminator.
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  // Only when the caller had SIGPIPE unblocked: if it was blocked before, a pending one may be the
  // caller's own and is left. It must be consumed before the mask is restored, or it would be
  // delivered then.
  if (error == EPIPE && !sigismember(&previous, SIGPIPE)) {
    timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

class PipeTransport final : public Transport {
 public:
  PipeTransport(int read_fd, int write_fd)
      : read_fd_(read_fd), write_fd_(write_fd), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~PipeTransport() override {
    // Joins the reader first, so the descriptors it polls are not closed under it.
    close();
    if (read_fd_ >= 0) ::close(read_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    std::lock_guard lock(write_mutex_);
    if (write_fd_ >= 0) ::close(write_fd_);
  }

  void start(MessageHandler on_message, CloseHandler on_closed) override {
    on_message_ = std::move(on_message);
    on_closed_ = std::move(on_closed);
    reader_ = std::thread([this] { read_loop(); });
  }

  Status send(std::string message) override {
    // Held for the whole message, so messages from several threads cannot mix their bytes.
    std::lock_guard lock(write_mutex_);
    if (write_fd_ < 0 || closed_.load()) return fail("the DevTools pipe is closed");
    char terminator = '\0';
    iovec parts[2] = {{message.data(), message.size()}, {&terminator, 1}};
    if (int error = write_all(write_fd_, parts, 2); error != 0) {
      // The browser side is gone or broken; stop writing and let the reader
      // report the end of the link.
      ::close(write_fd_);
      write_fd_ = -1;
      wake_reader();
      return fail("cannot write to the DevTools pipe: " + errno_text(error));
    }
    return {};
  }

  void close() override {
    bool expected = false;
    // The flag is set before the wake-up, so the reader sees it when it wakes; repeated calls skip
    // the second wake-up.
    if (closing_.compare_exchange_strong(expected, true)) wake_reader();
    // The reader may get here through one of its handlers, and it must not join itself.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  }

 private:
  void wake_reader() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake_fd_, &one, sizeof one);
  }

  void read_loop() {
    pthread_setname_np(pthread_self(), "cdp-pipe");
    std::string reason = read_messages();
    // Set before the handler runs, so a send attempted from then on is refused.
    closed_.store(true);
    if (on_closed_) on_closed_(std::move(reason));
  }

  std::string read_messages() {
    std::string pending;
    std::string chunk(64 * 1024, '\0');
    while (true) {
      pollfd fds[2] = {{read_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return "cannot wait on the DevTools pipe: " + errno_text(errno);
      }
      // Looked at before the data, so a close wins over unread messages. The eventfd is never
      // drained, because either reason for waking ends the loop.
      if (fds[1].revents != 0) {
        if (closing_.load()) return "the DevTools pipe was closed";
        std::lock_guard lock(write_mutex_);
        if (write_fd_ < 0) return "cannot write to the DevTools pipe";
      }
      // Any event leads to the read, not just POLLIN: a hang-up is then seen as the end of file or
      // an error.
      if (fds[0].revents == 0) continue;
      ssize_t got = ::read(read_fd_, chunk.data(), chunk.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return "cannot read the DevTools pipe: " + errno_text(errno);
      }
      if (got == 0) return "the browser closed the DevTools pipe";
      std::size_t start = pending.size();
      pending.append(chunk.data(), static_cast<std::size_t>(got));
      std::size_t begin = 0;
      // The search starts at the new bytes, since the kept ones hold no terminator. With "ab" kept
      // and "c", zero, "de", zero, "f" read, it delivers "abc" and "de" and keeps "f".
      for (std::size_t end = pending.find('\0', start); end != std::string::npos;
           end = pending.find('\0', begin)) {
        on_message_(pending.substr(begin, end - begin));
        begin = end + 1;
      }
      pending.erase(0, begin);
      // Applies to the unfinished rest after complete messages are removed, which bounds what a
      // missing terminator can pile up.
      if (pending.size() > kMaxPipeMessageBytes) return "a DevTools message exceeded the size limit";
    }
  }

  int read_fd_;
  int write_fd_;  // guarded by write_mutex_
  int wake_fd_;
  std::mutex write_mutex_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> closed_{false};
  MessageHandler on_message_;
  CloseHandler on_closed_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<Transport> make_pipe_transport(int read_fd, int write_fd) {
  return std::make_unique<PipeTransport>(read_fd, write_fd);
}

}  // namespace lumora::cdp
