// What the back end keeps of the element descriptions a page probe sends:
// a compact summary of each element (nine fixed members), and the test
// that picks the elements a page adapter can target (IM entry points,
// message elements, input fields, visible customer-service elements).
//
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <span>

#include "common/json/value.h"

namespace lumora::sessions {

// How many element descriptions a probe's audit summary keeps at most.
inline constexpr std::size_t kProbeSummaryLimit = 100;

// One summary per element, in input order: an object with exactly the
// members className, framePath, frameUrl, id, kind, rect, selector, tag and
// visible, each the element's member of that name copied whole, or null
// when it has none (every member null for an element that is no object).
json::Array summarize_probe_nodes(std::span<const json::Value> nodes);

// True when the element can serve as an adapter's target: its "id" is
// "sg-im", "hashframe" or "B2CimEntrance"; its "tag" is exactly "textarea"
// or "input"; its "attributes" object has "data-msg-id" or
// "data-message-id"; or its "kind" is "customer_service" and "visible" is
// the boolean true. A member of another JSON type counts as missing.
bool is_adapter_target_node(const json::Value& node);

// The first kProbeSummaryLimit elements of `nodes` that pass
// is_adapter_target_node, in order; later elements are not looked at. An
// argument that is no array gives none.
json::Array adapter_target_nodes(const json::Value& nodes);

}  // namespace lumora::sessions
