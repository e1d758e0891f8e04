/*
 * Checks which hosts may be contacted, from the single address up to the name. A table of numeric
 * addresses fixes the reason given for each refused range, and the host tests then feed lists of
 * such addresses through a resolver that the test supplies, so those cases need no network. The
 * localhost tests use the system's resolver instead, including one that gives it no time to
 * answer. The last test looks just at how a host is written, without any lookup.
 */
#include "net/address_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/system_error.h"

namespace lumora::net {
namespace {

// The returned function holds its own copy of the list, so it can be called after the argument is
// gone.
HostResolver answering(std::vector<std::string> addresses) {
  return [addresses](std::string_view) -> Result<std::vector<std::string>> { return addresses; };
}

TEST(AddressScreen, RefusesEveryNonPublicRangeAndAcceptsPublicAddresses) {
  struct Case {
    std::string_view address;
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {"93.184.216.34", std::nullopt},
      {"8.8.8.8", std::nullopt},
      {"2606:4700:4700::1111", std::nullopt},
      {"::ffff:93.184.216.34", std::nullopt},
      {"0.0.0.0", "unspecified"},
      {"10.0.0.1", "private"},
      {"172.16.0.1", "private"},
      {"172.31.255.255", "private"},
      {"172.32.0.1", std::nullopt},
      {"192.168.1.1", "private"},
      {"100.64.0.1", "shared (CGNAT)"},
      {"100.127.255.255", "shared (CGNAT)"},
      {"100.128.0.1", std::nullopt},
      {"127.0.0.1", "loopback"},
      {"127.255.0.3", "loopback"},
      {"169.254.169.254", "link-local"},
      {"192.0.0.8", "protocol assignment"},
      {"198.18.0.1", "benchmarking"},
      {"224.0.0.251", "multicast"},
      {"255.255.255.255", "reserved"},
      {"::", "unspecified"},
      {"::1", "loopback"},
      {"fd00::1", "unique-local"},
      {"fc00::1", "unique-local"},
      {"fe80::1", "link-local"},
      {"ff02::1", "multicast"},
      {"::ffff:127.0.0.1", "loopback (IPv4 inside IPv6)"},
      {"::ffff:169.254.169.254", "link-local (IPv4 inside IPv6)"},
      {"::10.0.0.1", "private (IPv4 inside IPv6)"},
      {"64:ff9b::a9fe:a9fe", "link-local (IPv4 inside IPv6)"},
      {"2001:db8::1", "documentation"},
      {"localhost", "not a numeric address"},
      {"", "not a numeric address"},
  };
  for (const Case& c : cases) {
    const auto reason = refused_address_reason(c.address);
    if (c.reason) {
      EXPECT_EQ(reason, std::optional<std::string>(std::string(*c.reason))) << c.address;
    } else {
      EXPECT_EQ(reason, std::nullopt) << c.address << " refused as " << reason.value_or("");
    }
  }
}

TEST(AddressScreen, RefusesAHostWhenAnyOfItsAddressesIsNotPublic) {
  // The refused address comes second, after a public one, so a screen that looked at just the
  // first answer would let the host through.
  for (std::string_view address : {"10.0.0.1", "169.254.169.254", "::1", "fd00::1", "::ffff:127.0.0.1", "100.64.0.1"}) {
    auto screened = screen_public_host("shop.example.com", answering({"93.184.216.34", std::string(address)}));
    ASSERT_FALSE(screened) << address;
    EXPECT_EQ(screened.error(), kRefusedNonPublicAddressText) << address;
  }
  auto accepted = screen_public_host("shop.example.com", answering({"93.184.216.34", "2606:2800:220:1::1"}));
  ASSERT_TRUE(accepted) << accepted.error();
  // Both addresses come back, in the order the resolver gave them.
  EXPECT_EQ(*accepted, (std::vector<std::string>{"93.184.216.34", "2606:2800:220:1::1"}));

  // A lookup that succeeds with no address counts as a refusal, since there is nothing to connect
  // to.
  EXPECT_FALSE(screen_public_host("shop.example.com", answering({})));
  // The resolver's own error text must come through unchanged and not turn into the text for a
  // non-public address.
  auto failing = [](std::string_view) -> Result<std::vector<std::string>> { return fail(std::string("no such name")); };
  EXPECT_EQ(screen_public_host("shop.example.com", failing).error(), "no such name");
}

TEST(AddressScreen, TheSystemResolverScreensLocalNames) {
  auto screened = screen_public_host("localhost");
  ASSERT_FALSE(screened);
  EXPECT_EQ(screened.error(), kRefusedNonPublicAddressText);
}

TEST(AddressScreen, TheSystemResolverAnswersInTimeOrLeavesTheLookupBehind) {
  auto local = resolve_host_addresses("localhost", std::chrono::seconds(5));
  ASSERT_TRUE(local) << local.error();
  // Either loopback address is enough, because a machine may list localhost for one address family
  // and not the other.
  EXPECT_TRUE(std::ranges::find(*local, "127.0.0.1") != local->end() ||
              std::ranges::find(*local, "::1") != local->end());
  // Lookups not waited for end by themselves and free their state then.
  for (int i = 0; i < 50; ++i) {
    // With no time to wait, the lookup may or may not be done when it is asked for, so both
    // outcomes pass. Just the text of a failure is fixed.
    auto quick = resolve_host_addresses("localhost", std::chrono::milliseconds(0));
    if (!quick) {
      EXPECT_EQ(quick.error(), kHostLookupTimedOutText);
    }
  }
  // Gives the lookups that were left behind time to end while the process still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(AddressScreen, DomainNameHostsExcludeLocalNamesAndAddressLiterals) {
  // A local word counts by its place: "localhost.example.com" merely begins with one, and a bare
  // "local" has no name before it, so both pass, while "printer.local" below does not.
  for (std::string_view host : {"shop.example.com", "xn--fiqs8s.example", "localhost.example.com", "local"}) {
    EXPECT_TRUE(is_domain_name_host(host)) << host;
  }
  for (std::string_view host : {"", "localhost", "printer.local", "127.0.0.1", "8.8.8.8", "[::1]", "[2001:db8::1]"}) {
    EXPECT_FALSE(is_domain_name_host(host)) << host;
  }
}

}  // namespace
}  // namespace lumora::net
