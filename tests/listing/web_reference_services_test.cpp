/*
 * Checks how web_reference_services() builds its search address, time-outs and download settings
 * from the service configuration in force. Each test puts a ServiceConfig in place through a
 * ScopedServiceConfigOverride and then calls the function again, since a result obtained earlier
 * keeps its old values. The second test feeds the same settings text twice, so that the way the
 * configuration was constructed is the one difference between the two outcomes.
 */
#include "listing/web_reference_services.h"

#include <gtest/gtest.h>

#include "common/json/text_reader.h"
#include "common/service_config.h"

namespace lumora::listing {
namespace {

ServiceConfig config_of(std::string_view json) { return ServiceConfig(json::parse(json).value()); }

TEST(WebReferenceServices, TheSearchBaseAndTimeOutsDefaultToTheRealOnesAndFollowTheSettings) {
  using std::chrono::milliseconds;
  // Read before the override below exists, so these are the built-in values.
  const WebReferenceServices defaults = web_reference_services();
  EXPECT_EQ(defaults.search_base, "https://www.bing.com");
  EXPECT_EQ(defaults.search_timeouts.connect, milliseconds(5000));
  EXPECT_EQ(defaults.search_timeouts.total, milliseconds(18000));
  EXPECT_EQ(defaults.download_timeouts.connect, milliseconds(5000));
  EXPECT_EQ(defaults.download_timeouts.total, milliseconds(22000));

  // The four time-outs all differ, so a value that lands in the wrong field shows up.
  const ServiceConfig config = config_of(
      R"({"webImageSearchBase":"http://127.0.0.1:9/bing","webImageSearchConnectMs":100,"webImageSearchTotalMs":200,)"
      R"("referenceDownloadConnectMs":300,"referenceDownloadTotalMs":400})");
  ScopedServiceConfigOverride scoped(config);
  const WebReferenceServices services = web_reference_services();
  EXPECT_EQ(services.search_base, "http://127.0.0.1:9/bing");
  EXPECT_EQ(services.search_timeouts.connect, milliseconds(100));
  EXPECT_EQ(services.search_timeouts.total, milliseconds(200));
  EXPECT_EQ(services.download_timeouts.connect, milliseconds(300));
  EXPECT_EQ(services.download_timeouts.total, milliseconds(400));
}

TEST(WebReferenceServices, TestDownloadSettingsCountOnlyWhereTheConfigurationHonoursThem) {
  constexpr std::string_view kSettings =
      R"({"referenceDownloadCaFile":"/tmp/fixture.pem",)"
      R"("referenceDownloadHostPins":"Images.Example.Test=127.0.0.1, cdn.example.test=::1 evil.example.test=10.0.0.1 broken"})";
  {
    // What the desktop program loads from a settings file.
    const ServiceConfig plain = config_of(kSettings);
    // The inner block ends this override before the honoured one is set.
    ScopedServiceConfigOverride scoped(plain);
    const WebReferenceServices ignored = web_reference_services();
    EXPECT_TRUE(ignored.download.ca_file.empty());
    EXPECT_TRUE(ignored.download.host_pins.empty());
  }
  const ServiceConfig config(json::parse(kSettings).value(), TestOverrides::kHonoured);
  ScopedServiceConfigOverride scoped(config);
  const WebReferenceServices services = web_reference_services();
  EXPECT_EQ(services.download.ca_file, "/tmp/fixture.pem");
  // Only loopback pins are taken.
  const std::map<std::string, std::string, std::less<>> pins = {{"cdn.example.test", "::1"},
                                                                {"images.example.test", "127.0.0.1"}};
  EXPECT_EQ(services.download.host_pins, pins);
}

}  // namespace
}  // namespace lumora::listing
