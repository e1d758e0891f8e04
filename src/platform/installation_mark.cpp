/*
 * Joins a fixed label, the machine's id and the effective user id into one text, hashes it to 16
 * bytes and writes them in hexadecimal after a prefix. The sources of the machine's id are tried
 * in order, and the first that gives a non-empty text wins.
 */
#include "platform/installation_mark.h"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string_view>

#include "common/service_config.h"
#include "common/text.h"

namespace lumora::platform {
namespace {

// The first line of a machine-id file, trimmed; empty when unreadable.
std::string first_line(const char* path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return {};
  return std::string(trim(line));
}

std::string machine_id() {
  if (std::string named = service_config().test_text("testMachineId", ""); !named.empty()) return named;
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (std::string id = first_line(path); !id.empty()) return id;
  }
  // The zeroed array and the size less one keep a terminating null even when a long host name is
  // cut.
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0) return host.data();
  return {};
}

}  // namespace

std::string installation_mark() {
  const std::string material = "lumora installation\n" + machine_id() + "\n" + std::to_string(::geteuid());
  std::array<unsigned char, 16> digest{};
  // Safe to call again and from several threads; the digest needs it first.
  (void)sodium_init();
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(material.data()),
                     material.size(), nullptr, 0);
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string mark = "m1-";
  for (const unsigned char byte : digest) {
    // The high half goes first, so byte 0x3f becomes "3f".
    mark.push_back(kHex[byte >> 4]);
    mark.push_back(kHex[byte & 0xF]);
  }
  return mark;
}

}  // namespace lumora::platform
