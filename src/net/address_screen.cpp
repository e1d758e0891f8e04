/*
 * Turns a host name into numeric addresses and decides whether each may be contacted.
 * screen_public_host drives the path: it resolves the host, either with the caller's resolver or
 * through resolve_host_addresses, then passes each address to refused_address_reason, which parses
 * the text and hands it to the IPv4 table or the IPv6 prefix tests. The state shared between
 * threads is the Lookup of one system lookup, guarded by its own mutex. is_domain_name_host and
 * read_host_pins work on text alone and look nothing up.
 */
#include "net/address_screen.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/system_error.h"
#include "common/text.h"

namespace lumora::net {

namespace {

// One name lookup, shared by its caller and the C library's completion notice.
struct Lookup {
  // The request keeps raw pointers to this text and to hints, so both must live here until the
  // lookup ends, even after the caller has given up waiting.
  std::string name;
  addrinfo hints{};
  gaicb request{};
  std::mutex mutex;
  std::condition_variable ended;
  // Guarded by mutex. It records an end that comes before the caller starts to wait, when the
  // notification alone would be lost.
  bool done = false;

  // Runs when the last share goes, whether the caller's or the notice's. The result is still null
  // when the lookup gave no addresses.
  ~Lookup() {
    if (request.ar_result != nullptr) freeaddrinfo(request.ar_result);
  }
};

struct Ipv4Range {
  std::uint32_t base;
  int prefix;
  std::string_view reason;
};

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

// The ranges don't overlap, so their order is free. Keep the array size equal to the number of
// rows: a spare row would be zero-filled, and its prefix of 0 matches every address.
constexpr std::array<Ipv4Range, 14> kRefusedIpv4 = {{
    {v4(0, 0, 0, 0), 8, "unspecified"},
    {v4(10, 0, 0, 0), 8, "private"},
    {v4(100, 64, 0, 0), 10, "shared (CGNAT)"},
    {v4(127, 0, 0, 0), 8, "loopback"},
    {v4(169, 254, 0, 0), 16, "link-local"},
    {v4(172, 16, 0, 0), 12, "private"},
    {v4(192, 0, 0, 0), 24, "protocol assignment"},
    {v4(192, 0, 2, 0), 24, "documentation"},
    {v4(192, 168, 0, 0), 16, "private"},
    {v4(198, 18, 0, 0), 15, "benchmarking"},
    {v4(198, 51, 100, 0), 24, "documentation"},
    {v4(203, 0, 113, 0), 24, "documentation"},
    {v4(224, 0, 0, 0), 4, "multicast"},
    {v4(240, 0, 0, 0), 4, "reserved"},
}};

bool in_range(std::uint32_t address, std::uint32_t base, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == (base & mask);
}

std::optional<std::string> refused_ipv4(std::uint32_t address) {
  for (const Ipv4Range& range : kRefusedIpv4) {
    if (in_range(address, range.base, range.prefix)) return std::string(range.reason);
  }
  return std::nullopt;
}

std::uint32_t embedded_ipv4(const std::uint8_t* bytes) { return v4(bytes[12], bytes[13], bytes[14], bytes[15]); }

bool all_zero(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::optional<std::string> refused_ipv6(const std::uint8_t* b) {
  // These two tests come first because both addresses also begin with twelve zero bytes and would
  // otherwise be taken for IPv4-compatible forms.
  if (all_zero(b, 16)) return "unspecified";
  if (all_zero(b, 15) && b[15] == 1) return "loopback";
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible) reach the IPv4 address.
  const bool mapped = all_zero(b, 10) && b[10] == 0xff && b[11] == 0xff;
  const bool compatible = all_zero(b, 12);
  // 64:ff9b::a.b.c.d, the NAT64 well-known prefix, reaches it through a gateway.
  static constexpr std::uint8_t kNat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  const bool nat64 = std::memcmp(b, kNat64, 12) == 0;
  if (mapped || compatible || nat64) {
    if (auto reason = refused_ipv4(embedded_ipv4(b))) return *reason + " (IPv4 inside IPv6)";
    if (compatible) return "deprecated IPv4-compatible";
    return std::nullopt;
  }
  if ((b[0] & 0xfe) == 0xfc) return "unique-local";
  // The mask keeps the top two bits of the second byte: fe80 to febf match here, fec0 to feff on
  // the next line.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "link-local";
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return "site-local";
  if (b[0] == 0xff) return "multicast";
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return "documentation";
  if (b[0] == 0x01 && b[1] == 0x00 && all_zero(b + 2, 6)) return "discard-only";
  return std::nullopt;
}

}  // namespace

Result<std::vector<std::string>> resolve_host_addresses(std::string_view host, std::chrono::milliseconds limit) {
  // A bracketed IPv6 host is resolved without its brackets.
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);

