/*
 * Turns one stored ERP connection into the flat record the operations view displays. The builder
 * copies the plain columns, overlays optional values from the connection's config object, each
 * with its own fallback, and maps the connection state to a display word and a message. The
 * local-or-remote decision is a function of its own because the synchronisation branches on it as
 * well. No database is touched here.
 */
#include "operations/erp_connection_status.h"

#include "common/text.h"

namespace lumora::operations {
namespace {

constexpr std::int64_t kDefaultSyncIntervalMinutes = 30;
constexpr std::string_view kDefaultWarehouse = "默认仓";
constexpr std::string_view kFixtureEndpoint = "本地 fixture";

// The config member when the config is an object holding a text there.
std::optional<std::string_view> config_text(const json::Value& config, std::string_view key) {
  const json::Value* member = config.find(key);
  return member != nullptr ? member->string_if() : std::nullopt;
}

// A connection under test shares the word "disconnected" with one that is not connected. The
// switch has no default label, so a compiler that warns about unhandled enumerators can point out
// a newly added state.
std::string_view status_word(ErpConnectionState state) {
  switch (state) {
    case ErpConnectionState::kConnected: return "connected";
    case ErpConnectionState::kSyncing: return "syncing";
    case ErpConnectionState::kError: return "attention";
    case ErpConnectionState::kDisconnected:
    case ErpConnectionState::kTesting: break;
  }
  return "disconnected";
}

std::string_view status_message(ErpConnectionState state) {
  switch (state) {
    case ErpConnectionState::kConnected: return "连接正常";
    case ErpConnectionState::kSyncing: return "正在同步本地库存回放";
    default: return "尚未连接；可使用本地 fixture 模式";
  }
}

}  // namespace

ErpConnectionStatus default_erp_status() {
  return ErpConnectionStatus{
      .provider = "LOCAL",
      .connection_name = "未配置 ERP",
      .warehouse_name = std::string(kDefaultWarehouse),
      .endpoint_label = std::string(kFixtureEndpoint),
      .status = "disconnected",
      .connection_kind = "mock",
      .last_sync_at = std::nullopt,
      .next_sync_at = std::nullopt,
      .sync_interval_minutes = kDefaultSyncIntervalMinutes,
      .auto_listing_enabled = false,
      .message = "尚未配置 ERP；库存仍可完全在本地维护",
  };
}

// The checks run in order and the first match decides, so a "mock" kind or a provider containing
// "local" wins even over a base URL. An empty provider with a base URL is remote; with neither URL
// nor kind it is local.
bool erp_connection_is_local(std::string_view provider, std::string_view base_url, const json::Value& config) {
  const std::string lowered_provider = ascii_lower(provider);
  const std::optional<std::string_view> kind = config_text(config, "connection_kind");
  if (kind && ascii_lower(*kind) == "mock") return true;
  if (lowered_provider.find("local") != std::string::npos) return true;
  if (provider.find("本地") != std::string_view::npos) return true;
  // A base URL of blanks counts as none. From here on a named provider still ends up remote, even
  // without a URL.
  if (!trim(base_url).empty()) return false;
  return provider.empty() && (!kind || kind->empty());
}

ErpConnectionStatus build_erp_connection_status(const ErpConnection& erp) {
  ErpConnectionStatus status;
  status.provider = erp.provider;
  status.connection_name = erp.name;

  // A text in the config wins as it is, even an empty one; the tenant is consulted only when the
  // key is absent or not text.
  if (auto warehouse = config_text(erp.config, "warehouse_name")) {
    status.warehouse_name = std::string(*warehouse);
  } else if (!trim(erp.tenant).empty()) {
    status.warehouse_name = erp.tenant;
  } else {
    status.warehouse_name = std::string(kDefaultWarehouse);
  }

  if (auto label = config_text(erp.config, "endpoint_label"); label && !trim(*label).empty()) {
    status.endpoint_label = std::string(*label);
  } else if (!erp.base_url.empty()) {
    status.endpoint_label = erp.base_url;
  } else {
    status.endpoint_label = std::string(kFixtureEndpoint);
  }

  status.status = std::string(status_word(erp.status));
  status.connection_kind = erp_connection_is_local(erp.provider, erp.base_url, erp.config) ? "mock" : "remote";
  status.last_sync_at = erp.last_sync_at;
  if (auto next = config_text(erp.config, "next_sync_at")) status.next_sync_at = std::string(*next);

  // Set first, so that a missing or non-integer config value leaves 30 standing. An integer is
  // taken without a range check.
  status.sync_interval_minutes = kDefaultSyncIntervalMinutes;
  if (const json::Value* interval = erp.config.find("sync_interval_minutes")) {
    if (auto minutes = interval->int_if()) status.sync_interval_minutes = *minutes;
  }
  if (const json::Value* auto_listing = erp.config.find("auto_listing_enabled")) {
    status.auto_listing_enabled = auto_listing->bool_if().value_or(false);
  }
  // A recorded error text takes precedence over the text for the state, whatever that state is.
  status.message = erp.last_error ? *erp.last_error : std::string(status_message(erp.status));
  return status;
}

}  // namespace lumora::operations

namespace lumora {
template struct json::Codec<operations::ErpConnectionStatus>;
}  // namespace lumora
