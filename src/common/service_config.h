// Fixed service addresses, time-outs and retry waits, as one configuration
// read once at start-up. Every such value is asked for by name with its
// built-in default at the place that uses it; LUMORA_SERVICE_OVERRIDES may
// name a JSON file whose object members replace chosen values (tests point
// the program at loopback fakes and shorten waits this way, without code
// edits). After loading the configuration is read-only and safe to read
// from any thread.
//
// Test overrides: a few values would let whoever writes the overrides file
// decide what the program trusts (the host pins and CA file of downloads
// from the open web, the segmentation model's digest, a release key of a
// test's own). They are read through test_text, which answers the built-in
// value unless this configuration honours test overrides. Only the test
// programs' mains (lumora-invoke, lumora-imaging, the desktop program's
// test build) load the file so, and tests build such a configuration for
// the scope of one override; the desktop program never does, so an
// overrides file alone can turn none of them on there.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace lumora {

// Whether a configuration honours its test overrides (see above).
enum class TestOverrides { kIgnored, kHonoured };

class ServiceConfig {
 public:
  ServiceConfig() = default;
  explicit ServiceConfig(json::Value overrides, TestOverrides test_overrides = TestOverrides::kIgnored)
      : overrides_(std::move(overrides)), test_overrides_(test_overrides) {}

  // Reads an override file: one JSON object of named values.
  static Result<ServiceConfig> from_file(const std::filesystem::path& path,
                                         TestOverrides test_overrides = TestOverrides::kIgnored);

  std::string text(std::string_view name, std::string_view fallback) const;
  std::int64_t integer(std::string_view name, std::int64_t fallback) const;
  double number(std::string_view name, double fallback) const;
  bool flag(std::string_view name, bool fallback) const;
  std::chrono::milliseconds millis(std::string_view name, std::chrono::milliseconds fallback) const;

  bool overrides(std::string_view name) const { return overrides_.find(name) != nullptr; }

  // A test override: the text named, only when this configuration honours
  // test overrides; `fallback` otherwise.
  std::string test_text(std::string_view name, std::string_view fallback) const;
  bool honours_test_overrides() const { return test_overrides_ == TestOverrides::kHonoured; }

 private:
  json::Value overrides_;
  TestOverrides test_overrides_ = TestOverrides::kIgnored;
};

inline constexpr std::string_view kServiceOverridesVariable = "LUMORA_SERVICE_OVERRIDES";

// Loads the configuration from LUMORA_SERVICE_OVERRIDES (when set) the first
// time it is called; later calls return the first outcome, and the first
// call's `test_overrides` holds (test programs' mains call it first). A file
// that cannot be read or is not a JSON object is an error: a test that meant
// to reach a fake must never silently reach a real service.
Status load_service_config(TestOverrides test_overrides = TestOverrides::kIgnored);

// The loaded configuration, or the innermost active override; the built-in
// defaults when none was loaded.
const ServiceConfig& service_config();

// Installs `replacement` as the configuration for its lifetime, for tests
// that need named values in a process whose configuration was already
// loaded; the previous one is back when it ends. Overrides nest; end them in
// reverse order, and let none end while another thread may still read it.
class ScopedServiceConfigOverride {
 public:
  explicit ScopedServiceConfigOverride(const ServiceConfig& replacement);
  ~ScopedServiceConfigOverride();
  ScopedServiceConfigOverride(const ScopedServiceConfigOverride&) = delete;
  ScopedServiceConfigOverride& operator=(const ScopedServiceConfigOverride&) = delete;

 private:
  const ServiceConfig* previous_;
};

}  // namespace lumora
