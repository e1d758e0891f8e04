// The two ERP connection requests, "input" of configure_erp and of
// upsert_erp_connection. Read from a JSON object by their exact snake_case
// keys (other keys skipped) or from an array of the members in this order;
// only the JSON shape is checked here, the commands trim and check values.
//
// Thread-safety: plain value records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/json/value.h"

namespace lumora::operations {

// The local fixture connection as the operations view sets it up. Every
// member but the key is required (the array form needs the first five).
struct OperationsErpInput {
  std::string provider;
  std::string connection_name;
  std::string warehouse_name;
  std::string endpoint_label;
  std::int64_t sync_interval_minutes = 0;  // any integer here; the command checks the range
  std::optional<std::string> api_key;      // none: the key held in memory stays as it is

  friend constexpr auto json_record(const OperationsErpInput*) {
    using I = OperationsErpInput;
    return json::record<I>("OperationsErpInput", json::field("provider", &I::provider),
                           json::field("connection_name", &I::connection_name),
                           json::field("warehouse_name", &I::warehouse_name),
                           json::field("endpoint_label", &I::endpoint_label),
                           json::field("sync_interval_minutes", &I::sync_interval_minutes),
                           json::defaulted("api_key", &I::api_key));
  }
};

// Any connection, new (no id) or edited. Only `name` is required; the array
// form needs the id's element (null for none) and the name.
struct UpsertErpConnectionInput {
  std::optional<std::string> id;
  std::string name;
  std::string provider = default_provider();
  std::string base_url;
  std::string tenant;
  bool enabled = true;
  std::optional<std::string> api_key;  // none: the key held in memory stays as it is
  json::Value config;                  // null when not given

  static std::string default_provider() { return "LOCAL"; }
  static bool enabled_by_default() { return true; }

  friend constexpr auto json_record(const UpsertErpConnectionInput*) {
    using I = UpsertErpConnectionInput;
    return json::record<I>(
        "UpsertErpConnectionInput", json::field("id", &I::id), json::field("name", &I::name),
        json::defaulted("provider", &I::provider, &I::default_provider), json::defaulted("base_url", &I::base_url),
        json::defaulted("tenant", &I::tenant), json::defaulted("enabled", &I::enabled, &I::enabled_by_default),
        json::defaulted("api_key", &I::api_key), json::defaulted("config", &I::config));
  }
};

}  // namespace lumora::operations
