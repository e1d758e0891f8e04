// The structured "input" argument of the operations commands: products,
// stock rows and their policy, and the ERP connection. Each record is read
// from a JSON object by its snake_case keys (other keys, camelCase spellings
// included, are skipped) or from an array of its fields in the order below;
// a default applies only to a missing key or array element, never to null.
//
// Only the JSON shape is checked here; trimming, blank checks, bounds and the
// meaning of the values belong to the command bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/json/value.h"
#include "domain/enumerations.h"

namespace lumora::operations {

namespace input_defaults {

inline std::string default_warehouse() { return "DEFAULT"; }
inline std::string local_provider() { return "LOCAL"; }
inline std::string yuan() { return "CNY"; }
inline std::string manual_source() { return "MANUAL"; }
inline bool enabled() { return true; }

}  // namespace input_defaults

// A stock row to create or edit (upsert_inventory).
struct UpsertInventoryInput {
  std::optional<std::string> id;
  std::string product_id;
  std::string warehouse_code = input_defaults::default_warehouse();
  std::int64_t on_hand = 0;
  std::int64_t reserved = 0;
  std::int64_t safety_stock = 0;

  friend constexpr auto json_record(const UpsertInventoryInput*) {
    using I = UpsertInventoryInput;
    return json::record<I>("UpsertInventoryInput", json::defaulted("id", &I::id),
                           json::field("product_id", &I::product_id),
                           json::defaulted("warehouse_code", &I::warehouse_code, &input_defaults::default_warehouse),
                           json::field("on_hand", &I::on_hand), json::defaulted("reserved", &I::reserved),
                           json::defaulted("safety_stock", &I::safety_stock));
  }
};

// A stock row's safety stock and its product's automatic publishing flag
// (set_inventory_policy); every field is required.
struct InventoryPolicyInput {
  std::string id;
  std::int64_t safety_stock = 0;
  bool auto_publish = false;

  friend constexpr auto json_record(const InventoryPolicyInput*) {
    using I = InventoryPolicyInput;
    return json::record<I>("InventoryPolicyInput", json::field("id", &I::id),
                           json::field("safety_stock", &I::safety_stock),
                           json::field("auto_publish", &I::auto_publish));
  }
};

// An ERP connection to create or edit (upsert_erp_connection). The key is
// kept in memory only, never stored.
struct UpsertErpConnectionInput {
  std::optional<std::string> id;
  std::string name;
  std::string provider = input_defaults::local_provider();
  std::string base_url;
  std::string tenant;
  bool enabled = true;
  std::optional<std::string> api_key;
  json::Value config;

  friend constexpr auto json_record(const UpsertErpConnectionInput*) {
    using I = UpsertErpConnectionInput;
    return json::record<I>("UpsertErpConnectionInput", json::defaulted("id", &I::id),
                           json::field("name", &I::name),
                           json::defaulted("provider", &I::provider, &input_defaults::local_provider),
                           json::defaulted("base_url", &I::base_url), json::defaulted("tenant", &I::tenant),
                           json::defaulted("enabled", &I::enabled, &input_defaults::enabled),
                           json::defaulted("api_key", &I::api_key), json::defaulted("config", &I::config));
  }
};

// The operations view's one ERP connection (configure_erp). Any interval
// passes the reader; the command accepts 1 to 1440 minutes.
struct OperationsErpInput {
  std::string provider;
  std::string connection_name;
  std::string warehouse_name;
  std::string endpoint_label;
  std::int64_t sync_interval_minutes = 0;
  std::optional<std::string> api_key;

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

// A catalogue product to create or edit (upsert_product). The listing
// statuses are read by their exact upper-case names; none keeps the stored
// one (UNKNOWN for a new product).
struct UpsertProductInput {
  std::optional<std::string> id;
  std::string store_id;
  std::string platform_product_id;
  std::string sku;
  std::string title;
  std::string category;
  double price = 0;
  std::string currency = input_defaults::yuan();
  std::optional<ListingStatus> desired_listing_status;
  std::optional<ListingStatus> platform_actual_status;
  std::string source = input_defaults::manual_source();
  bool enabled = true;

  friend constexpr auto json_record(const UpsertProductInput*) {
    using I = UpsertProductInput;
    return json::record<I>(
        "UpsertProductInput", json::defaulted("id", &I::id), json::field("store_id", &I::store_id),
        json::field("platform_product_id", &I::platform_product_id), json::defaulted("sku", &I::sku),
        json::field("title", &I::title), json::defaulted("category", &I::category),
        json::defaulted("price", &I::price), json::defaulted("currency", &I::currency, &input_defaults::yuan),
        json::defaulted("desired_listing_status", &I::desired_listing_status),
        json::defaulted("platform_actual_status", &I::platform_actual_status),
        json::defaulted("source", &I::source, &input_defaults::manual_source),
        json::defaulted("enabled", &I::enabled, &input_defaults::enabled));
  }
};

}  // namespace lumora::operations
