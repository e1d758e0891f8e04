// The condensed ERP status the operations view shows ("erp" of the
// operations snapshot): built from the most recently updated enabled
// connection, or the default status when there is none. Pure functions;
// safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/json/value.h"
#include "operations/erp_connection.h"

namespace lumora::operations {

struct ErpConnectionStatus {
  std::string provider;
  std::string connection_name;
  std::string warehouse_name;
  std::string endpoint_label;
  std::string status;
  std::string connection_kind;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> next_sync_at;
  std::int64_t sync_interval_minutes = 0;
  bool auto_listing_enabled = false;
  std::string message;

  friend constexpr auto json_record(const ErpConnectionStatus*) {
    using S = ErpConnectionStatus;
    return json::record<S>(
        "ErpConnectionStatus", json::field("provider", &S::provider),
        json::field("connection_name", &S::connection_name), json::field("warehouse_name", &S::warehouse_name),
        json::field("endpoint_label", &S::endpoint_label), json::field("status", &S::status),
        json::field("connection_kind", &S::connection_kind), json::field("last_sync_at", &S::last_sync_at),
        json::field("next_sync_at", &S::next_sync_at),
        json::field("sync_interval_minutes", &S::sync_interval_minutes),
        json::field("auto_listing_enabled", &S::auto_listing_enabled), json::field("message", &S::message));
  }
};

// The status shown while no ERP connection exists: a local, disconnected
// fixture with a 30-minute interval.
ErpConnectionStatus default_erp_status();

// Whether a connection is the local fixture rather than a remote ERP: marked
// "mock" by its config, or a provider naming local, or (without a base URL)
// an empty provider without a connection kind.
bool erp_connection_is_local(std::string_view provider, std::string_view base_url, const json::Value& config);

// The status of one connection (its config read leniently: a key of the
// wrong kind falls back to the default).
ErpConnectionStatus build_erp_connection_status(const ErpConnection& erp);

}  // namespace lumora::operations

// The record's codec is compiled once, in erp_connection_status.cpp.
namespace lumora {
extern template struct json::Codec<operations::ErpConnectionStatus>;
}  // namespace lumora
