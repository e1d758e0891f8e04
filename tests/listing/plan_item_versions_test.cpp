// Plan items and their versions: lookup by kind and index, the snapshot's
// defaults, archiving capped at ten, restoring every versioned key, and a
// swap with the newest version that two restores undo.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "listing/plan_item_versions.h"

namespace lumora::listing {
namespace {

// A parse failure is reported with its text and gives a JSON null, so the caller goes on without
// dereferencing a failed result.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The versioned keys of an item, as text, to compare states.
std::string versioned_state(const json::Value& item) {
  json::Object kept;
  for (const auto key : VERSIONED_PLAN_ITEM_KEYS) {
    const json::Value* value = item.find(key);
    // The marker keeps an absent key apart from one that holds null, which would otherwise give
    // the same text.
    kept.emplace(std::string(key), value ? *value : json::Value("<absent>"));
  }
  return json::to_text(json::Value(std::move(kept)));
}

TEST(PlanItems, FindByKindAndIntegerIndex) {
  // The first entries are near misses that must be skipped without an error: a bare number, an
  // index of 1.0, a capitalised kind and an index given as text. Two later items match main 1
  // exactly, and the first of them, a, is the one found.
  json::Array plan = parsed(R"([5, {"kind":"main","index":1.0}, {"kind":"Main","index":1},
      {"kind":"main","index":"1"}, {"kind":"detail","index":-2,"n":"neg"}, {"kind":"main","index":1,"n":"a"},
      {"kind":"main","index":1,"n":"b"}, {"kind":"main","index":18446744073709551615,"n":"big"}])")
                        .as_array();
  ASSERT_TRUE(find_plan_item("main", 1, plan));
  EXPECT_EQ(*find_plan_item("main", 1, plan)->find("n"), json::Value("a"));
  EXPECT_EQ(*find_plan_item("detail", -2, plan)->find("n"), json::Value("neg"));
  EXPECT_FALSE(find_plan_item("main", -1, plan)) << "a u64 beyond i64 is no -1";
  EXPECT_FALSE(find_plan_item("scene", 1, plan));
  EXPECT_EQ(plan_corrupt_error("EOF while parsing"), "商品草稿图片计划损坏: EOF while parsing");
}

TEST(PlanItemVersions, SnapshotDefaultsAndArchivingCap) {
  const json::Value item = parsed(R"({"kind":"main","index":1,"outputRef":"asset://x","qualityScore":null,
      "generationRoute":"MODEL_GENERATED","previousVersions":[]})");
  // The snapshot fills in versioned keys that the item lacks, each with its own default: an empty
  // array for the text regions and warnings, 0 for the retry count, null for the prompt. The
  // generation route is not versioned and is left out although the item has one.
  const json::Value version = snapshot_plan_item_version(item, "阶段重做前自动保存");
  EXPECT_EQ(version.size(), 28u);
  EXPECT_EQ(*version.find("outputRef"), json::Value("asset://x"));
  EXPECT_TRUE(version.find("qualityScore")->is_null()) << "a present null stays null";
  EXPECT_EQ(json::to_text(*version.find("sourceTextRegions")), "[]");
  EXPECT_EQ(json::to_text(*version.find("qualityWarnings")), "[]");
  EXPECT_EQ(*version.find("retryCount"), json::Value(0));
  EXPECT_TRUE(version.find("prompt")->is_null());
  EXPECT_FALSE(version.find("generationRoute"));
  EXPECT_EQ(*version.find("instruction"), json::Value("阶段重做前自动保存"));
  // Only the length of the time text is checked, not its value.
  EXPECT_EQ(version.find("archivedAt")->as_string().size(), 24u);
  // An item that is no object still gives a full version with all 28 keys.
  EXPECT_EQ(snapshot_plan_item_version(json::Value("text"), "x").size(), 28u);

  // This item has no list of versions yet; the first archiving has to create it.
  json::Object fresh = parsed(R"({"kind":"main"})").as_object();
  archive_plan_item_version(fresh, snapshot_plan_item_version(json::Value(fresh), "v1"));
  EXPECT_EQ(fresh.at("previousVersions").size(), 1u);
  // Together with v1 this archives eleven versions. The list holds ten, oldest first, so v1 is
  // dropped, v2 moves to the front and v11 is last.
  for (int i = 2; i <= 11; ++i) {
    archive_plan_item_version(fresh, snapshot_plan_item_version(json::Value(), "v" + std::to_string(i)));
  }
  const auto& versions = fresh.at("previousVersions").as_array();
  ASSERT_EQ(versions.size(), 10u);
  EXPECT_EQ(*versions.front().find("instruction"), json::Value("v2"));
  EXPECT_EQ(*versions.back().find("instruction"), json::Value("v11"));

  // A stored value that is not an array is left as it is, and the new version is not added.
  json::Object not_array = parsed(R"({"previousVersions":"kept"})").as_object();
  archive_plan_item_version(not_array, snapshot_plan_item_version(json::Value(), "x"));
  EXPECT_EQ(not_array.at("previousVersions"), json::Value("kept"));
}

