// The facts of one workflow task that approval policies look at: its row,
// its platform (from its store, else from the payload) and the sellable
// stock of the product it is about (for a stock adjustment, of the row it
// changes).
//
// Reads only, on the caller's connection and inside whatever transaction
// the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/policy_conditions.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

// Builds the facts of the task with the given id (used unchanged). Fails
// with "任务 {} 不存在" when there is none, or with the database's text
// when the task row cannot be read; the store and stock reads never fail
// the facts (a failing read counts as no row).
Result<PolicyTaskFacts> load_policy_task_facts(db::DbConnection& connection, std::string_view task_id);

// The sellable stock of the product the payload names: the inventory row of
// "inventory_id", else the most recently updated row for "product_id",
// "platform_product_id" or "sku" (within the task's store and the payload's
// warehouse when given; rows updated at the same time are taken by id),
// as on_hand − reserved − safety_stock and never below 0; else the
// payload's own "inventory_sellable" number rounded half away from zero.
std::optional<std::int64_t> sellable_stock(db::DbConnection& connection, const json::Value& payload,
                                           const std::optional<std::string>& store_id);

// The sellable stock of a stock adjustment: that of the one row its
// execution changes (adjusted_stock_row, within the task's store), none
// when that row does not exist. Another warehouse's or product's stock, or
// a figure in the payload beside the row, never decides it. A payload
// without a product id falls back to sellable_stock.
std::optional<std::int64_t> adjusted_sellable_stock(db::DbConnection& connection, const json::Value& payload,
                                                    const std::optional<std::string>& store_id);

// on_hand − reserved − safety_stock, saturating, and 0 when negative.
std::int64_t sellable_from_counts(std::int64_t on_hand, std::int64_t reserved, std::int64_t safety_stock);

// A number rounded half away from zero into 64 bits, saturating at the
// limits; NaN gives 0.
std::int64_t round_to_int64(double number);

}  // namespace lumora::approvals
