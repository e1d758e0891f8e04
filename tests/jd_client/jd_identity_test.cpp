// The JD client's identity fingerprint and the test for an observation that
// kept a channel-bound identity.
#include "stores/jd_identity.h"

#include <gtest/gtest.h>

namespace lumora::jd_client {
namespace {

// Sets just the three fields the fingerprint reads and leaves the rest of the probe at its
// defaults.
desktop::JdSessionProbe identity(std::string pin, std::string app, std::string vender) {
  desktop::JdSessionProbe probe;
  probe.merchant_pin = std::move(pin);
  probe.merchant_app = std::move(app);
  probe.vender_id = std::move(vender);
  return probe;
}

TEST(JdClientIdentityFingerprint, HashesTheTrimmedFieldsJoinedByNul) {
  struct Case {
    desktop::JdSessionProbe probe;
    // No value means the probe identifies nobody. One field that is blank after trimming is enough
    // for that, whichever of the three it is.
    std::optional<std::string> fingerprint;
  };
  // The first two rows expect the same hash: space, tab, newline and the ideographic space U+3000
  // are stripped from the ends before hashing. In the fourth row the app consists of such spaces
  // alone, so it counts as empty and gives no fingerprint.
  const Case cases[] = {
      // FNV-1a 64 of "pin-a\0im.waiter\01001", no NUL after the last field.
      {identity("pin-a", "im.waiter", "1001"), "local-jd-cdp:b69f74148908e386"},
      {identity(" pin-a\t", "\u3000im.waiter", "1001 \n"), "local-jd-cdp:b69f74148908e386"},
      {identity("", "im.waiter", "1001"), std::nullopt},
      {identity("pin-a", " \u3000", "1001"), std::nullopt},
      {identity("pin-a", "im.waiter", ""), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stores::jd_client_identity_fingerprint(c.probe), c.fingerprint) << c.probe.merchant_pin;
  }
}

TEST(JdIdentityDowngradePrevented, NeedsTheFlagTheModeAndARunningUnverifiedSurface) {
  // Takes the detail object by value so that each row can hand over a temporary, and sets the
  // three inputs the check depends on.
  auto observation = [](json::Object detail, bool verified, bool surface) {
    stores::LoginObservation made;
    made.detail = std::move(detail);
    made.identity_verified = verified;
    made.surface_running = surface;
    return made;
  };
  const json::Value yes(true);
  const json::Value jd("jd_cdp_local");
  struct Case {
    const char* name;
    stores::LoginObservation observation;
    bool prevented;
  };
  // The first row satisfies every condition and each refused row breaks one of them. The mode is
  // compared without regard to case, the flag must be the JSON boolean true and not the text
  // "true", and identityMatch blocks the result when it is false, while an explicit null does not.
  const Case cases[] = {
      {"flag, mode, surface", observation({{"mode", jd}, {"fingerprintDowngradePrevented", yes}}, false, true), true},
      {"mode in upper case", observation({{"mode", json::Value("JD_CDP_LOCAL")}, {"fingerprintDowngradePrevented", yes}},
                                         false, true),
       true},
      {"identityMatch true or null still counts",
       observation({{"mode", jd}, {"fingerprintDowngradePrevented", yes}, {"identityMatch", json::Value()}}, false,
                   true),
       true},
      {"identityMatch false", observation({{"mode", jd}, {"fingerprintDowngradePrevented", yes},
                                           {"identityMatch", json::Value(false)}},
                                          false, true),
       false},
      {"flag as text", observation({{"mode", jd}, {"fingerprintDowngradePrevented", json::Value("true")}}, false, true),
       false},
      {"flag missing", observation({{"mode", jd}}, false, true), false},
      {"other mode", observation({{"mode", json::Value("LOCAL_OBSERVER")}, {"fingerprintDowngradePrevented", yes}},
                                 false, true),
       false},
      {"verified", observation({{"mode", jd}, {"fingerprintDowngradePrevented", yes}}, true, true), false},
      {"no surface", observation({{"mode", jd}, {"fingerprintDowngradePrevented", yes}}, false, false), false},
  };
  // The row's name is printed on a mismatch because the observation itself would not show which
  // condition was under test.
  for (const Case& c : cases) EXPECT_EQ(stores::jd_identity_downgrade_prevented(c.observation), c.prevented) << c.name;
}

}  // namespace
}  // namespace lumora::jd_client
