/*
 * Reads named settings from a JSON object and answers each lookup with the caller's fallback when
 * the object has no usable value. load_service_config fills one process-wide configuration once,
 * from the file an environment variable names. service_config then hands out that object, or a
 * replacement that a scoped override has put in front of it through an atomic pointer. The
 * process-wide object is read without a lock, so loading has to finish before other threads ask
 * for it.
 */
#include "common/service_config.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "common/json/text_reader.h"

namespace lumora {
namespace {

std::once_flag g_load_once;
Status g_load_outcome;
ServiceConfig g_config;
std::atomic<const ServiceConfig*> g_override{nullptr};

}  // namespace

Result<ServiceConfig> ServiceConfig::from_file(const std::filesystem::path& path, TestOverrides test_overrides) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("无法读取服务配置文件 {}", path.string()));
  std::ostringstream content;
  content << in.rdbuf();
  auto parsed = json::parse(content.str());
  if (!parsed) return fail(fmt::format("服务配置文件 {} 不是有效的 JSON: {}", path.string(), parsed.error().text()));
  if (!parsed->is_object()) return fail(fmt::format("服务配置文件 {} 必须是一个 JSON 对象", path.string()));
  return ServiceConfig(std::move(*parsed), test_overrides);
}

std::string ServiceConfig::text(std::string_view name, std::string_view fallback) const {
  if (const auto* value = overrides_.find(name)) {
    // A member that string_if gives no text for is treated like a missing one: the fallback is
    // answered and no error reported. The other typed lookups do the same.
    if (auto text = value->string_if()) return std::string(*text);
  }
  return std::string(fallback);
}

std::string ServiceConfig::test_text(std::string_view name, std::string_view fallback) const {
  return honours_test_overrides() ? text(name, fallback) : std::string(fallback);
}

std::int64_t ServiceConfig::integer(std::string_view name, std::int64_t fallback) const {
  if (const auto* value = overrides_.find(name)) {
    if (auto number = value->int_if()) return *number;
  }
  return fallback;
}

double ServiceConfig::number(std::string_view name, double fallback) const {
  if (const auto* value = overrides_.find(name)) {
    if (auto number = value->number_if()) return *number;
  }
  return fallback;
}

bool ServiceConfig::flag(std::string_view name, bool fallback) const {
  if (const auto* value = overrides_.find(name)) {
    if (auto flag = value->bool_if()) return *flag;
  }
  return fallback;
}

std::chrono::milliseconds ServiceConfig::millis(std::string_view name, std::chrono::milliseconds fallback) const {
  // The replacement is read as a whole number of milliseconds, so 250 in the file means a quarter
  // of a second.
  return std::chrono::milliseconds(integer(name, fallback.count()));
}

Status load_service_config(TestOverrides test_overrides) {
  std::call_once(g_load_once, [test_overrides] {
    const char* path = std::getenv(std::string(kServiceOverridesVariable).c_str());
    // An empty variable counts as unset, which gives a configuration with no replaced values and a
    // successful outcome.
    if (path == nullptr || *path == '\0') {
      g_config = ServiceConfig(json::Value::object({}), test_overrides);
      return;
    }
    auto loaded = ServiceConfig::from_file(path, test_overrides);
    if (!loaded) {
      // The lambda returns normally here, so call_once counts it as done: the file is not tried
      // again and later calls return this same error, while g_config stays as default-constructed.
      g_load_outcome = fail(loaded.error());
      return;
    }
    g_config = std::move(*loaded);
  });
  return g_load_outcome;
}

const ServiceConfig& service_config() {
  // Pairs with the release in the override's exchange, so a thread that sees the new pointer also
  // sees the replacement fully built.
  const ServiceConfig* current = g_override.load(std::memory_order_acquire);
  return current != nullptr ? *current : g_config;
}

// Only the address is kept, so the replacement must outlive this object. The exchange hands back
// the override active until now, or null, for the destructor to restore.
ScopedServiceConfigOverride::ScopedServiceConfigOverride(const ServiceConfig& replacement)
    : previous_(g_override.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedServiceConfigOverride::~ScopedServiceConfigOverride() {
  g_override.store(previous_, std::memory_order_release);
}

}  // namespace lumora
