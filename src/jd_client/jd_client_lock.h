// One lock per JD client endpoint, held by every flow that drives the
// client's pages from a session click to what it reads or confirms after
// it: the watch's session activation and read, and every reply send (the
// watch's and the seller's manual one). Without it one flow could switch
// the open session between another's typing and its click.
//
// The lock is an advisory file lock (platform/file_lock.h) in the
// endpoint's lock folder, so it also holds between the program and
// another process on the same data folder. Lock holders never take it
// again while holding it.
//
// Thread-safety: a lock object belongs to the thread that took it.
#pragma once

#include <chrono>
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

// Takes the endpoint's page lock, waiting at most `wait`; none when the
// endpoint has no lock folder. Fails with kJdClientBusyText when another
// flow kept it, or with the file lock's text.
Result<std::optional<platform::FileLock>> lock_jd_client_pages(const JdDevToolsEndpoint& endpoint,
                                                               std::chrono::milliseconds wait = kJdClientLockWait);

}  // namespace lumora::jd_client
