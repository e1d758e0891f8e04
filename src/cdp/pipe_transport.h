// The DevTools pipe of a browser started with --remote-debugging-pipe: the
// browser reads commands from one pipe and writes answers and events to
// another, each message a JSON text ended by a NUL byte.
//
// Thread-safety: as Transport. Writes are serialised by a lock; a browser
// that has gone away gives a write error, never SIGPIPE.
#pragma once

#include <memory>

#include "cdp/transport.h"

namespace lumora::cdp {

// The longest message accepted from the browser; a longer one ends the link.
inline constexpr std::size_t kMaxPipeMessageBytes = 512u << 20;

// Takes ownership of our ends of the two pipes: `read_fd` is where the
// browser's messages arrive, `write_fd` is where commands go.
std::unique_ptr<Transport> make_pipe_transport(int read_fd, int write_fd);

}  // namespace lumora::cdp
