#include "sessions/probe_nodes.h"

#include <array>
#include <string_view>

namespace lumora::sessions {
namespace {

constexpr std::array<std::string_view, 9> kSummaryMembers = {
    "className", "framePath", "frameUrl", "id", "kind", "rect", "selector", "tag", "visible",
};

std::string_view text_member(const json::Value& node, std::string_view key) {
  const json::Value* member = node.find(key);
  if (member == nullptr || !member->is_string()) return {};
  return member->as_string();
}

}  // namespace

json::Array summarize_probe_nodes(std::span<const json::Value> nodes) {
  json::Array summaries;
  summaries.reserve(nodes.size());
  for (const json::Value& node : nodes) {
    json::Object summary;
    for (std::string_view key : kSummaryMembers) {
      const json::Value* member = node.find(key);
      summary.emplace(std::string(key), member != nullptr ? *member : json::Value(nullptr));
    }
    summaries.emplace_back(std::move(summary));
  }
  return summaries;
}

bool is_adapter_target_node(const json::Value& node) {
  const std::string_view id = text_member(node, "id");
  if (id == "sg-im" || id == "hashframe" || id == "B2CimEntrance") return true;
  const std::string_view tag = text_member(node, "tag");
  if (tag == "textarea" || tag == "input") return true;
  if (const json::Value* attributes = node.find("attributes"); attributes != nullptr && attributes->is_object()) {
    if (attributes->find("data-msg-id") != nullptr || attributes->find("data-message-id") != nullptr) return true;
  }
  if (text_member(node, "kind") == "customer_service") {
    const json::Value* visible = node.find("visible");
    return visible != nullptr && visible->is_bool() && visible->as_bool();
  }
  return false;
}

json::Array adapter_target_nodes(const json::Value& nodes) {
  json::Array picked;
  if (!nodes.is_array()) return picked;
  for (const json::Value& node : nodes.as_array()) {
    if (picked.size() >= kProbeSummaryLimit) break;
    if (is_adapter_target_node(node)) picked.push_back(node);
  }
  return picked;
}

}  // namespace lumora::sessions
