// The one way into the JD merchant client's pages: evaluate a script in the
// page whose address's path ends in a fragment, over the client's loopback
// DevTools endpoint, and hand back the value it produced.
//
// Nothing is kept between calls: each call fetches the target list, checks
// that the chosen page's WebSocket address is the endpoint's own, opens a
// fresh connection, sends one Runtime.evaluate (returnByValue and
// awaitPromise, so a script may be an async call), waits for its reply and
// closes the connection without a close frame. Failures come back as the
// texts the bridge shows; nothing is retried or logged here.
//
// Thread-safety: any thread may call; overlapping calls share only the
// process-wide request-id counter (atomic), each holding its own HTTP
// client and connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "cdp/transport.h"
#include "common/json/value.h"
#include "common/result.h"
#include "jd_client/jd_devtools_endpoint.h"

namespace lumora::jd_client {

// Evaluates `expression` in the first page of the target list whose "url"
// has a path ending in `fragment` from a segment's start (case-sensitive;
// query, hash and host do not count) and returns the script's value (null
// included). `limit_seconds` bounds the connection's handshake and the
// whole wait for the reply; the target list has its own short limits.
Result<json::Value> evaluate_jd_page(std::string_view fragment, std::string_view expression,
                                     std::uint64_t limit_seconds,
                                     const JdDevToolsEndpoint& endpoint = JdDevToolsEndpoint::from_config());

// The request part alone, over an opened transport that is not started yet:
// starts it, sends one evaluate request with the next request id, waits up
// to `limit` in all for the reply with that id (other messages are
// skipped) and closes the transport.
Result<json::Value> evaluate_over_transport(cdp::Transport& transport, std::string_view expression,
                                            std::chrono::milliseconds limit);

// Takes the next request id: 1 for the process's first request, rising by
// one per request across every thread.
std::uint64_t next_jd_request_id();

}  // namespace lumora::jd_client
