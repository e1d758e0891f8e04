/*
 * Cuts down a page probe's element descriptions in two independent ways: one function copies a
 * fixed set of members out of each element, the other runs elements through a predicate and keeps
 * whole copies of those that pass, up to a limit.
 */
#include "sessions/probe_nodes.h"

#include <array>
#include <string>
#include <string_view>

#include "common/json/member.h"

namespace lumora::sessions {
namespace {

constexpr std::array<std::string_view, 9> kSummaryMembers = {
    "className", "framePath", "frameUrl", "id", "kind", "rect", "selector", "tag", "visible",
};

}  // namespace

json::Array summarize_probe_nodes(std::span<const json::Value> nodes) {
  json::Array summaries;
  summaries.reserve(nodes.size());
  for (const json::Value& node : nodes) {
    json::Object summary;
    // A member the element lacks is written as null, so the summaries all have the same shape:
    // {"id":"a"} gives id "a" and eight nulls.
    for (std::string_view key : kSummaryMembers) {
      const json::Value* member = node.find(key);
      summary.emplace(std::string(key), member != nullptr ? *member : json::Value(nullptr));
    }
    summaries.emplace_back(std::move(summary));
  }
  return summaries;
}

bool is_adapter_target_node(const json::Value& node) {
  // A missing id becomes the empty string, which equals none of the names, so the tests below
  // still get their turn.
  const std::string id = json::string_member(node, "id").value_or("");
  if (id == "sg-im" || id == "hashframe" || id == "B2CimEntrance") return true;
  const std::string tag = json::string_member(node, "tag").value_or("");
  if (tag == "textarea" || tag == "input") return true;
  if (const json::Value* attributes = node.find("attributes"); attributes != nullptr && attributes->is_object()) {
    if (attributes->find("data-msg-id") != nullptr || attributes->find("data-message-id") != nullptr) return true;
  }
  if (json::string_member(node, "kind") == "customer_service") {
    const json::Value* visible = node.find("visible");
    return visible != nullptr && visible->is_bool() && visible->as_bool();
  }
  return false;
}

json::Array adapter_target_nodes(const json::Value& nodes) {
  json::Array picked;
  if (!nodes.is_array()) return picked;
  for (const json::Value& node : nodes.as_array()) {
    // The limit counts picked elements, not scanned ones: 500 elements that fail the test do not
    // keep a later match out.
    if (picked.size() >= kProbeSummaryLimit) break;
    if (is_adapter_target_node(node)) picked.push_back(node);
  }
  return picked;
}

}  // namespace lumora::sessions
