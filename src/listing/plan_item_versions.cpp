/*
 * Finds items in a JSON image plan and keeps a bounded history of their earlier versions. A
 * snapshot copies the versioned keys of an item, archiving appends it to the item's
 * "previousVersions", and restoring writes those keys back. The history runs from oldest to
 * newest, and both trimming and restoring depend on that order.
 */
#include "listing/plan_item_versions.h"

#include <utility>

#include "common/time_text.h"
#include "listing/command_utilities.h"

namespace lumora::listing {
namespace {

bool is_item(const json::Value& item, std::string_view kind, std::int64_t index) {
  if (!item.is_object()) return false;
  const json::Value* item_kind = item.find("kind");
  const json::Value* item_index = item.find("index");
  if (!item_kind || !item_kind->is_string() || item_kind->as_string() != kind) return false;
  // int_if answers integers within i64 only, so a larger unsigned index
  // never equals one.
  return item_index && item_index->is_integer() && item_index->int_if() == index;
}

// Gives a snapshot a value for each versioned key even when the item lacks it: an empty list, a
// zero count or null.
json::Value missing_key_default(std::string_view key) {
  if (key == "sourceTextRegions" || key == "qualityWarnings") return json::Value(json::Array{});
  if (key == "retryCount") return json::Value(0);
  return json::Value();
}

// The snapshot of an object item, or of a non-object (nullptr).
json::Value snapshot_of(const json::Object* item, std::string_view instruction) {
  json::Object version;
  for (const std::string_view key : VERSIONED_PLAN_ITEM_KEYS) {
    // The default iterator only fills the other branch; the null test on item below keeps it from
    // being compared or read.
    const auto present = item ? item->find(key) : json::Object::const_iterator{};
    version.emplace(std::string(key),
                    item && present != item->end() ? present->second : missing_key_default(key));
  }
  version.emplace("instruction", json::Value(instruction));
  version.emplace("archivedAt", json::Value(now_text()));
  return json::Value(std::move(version));
}

}  // namespace

std::string plan_corrupt_error(std::string_view reader_message) {
  return "商品草稿图片计划损坏: " + std::string(reader_message);
}

// The first match wins. The pointer refers into the plan, so adding or removing items may
// invalidate it.
json::Value* find_plan_item(std::string_view kind, std::int64_t index, json::Array& plan) {
  for (auto& item : plan) {
    if (is_item(item, kind, index)) return &item;
  }
  return nullptr;
}

const json::Value* find_plan_item(std::string_view kind, std::int64_t index, const json::Array& plan) {
  for (const auto& item : plan) {
    if (is_item(item, kind, index)) return &item;
  }
  return nullptr;
}

json::Value snapshot_plan_item_version(const json::Value& item, std::string_view instruction) {
  return snapshot_of(item.is_object() ? &item.as_object() : nullptr, instruction);
}

void archive_plan_item_version(json::Object& item, json::Value snapshot) {
  auto found = item.find("previousVersions");
  if (found == item.end()) found = item.emplace("previousVersions", json::Value(json::Array{})).first;
  // A member of another type is left untouched, and the snapshot is not stored.
  if (!found->second.is_array()) return;
  auto& versions = found->second.as_array();
  versions.push_back(std::move(snapshot));
  // The front is the oldest version. One is added per call, so dropping one is enough to hold the
  // limit.
  if (versions.size() > kMaxPlanItemVersions) versions.erase(versions.begin());
}

void restore_plan_item_version(json::Object& item, const json::Value& version) {
  for (const std::string_view key : VERSIONED_PLAN_ITEM_KEYS) {
    const json::Value* stored = version.is_object() ? version.find(key) : nullptr;
    // A key the version lacks becomes null, not the default a snapshot would use, so no value of
    // the replaced version stays behind.
    item.insert_or_assign(std::string(key), stored ? *stored : json::Value());
  }
  // Set after the loop so that these two values win over anything the version stored under the
  // same keys.
  item.insert_or_assign("status", json::Value("GENERATED"));
  item.insert_or_assign("error", json::Value());
}

Status restore_newest_plan_item_version(json::Object& item) {
  // Taken before anything is overwritten, since it preserves the content about to be replaced.
  json::Value snapshot = snapshot_of(&item, kRestoreLabel);
  auto found = item.find("previousVersions");
  if (found == item.end() || !found->second.is_array() || found->second.as_array().empty()) {
    return fail(std::string(kNoEarlierVersion));
  }
  auto& versions = found->second.as_array();
  json::Value newest = std::move(versions.back());
  // The current content takes the slot of the version it gives way to, so the history keeps its
  // length. With content C and history [A, B], the result is B and [A, C]; a second call brings C
  // back.
  versions.back() = std::move(snapshot);
  restore_plan_item_version(item, newest);
  return {};
}

}  // namespace lumora::listing
