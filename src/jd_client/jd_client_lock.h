// One lock per JD client endpoint, held by every flow that drives the
// client's pages from a session click to what it reads or confirms after
// it: the watch's session activation and read, and every reply send (the
// watch's and the seller's manual one). Without it one flow could switch
// the open session between another's typing and its click.
//
// Within this process the lock is handed over in the order it was asked
// for, so a flow that sends again and again never starves another; across
// processes (the program and another process on the same data folder) an
// advisory file lock (platform/file_lock.h) in the endpoint's lock folder
// holds as well. Lock holders never take it again while holding it.
//
// Thread-safety: any thread may ask; a lock object belongs to the thread
// that took it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "jd_client/jd_devtools_endpoint.h"
#include "platform/file_lock.h"

namespace lumora::jd_client {

inline constexpr std::string_view kJdClientBusyText =
    "京东客户端正忙：后台正在处理京东会话，本次回复未发送，请稍后再发送";

// How long a flow waits for the client's pages while another drives them;
// well under the front end's own limit for a command.
inline constexpr std::chrono::milliseconds kJdClientLockWait{15'000};

class JdClientPageLock {
 public:
  JdClientPageLock(JdClientPageLock&& other) noexcept;
  JdClientPageLock& operator=(JdClientPageLock&&) = delete;
  JdClientPageLock(const JdClientPageLock&) = delete;
  JdClientPageLock& operator=(const JdClientPageLock&) = delete;
  ~JdClientPageLock();

 private:
  friend Result<std::optional<JdClientPageLock>> lock_jd_client_pages(const JdDevToolsEndpoint&,
                                                                      std::chrono::milliseconds);
  JdClientPageLock(std::filesystem::path key, platform::FileLock file_lock)
      : key_(std::move(key)), file_lock_(std::move(file_lock)) {}

  std::filesystem::path key_;  // empty once moved from
  platform::FileLock file_lock_;
};

// Takes the endpoint's page lock, waiting at most `wait`; none when the
// endpoint has no lock folder. Fails with kJdClientBusyText when other
// flows kept it, or with the file lock's text.
Result<std::optional<JdClientPageLock>> lock_jd_client_pages(const JdDevToolsEndpoint& endpoint,
                                                             std::chrono::milliseconds wait = kJdClientLockWait);

}  // namespace lumora::jd_client
