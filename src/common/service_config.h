// Fixed service addresses, time-outs and retry waits, as one configuration
// read once at start-up. Every such value is asked for by name with its
// built-in default at the place that uses it; LUMORA_SERVICE_OVERRIDES may
// name a JSON file whose object members replace chosen values (tests point
// the program at loopback fakes and shorten waits this way, without code
// edits). After loading the configuration is read-only and safe to read
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace lumora {

class ServiceConfig {
 public:
  ServiceConfig() = default;
  explicit ServiceConfig(json::Value overrides) : overrides_(std::move(overrides)) {}

  // Reads an override file: one JSON object of named values.
  static Result<ServiceConfig> from_file(const std::filesystem::path& path);

  std::string text(std::string_view name, std::string_view fallback) const;
  std::int64_t integer(std::string_view name, std::int64_t fallback) const;
  double number(std::string_view name, double fallback) const;
  bool flag(std::string_view name, bool fallback) const;
  std::chrono::milliseconds millis(std::string_view name, std::chrono::milliseconds fallback) const;

  bool overrides(std::string_view name) const { return overrides_.find(name) != nullptr; }

 private:
  json::Value overrides_;
};

inline constexpr std::string_view kServiceOverridesVariable = "LUMORA_SERVICE_OVERRIDES";

// Loads the configuration from LUMORA_SERVICE_OVERRIDES (when set) the first
// time it is called; later calls return the first outcome. A file that
// cannot be read or is not a JSON object is an error: a test that meant to
// reach a fake must never silently reach a real service.
Status load_service_config();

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
