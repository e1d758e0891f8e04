// The single-instance channel: one running program per data folder. The
// first program to start for a data folder listens; a later start for the
// same folder tells it to show itself and then learns it is the second, so
// it can end at once without setting anything up.
//
// The channel is an abstract Unix socket (no file, gone when the listener
// closes, so a crash leaves nothing stale) named "lumora-" followed by the
// first 16 hexadecimal digits of the SHA-256 of the data folder's path: two
// data folders never meet. The later start sends "show\n" and waits up to
// 2 s for "ok\n". Both sides check who is at the other end (SO_PEERCRED):
// the listener ignores any connection from another user, and a start that
// finds the name held by another user fails instead of giving way to it.
//
// Thread-safety: claim_single_instance may be called from any thread. The
// callback runs on the listener's own thread, one call at a time. A
// SingleInstanceListener is stopped (stop() or its destructor) from one
// thread, never from inside its callback.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.h"

namespace lumora::platform {

inline constexpr std::string_view kSingleInstanceUnavailable = "无法建立单实例通道";
inline constexpr std::string_view kSingleInstanceHeldByOtherUser = "单实例通道被其他用户占用";

// "lumora-" and the first 16 hex digits of the SHA-256 of the data folder's
// path (symbolic links in it resolved where they exist).
std::string single_instance_name(const std::filesystem::path& data_dir);

// The first program's side: a thread that accepts later starts and runs the
// callback for each "show" from the same user.
class SingleInstanceListener {
 public:
  ~SingleInstanceListener();
  SingleInstanceListener(const SingleInstanceListener&) = delete;
  SingleInstanceListener& operator=(const SingleInstanceListener&) = delete;

  // Stops accepting, waits for the thread and gives the name back; a later
  // claim for the folder is then first again. Calling it twice is harmless.
  void stop();

  const std::string& name() const { return name_; }

 private:
  friend struct SingleInstanceAccess;
  SingleInstanceListener(std::string name, int listen_fd, int stop_fd, std::function<void()> on_show);
  void run();

  std::string name_;
  int listen_fd_;
  int stop_fd_;
  std::function<void()> on_show_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

enum class InstanceRole { kFirst, kSecond };

struct SingleInstanceClaim {
  InstanceRole role = InstanceRole::kFirst;
  // Held by the first program for as long as it runs; empty for the second.
  std::unique_ptr<SingleInstanceListener> listener;
};

// Claims the channel of `data_dir`. First: starts listening, and
// `on_show` runs for every later start of the same user. Second: the first
// program has been told to show itself (or holds the name but did not
// answer in time). Fails with kSingleInstanceUnavailable + ": " + cause
// when no socket can be made, or kSingleInstanceHeldByOtherUser when
// another user holds the name.
Result<SingleInstanceClaim> claim_single_instance(const std::filesystem::path& data_dir,
                                                  std::function<void()> on_show);

}  // namespace lumora::platform