TEST(PlanItemVersions, RestoreWritesEveryVersionedKey) {
  // The item mixes versioned keys, which restoring must overwrite, with others such as
  // generationRoute, lastAdjustment and previousVersions, which must survive it.
  const std::string current = R"({"kind":"detail","index":3,"status":"QUALITY_FAILED","error":"bad",
      "outputRef":"asset://new","qualityGate":"FAILED","qualityScore":40,"generationRoute":"SOURCE_COMPOSITE",
      "automaticRepairCount":1,"lastAdjustment":"亮一点","previousVersions":[1]})";
  // The last three versions are not objects. They are treated like an object without keys, so the
  // output and score become null instead of keeping the current values.
  const struct {
    std::string version;
    std::string expected_output_ref;
    std::string expected_quality_score;
  } cases[] = {
      {R"({"outputRef":"asset://old","qualityScore":88,"instruction":"i","archivedAt":"t","extra":1})",
       R"("asset://old")", "88"},
      {R"({"outputRef":"asset://old","qualityScore":null})", R"("asset://old")", "null"},
      {R"("not a version")", "null", "null"},
      {"null", "null", "null"},
      {"[1,2]", "null", "null"},
  };
  for (const auto& c : cases) {
    json::Object item = parsed(current).as_object();
    restore_plan_item_version(item, parsed(c.version));
    EXPECT_EQ(json::to_text(item.at("outputRef")), c.expected_output_ref) << c.version;
    EXPECT_EQ(json::to_text(item.at("qualityScore")), c.expected_quality_score) << c.version;
    EXPECT_TRUE(item.at("qualityGate").is_null()) << "written, not left over: " << c.version;
    // Keys that neither the item nor the version had are written too, so a restored item always
    // has the full versioned set.
    for (const auto key : VERSIONED_PLAN_ITEM_KEYS) EXPECT_TRUE(item.contains(key)) << key;
    // Status and error are set by the restore itself, whatever the version holds: the failed state
    // belonged to the replaced image.
    EXPECT_EQ(item.at("status"), json::Value("GENERATED"));
    EXPECT_TRUE(item.at("error").is_null());
    // Only versioned keys are copied, so the version's own instruction and unknown members do not
    // leak into the item.
    EXPECT_FALSE(item.contains("instruction"));
    EXPECT_FALSE(item.contains("extra"));
    EXPECT_EQ(item.at("generationRoute"), json::Value("SOURCE_COMPOSITE"));
    EXPECT_EQ(item.at("lastAdjustment"), json::Value("亮一点"));
    EXPECT_EQ(item.at("previousVersions"), parsed("[1]"));
    json::Object twice = item;
    restore_plan_item_version(twice, parsed(c.version));
    EXPECT_EQ(twice, item) << "restoring twice is restoring once";
  }
}

TEST(PlanItemVersions, RestoringTheNewestTwiceSwapsBack) {
  json::Value item = parsed(R"({"kind":"main","index":1,"status":"QUALITY_FAILED","error":"e",
      "outputRef":"asset://c","prompt":"current","qualityGate":"FAILED","generationRoute":"R","previousVersions":[]})");
  // Builds three states in turn: asset c with prompt current is archived as older, asset d with
  // prompt adjusted as newest, and asset e with prompt latest stays live. Each snapshot has to be
  // taken before the item is changed.
  archive_plan_item_version(item.as_object(), snapshot_plan_item_version(item, "older"));
  item.as_object()["outputRef"] = "asset://d";
  item.as_object()["prompt"] = "adjusted";
  archive_plan_item_version(item.as_object(), snapshot_plan_item_version(item, "newest"));
  item.as_object()["outputRef"] = "asset://e";
  item.as_object()["prompt"] = "latest";
  // Removes a versioned key from the live item, to show below that a swap and back leaves it as
  // null and not absent.
  item.as_object().erase("qualityGate");
  // What the item was, as a version holds it (absent keys at their defaults).
  const std::string before = versioned_state(snapshot_plan_item_version(item, "before"));

  // The live state is saved before it is overwritten and takes the place of the version being
  // restored. That is why the list keeps two entries, and why the second restore below finds the
  // latest state again.
  ASSERT_TRUE(restore_newest_plan_item_version(item.as_object()));
  EXPECT_EQ(*item.find("outputRef"), json::Value("asset://d"));
  EXPECT_EQ(*item.find("prompt"), json::Value("adjusted"));
  EXPECT_EQ(*item.find("status"), json::Value("GENERATED"));
  EXPECT_TRUE(item.find("error")->is_null());
  const auto& versions = item.find("previousVersions")->as_array();
  ASSERT_EQ(versions.size(), 2u) << "the count is kept";
  // Older versions are not touched; only the newest entry is exchanged.
  EXPECT_EQ(*versions[0].find("instruction"), json::Value("older"));
  EXPECT_EQ(*versions[1].find("instruction"), json::Value("恢复前的当前版本"));
  EXPECT_EQ(*versions[1].find("prompt"), json::Value("latest"));

  ASSERT_TRUE(restore_newest_plan_item_version(item.as_object()));
  EXPECT_EQ(versioned_state(item), before);
  EXPECT_TRUE(item.find("qualityGate")->is_null()) << "absent before the first restore, null now";
  EXPECT_EQ(item.find("previousVersions")->size(), 2u);
  // The route lies outside the versioned keys, so neither swap changed it.
  EXPECT_EQ(*item.find("generationRoute"), json::Value("R"));

  // No list, an empty list, an object and a null all count as having no old version. The restore
  // is refused with a message and the item stays exactly as it was, with no half-made change to
  // status or error.
  for (const std::string_view stored : {R"({"kind":"main"})", R"({"previousVersions":[]})",
                                        R"({"previousVersions":{"a":1}})", R"({"previousVersions":null})"}) {
    json::Object without = parsed(stored).as_object();
    const json::Object unchanged = without;
    auto refused = restore_newest_plan_item_version(without);
    ASSERT_FALSE(refused) << stored;
    EXPECT_EQ(refused.error(), "这张图片没有可恢复的旧版本");
    EXPECT_EQ(without, unchanged) << stored;
  }
}

}  // namespace
}  // namespace lumora::listing