  // The lookup runs on the C library's own thread; its completion notice
  // (on a thread of its own) holds a share of the state, so a caller that
  // stopped waiting leaves it to be freed when the lookup ends.
  auto lookup = std::make_shared<Lookup>();
  lookup->name = std::move(name);
  lookup->hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list the same address once for each type.
  lookup->hints.ai_socktype = SOCK_STREAM;
  // Taken only after the name has moved into the Lookup, since moving a short string can change
  // where its characters lie.
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_request = &lookup->hints;
  // The notice carries just one raw pointer, so a share is put on the heap for it and the callback
  // takes over its ownership.
  auto* notice_share = new std::shared_ptr<Lookup>(lookup);
  sigevent notice{};
  notice.sigev_notify = SIGEV_THREAD;
  notice.sigev_value.sival_ptr = notice_share;
  notice.sigev_notify_function = [](sigval value) {
    // Declared before the lock so that it is destroyed after it: the mutex is released before the
    // state that contains it may be freed.
    std::unique_ptr<std::shared_ptr<Lookup>> share(static_cast<std::shared_ptr<Lookup>*>(value.sival_ptr));
    Lookup& state = **share;
    std::lock_guard lock(state.mutex);
    state.done = true;
    state.ended.notify_all();
  };
  gaicb* requests[1] = {&lookup->request};
  if (int code = getaddrinfo_a(GAI_NOWAIT, requests, 1, &notice); code != 0) {
    delete notice_share;
    return fail(host_lookup_text(code));
  }
  {
    std::unique_lock lock(lookup->mutex);
    if (!lookup->ended.wait_for(lock, limit, [&] { return lookup->done; })) {
      return fail(std::string(kHostLookupTimedOutText));
    }
  }
  // done says only that the lookup ended; whether it succeeded is read here.
  if (int code = gai_error(&lookup->request); code != 0) {
    return fail(host_lookup_text(code));
  }
  std::vector<std::string> addresses;
  for (const addrinfo* entry = lookup->request.ar_result; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (entry->ai_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    if (entry->ai_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    if (raw != nullptr && inet_ntop(entry->ai_family, raw, text, sizeof text) != nullptr) addresses.emplace_back(text);
  }
  return addresses;
}

std::optional<std::string> refused_address_reason(std::string_view address) {
  const std::string text(address);
  in_addr ipv4{};
  // s_addr is in network byte order, while the table holds host-order numbers.
  if (inet_pton(AF_INET, text.c_str(), &ipv4) == 1) return refused_ipv4(ntohl(ipv4.s_addr));
  in6_addr ipv6{};
  if (inet_pton(AF_INET6, text.c_str(), &ipv6) == 1) return refused_ipv6(ipv6.s6_addr);
  return "not a numeric address";
}

Result<std::vector<std::string>> screen_public_host(std::string_view host, const HostResolver& resolver,
                                                    std::chrono::milliseconds limit) {
  // The limit applies to the system lookup alone; a resolver passed in isn't timed here.
  auto addresses = resolver ? resolver(host) : resolve_host_addresses(host, limit);
  if (!addresses) return fail(std::move(addresses).error());
  // An empty list would pass the loop below without a single address having been screened.
  if (addresses->empty()) return fail(std::string(kHostLookupNoAddressText));
  for (const std::string& address : *addresses) {
    if (refused_address_reason(address)) return fail(std::string(kRefusedNonPublicAddressText));
  }
  return std::move(*addresses);
}

bool is_domain_name_host(std::string_view host) {
  if (host.empty() || host == "localhost" || host.ends_with(".local")) return false;
  if (host.front() == '[') return false;
  in_addr ipv4{};
  return inet_pton(AF_INET, std::string(host).c_str(), &ipv4) != 1;
}

namespace {

bool is_numeric_address(const std::string& text) {
  in_addr ipv4{};
  in6_addr ipv6{};
  return inet_pton(AF_INET, text.c_str(), &ipv4) == 1 || inet_pton(AF_INET6, text.c_str(), &ipv6) == 1;
}

}  // namespace

std::map<std::string, std::string, std::less<>> read_host_pins(std::string_view text, PinnedAddresses taken) {
  std::map<std::string, std::string, std::less<>> pins;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find_first_of(", \t\n", from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(from, end - from);
    // Advanced before the skips below, so that each continue still moves on to the next pair.
    from = end + 1;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string host = ascii_lower(trim(pair.substr(0, equals)));
    const std::string address(trim(pair.substr(equals + 1)));
    // Compared as text, so a longer spelling of ::1 doesn't count as loopback.
    const bool loopback = address == "127.0.0.1" || address == "::1";
    if (host.empty() || (!loopback && !(taken == PinnedAddresses::kAnyNumeric && is_numeric_address(address)))) {
      continue;
    }
    // A host named twice keeps its last accepted address.
    pins[host] = address;
  }
  return pins;
}

}  // namespace lumora::net
