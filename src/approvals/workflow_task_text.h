// Small translations the workflow task writers share: the task type an
// approval kind stands for, and the stored text of a JSON column.
//
// Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/json/value.h"
#include "domain/enumerations.h"

namespace lumora::approvals {

// The task type of one approval kind ("address_change" → ADDRESS_CHANGE,
// "listing_task" and "product_listing" → PRODUCT_LISTING, ...). Compared
// exactly; "*", "other" and every text that is no kind give OTHER.
WorkflowTaskType workflow_task_type_for_kind(std::string_view kind);

// The value as compact JSON text, objects with their members in byte order
// of the keys. The writer has a text for every value (a number JSON cannot
// hold is written as null), so this never falls back to "{}" today; callers
// still rely on getting a storable text either way.
std::string to_json_text_or_empty(const json::Value& value);

}  // namespace lumora::approvals
