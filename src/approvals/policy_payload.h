// Where the conditions of an approval policy find things in a task's
// payload, and the payload tests they share: the lookup over the payload and
// its "product", "inventory", "item", "order", "customer", "prescription"
// members and "items" elements, a JSON Pointer reader, the prescription
// test, and the shipment state with its many spellings. Pure functions,
// safe on any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::approvals {

// The first member found, trying the payload itself, then its top-level
// "product", "inventory", "item", "order", "customer" and "prescription"
// members, then each element of its top-level "items" array; within one of
// these, the names in the given order. A member holding null is found (the
// result is then null). None when no object has any of the names.
std::optional<json::Value> lookup_task_payload_field(const json::Value& payload,
                                                     std::initializer_list<std::string_view> names);

// As lookup_task_payload_field, but for a figure of the whole task (its
// amount): the elements of "items" are not tried, since one line's amount
// is not what the task is worth.
std::optional<json::Value> lookup_task_whole_field(const json::Value& payload,
                                                   std::initializer_list<std::string_view> names);

// The task's own amount, as the "amount" condition and the approvals list
// read it: "amount", "refund_amount", "refundAmount", "total_amount" or
// "totalAmount" of the payload or its one-thing members, never of one line.
std::optional<json::Value> task_amount_value(const json::Value& payload);

// The amount the task states itself, under one of those names of the
// payload or of its order: what the approvals list shows. Another member's
// figure (the buyer's, a product's) is compared by the policies but is not
// shown as the task's.
std::optional<json::Value> task_stated_amount(const json::Value& payload);

// The found value as text: "true"/"false", a number's JSON text, a text
// trimmed (none when blank); none for anything else or nothing found.
std::optional<std::string> payload_field_text(const json::Value& payload,
                                              std::initializer_list<std::string_view> names);

// The value an RFC 6901 JSON Pointer ("/order/status", "~1" for "/", "~0"
// for "~") names inside the value; none when a step does not exist.
const json::Value* resolve_json_pointer(const json::Value& value, std::string_view pointer);

// Whether the task is about a prescription: its type contains
// "PRESCRIPTION" (any ASCII case), or the payload marks "is_prescription"
// true, holds a "prescription" member that is neither null nor false, or
// names a non-blank "prescription_type".
bool task_requires_prescription(std::string_view task_type, const json::Value& payload);

// The payload's shipment state: "delivery_status" or "shipping_status" (both
// spellings), else "shipped"/"is_shipped", through normalize_shipment_value:
// the order's own (the payload and its one-thing members) when it states
// one, else its "items" lines', where one shipped line makes it "shipped".
// None when the payload has none of these members.
std::optional<json::Value> shipment_state_of_payload(const json::Value& payload);

// true, 1 and the shipped words give "shipped"; false, 0 and the
// not-shipped words give "not_shipped"; another text its key form; any
// other value (a fractional number included) stays as it is.
json::Value normalize_shipment_value(const json::Value& value);

// A text in its key form; every other value unchanged.
json::Value normalize_text_value(const json::Value& value);

}  // namespace lumora::approvals
