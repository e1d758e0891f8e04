// A loopback port that refuses every connection: bound but never listening,
// and held for the object's lifetime so no other test can take it meanwhile.
// Use it for "refused connection" cases instead of a port that merely
// happened to be free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora::testing {

class RefusingPort {
 public:
  // Throws std::runtime_error when no port can be bound.
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the prefix.
  std::string base_url(std::string_view prefix = "/v1") const;

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace lumora::testing
