// Which researched candidates may be confirmed, and how confirmed
// references bind to the image plan: the view an item needs, the four
// binding cases, the workflow's record of the selection and its failures;
// the one writer of a draft's documents and the unchanged-row check.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "listing/draft_row_check.h"
#include "listing/listing_image_plan.h"
#include "listing/reference_confirmation.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::listing {
namespace {

// The default reference is not blank, so a row is refused for its reference only where it passes
// one of its own.
ListingReferenceCandidate candidate(std::string id, bool same, double confidence, std::string angle,
                                    std::string ref = "asset://listing-assets/references/d/x.png") {
  ListingReferenceCandidate c;
  c.id = std::move(id);
  c.same_product = same;
  c.confidence = confidence;
  c.angle = std::move(angle);
  c.resource_ref = std::move(ref);
  return c;
}

TEST(ReferenceConfirmation, SelectsOnlyVerifiedTickedCandidatesInStoredOrder) {
  // Only reference-1 and reference-6 qualify. The others each fail one condition: 2 is not the
  // same product, 3 has 0.849 against a limit of 0.85, 4 has the angle "unknown", and 5 has a
  // blank resource reference. Reference-6 sits exactly on 0.85, which shows that the limit itself
  // passes.
  const std::vector<ListingReferenceCandidate> stored = {
      candidate("reference-1", true, 0.9, "front"),     candidate("reference-2", false, 0.99, "side"),
      candidate("reference-3", true, 0.849, "back"),    candidate("reference-4", true, 0.85, "unknown"),
      candidate("reference-5", true, 0.95, "side", " "), candidate("reference-6", true, 0.85, "Side"),
  };
  // The first row ticks ids out of order, with padding and twice; the answer is trimmed, without
  // duplicates and in stored order. Ids are compared with case, so "Reference-1" matches nothing.
  const struct {
    std::vector<std::string> ticked;
    std::vector<std::string> selected;  // empty: refused
  } cases[] = {
      {{"reference-6", " reference-1 ", "reference-6"}, {"reference-1", "reference-6"}},
      {{"reference-2", "reference-3", "reference-4", "reference-5"}, {}},
      {{"", "  ", "reference-9"}, {}},
      {{"Reference-1"}, {}},
  };
  for (const auto& c : cases) {
    auto selected = select_confirmed_references(stored, c.ticked);
    // An empty expected list stands for a refusal: a selection with nothing left in it is an
    // error, not an empty success.
    if (c.selected.empty()) {
      ASSERT_FALSE(selected);
      EXPECT_EQ(selected.error(), kNoConfirmableReference);
      continue;
    }
    ASSERT_TRUE(selected) << selected.error();
    std::vector<std::string> ids;
    for (const auto& r : *selected) ids.push_back(r.id);
    EXPECT_EQ(ids, c.selected);
  }
  // The confirmed record carries the angle as stored, capital S included; binding has to ignore
  // case later.
  EXPECT_EQ(select_confirmed_references(stored, std::vector<std::string>{"reference-6"})->front(),
            (ConfirmedReference{"reference-6", "asset://listing-assets/references/d/x.png", "Side"}));
}

TEST(ReferenceConfirmation, RequiredAngleIsTheFirstRowWithAWord) {
  // Rows are tried in a fixed order and the first match wins, so a text naming both the back and
  // the packaging gives "back". Headline and supportingCopy are both read, a supportingCopy that
  // is no text is passed over, and an item without a match needs the front.
  const struct {
    std::string item;
    std::string_view angle;
  } cases[] = {
      {R"({"headline":"刀头微距"})", "top_detail"},
      {R"({"headline":"背面与包装"})", "back"},  // row 2 before row 4
      {R"({"headline":"侧45度"})", "side"},
      {R"({"supportingCopy":"包装清单"})", "packaging"},
      {R"({"supportingCopy":"接口特写"})", "detail"},
      {R"({"headline":"手持使用"})", "lifestyle"},
      {R"({"headline":"正面主图","supportingCopy":1})", "front"},
      {R"({"title":"背面"})", "front"},  // other members are not read
      {R"(["背面"])", "front"},
      // The prompts carry every item's shared reference note and layout
      // hint; they say nothing about this item's view.
      {R"({"prompt":"画面顶部留白，保留真实包装","backgroundPrompt":"接口特写"})", "front"},
  };
  for (const auto& c : cases) EXPECT_EQ(required_item_angle(*json::parse(c.item)), c.angle) << c.item;
}

TEST(ReferenceConfirmation, BindingCases) {
  // The workflow already holds a candidate list and a REVIEW status, so the test can tell a merge
  // into the existing record from a replacement of it.
  json::Value raw_input = *json::parse(
      R"({"source_images":["asset://listing-assets/photo.jpg","b"],"_listing_workflow":{"stage":"REFERENCE_REVIEW",)"
      R"("reference_research":{"status":"REVIEW","candidates":[{"id":"keep"}]}}})");
  // The headlines decide the view each item needs: side, packaging, front and, for the
  // three-quarter text, front again. The bare string checks that an element which is no object is
  // tolerated.
  json::Value plan = *json::parse(R"([
    {"kind":"main","index":1,"headline":"侧面展示","status":"PLANNED","sourceRef":"old"},
    {"kind":"main","index":2,"headline":"包装展示","status":"PLANNED","sourceRef":"old","referenceAssetId":"x"},
    {"kind":"main","index":3,"headline":"正面主图","status":"PLANNED","sourceRef":"old"},
    "not an item",
    {"kind":"detail","index":1,"headline":"三分之四视角","status":"PLANNED"}
  ])");
  // Two references cover the side, one spelled "Side", so the test fixes both the match without
  // case and the choice of the first in list order.
  const std::vector<ConfirmedReference> references = {
      {"reference-2", "asset://listing-assets/references/d/s.png", "Side"},
      {"reference-3", "asset://listing-assets/references/d/s2.png", "side"},
      {"reference-4", "asset://listing-assets/references/d/t.png", "three_quarter"},
  };
  ASSERT_TRUE(apply_confirmed_references(raw_input, plan, references));
  // This refers to the array inside the plan, so the checks after the later push_back and second
  // confirmation see the updated items through the same name.
  const auto& items = plan.as_array();
  // A: the first side reference, the capital S kept.
  EXPECT_EQ(json::to_text(items[0]),
            R"({"generationRoute":"CONTROLLED_REFERENCE_EDIT","headline":"侧面展示","index":1,"kind":"main",)"
            R"("preserveSourcePixels":false,"referenceAngle":"Side","referenceAssetId":"reference-2",)"
            R"("renderStrategy":"CONTROLLED_REFERENCE_EDIT","sourceOrigin":"CONFIRMED_REFERENCE",)"
            R"("sourceRef":"asset://listing-assets/references/d/s.png","status":"PLANNED"})");
  // B: no packaging reference.
  EXPECT_EQ(json::to_text(items[1]),
            R"({"error":"缺少 packaging 角度的真实商品图，禁止模型猜测","headline":"包装展示","index":2,"kind":"main",)"
            R"("referenceAssetId":"x","requiredAngle":"packaging","status":"REFERENCE_REQUIRED"})");
  // D: the operator's first photo for the front.
  EXPECT_EQ(json::to_text(items[2]),
            R"({"generationRoute":"CONTROLLED_REFERENCE_EDIT","headline":"正面主图","index":3,"kind":"main",)"
            R"("preserveSourcePixels":false,"referenceAngle":"front","renderStrategy":"CONTROLLED_REFERENCE_EDIT",)"
            R"("sourceOrigin":"OPERATOR_UPLOAD","sourceRef":"asset://listing-assets/photo.jpg","status":"PLANNED"})");
  // An element that is no object stays in place, so the positions of the items after it do not
  // shift.
  EXPECT_EQ(items[3], json::Value("not an item"));
  // The three-quarter reference binds nothing: its item needs the front.
  EXPECT_EQ(*items[4].find("sourceOrigin"), json::Value("OPERATOR_UPLOAD"));

  // The confirmation edits the stored workflow in place: the stage moves from REFERENCE_REVIEW to
  // STRATEGY_READY, and the research status from REVIEW to CONFIRMED.
  const json::Value& workflow = *raw_input.find("_listing_workflow");
  EXPECT_EQ(*workflow.find("schema_version"), json::Value(4));
  EXPECT_EQ(*workflow.find("stage"), json::Value("STRATEGY_READY"));
  EXPECT_EQ(*workflow.find("next_action"), json::Value("生成并验收 1 张首图样片；人工确认后才能生成剩余整套图片"));
  const json::Value& research = *workflow.find("reference_research");
  // The record lists what the operator confirmed, not what was used: reference-3 and reference-4
  // are here although no item was bound to them.
  EXPECT_EQ(json::to_text(*research.find("selectedAssetIds")), R"(["reference-2","reference-3","reference-4"])");
  EXPECT_EQ(*research.find("status"), json::Value("CONFIRMED"));
  EXPECT_EQ(*research.find("selectionMode"), json::Value("OPERATOR_CONFIRMED"));
  // Only the type is checked, so the test does not depend on the recorded value.
  EXPECT_TRUE(research.find("selectedAt")->is_string());
  // The researched candidates must survive the confirmation; only the selection is added beside
  // them.
  EXPECT_EQ(research.find("candidates")->size(), 1u);

  // A later confirmation with a packaging reference binds the waiting item
  // and it waits no more; a front reference does not displace the
  // seller's own photo, and an item already made from that photo keeps its
  // route.
  plan.as_array().push_back(*json::parse(
      R"({"kind":"detail","index":4,"headline":"尺寸","sourceRef":"asset://listing-assets/photo.jpg",)"
      R"("renderStrategy":"SOURCE_COMPOSITE","preserveSourcePixels":true,"status":"NOT_REQUESTED"})"));
  const std::vector<ConfirmedReference> later = {
      {"reference-5", "asset://listing-assets/references/d/front.png", "front"},
      {"reference-6", "asset://listing-assets/references/d/box.png", "packaging"},
  };
  ASSERT_TRUE(apply_confirmed_references(raw_input, plan, later));
  // Binding a waiting item also removes its error and requiredAngle and replaces the old
  // referenceAssetId "x". The status goes from REFERENCE_REQUIRED to NOT_REQUESTED, whereas an
  // item that never waited kept PLANNED above.
  EXPECT_EQ(json::to_text(items[1]),
            R"({"generationRoute":"CONTROLLED_REFERENCE_EDIT","headline":"包装展示","index":2,"kind":"main",)"
            R"("preserveSourcePixels":false,"referenceAngle":"packaging","referenceAssetId":"reference-6",)"
            R"("renderStrategy":"CONTROLLED_REFERENCE_EDIT","sourceOrigin":"CONFIRMED_REFERENCE",)"
            R"("sourceRef":"asset://listing-assets/references/d/box.png","status":"NOT_REQUESTED"})");
  // A confirmed front reference is available this time, yet the photo bound by the first
  // confirmation stays the source.
  EXPECT_EQ(*items[2].find("sourceRef"), json::Value("asset://listing-assets/photo.jpg"));
  // Since sourceRef already equals the photo, only referenceAngle and sourceOrigin are added. No
  // generationRoute appears, and preserveSourcePixels stays true.
  EXPECT_EQ(json::to_text(items[5]),
            R"({"headline":"尺寸","index":4,"kind":"detail","preserveSourcePixels":true,"referenceAngle":"front",)"
            R"("renderStrategy":"SOURCE_COMPOSITE","sourceOrigin":"OPERATOR_UPLOAD",)"
            R"("sourceRef":"asset://listing-assets/photo.jpg","status":"NOT_REQUESTED"})");

  // C: no operator photo; the front item keeps its source and waits.
  json::Value no_photo = *json::parse(R"({"source_images":[7],"_listing_workflow":{"reference_research":"x"}})");
  // Neither source can serve this item: the only entry in source_images is the number 7, which is
  // no reference text, and the confirmed references hold side and three-quarter views but no
  // front.
  json::Value front = *json::parse(R"([{"prompt":"正面","sourceRef":"old","status":"PLANNED"}])");
  ASSERT_TRUE(apply_confirmed_references(no_photo, front, references));
  EXPECT_EQ(json::to_text(front),
            R"([{"error":"缺少商品正面实拍图","prompt":"正面","requiredAngle":"front","sourceRef":"old",)"
            R"("status":"REFERENCE_REQUIRED"}])");
  // The research value was the text "x". It is replaced by an object with just the four members of
  // a confirmation: selectedAssetIds, status, selectionMode and selectedAt.
  EXPECT_EQ(no_photo.find("_listing_workflow")->find("reference_research")->size(), 4u);

  // A plan that is no array stays; the workflow still moves.
  json::Value object_plan = *json::parse(R"({"kind":"main"})");
  // A missing workflow is created, unlike the null one below, which is refused.
  json::Value bare = json::Value::object();
  ASSERT_TRUE(apply_confirmed_references(bare, object_plan, references));
  EXPECT_EQ(json::to_text(object_plan), R"({"kind":"main"})");
  EXPECT_EQ(*bare.find("_listing_workflow")->find("stage"), json::Value("STRATEGY_READY"));

  // A workflow member that is present but no object is an error, so a damaged record is not
  // overwritten with a fresh one.
  json::Value null_workflow = *json::parse(R"({"_listing_workflow":null})");
  auto refused = apply_confirmed_references(null_workflow, object_plan, references);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "商品草稿工作流状态格式错误");
}

// Every item of the standard plan (5 main, 8 detail, no scenes) after a
// confirmation of a front and a side reference, with the seller's photo.
TEST(ReferenceConfirmation, StandardPlanAfterAFrontAndSideConfirmation) {
  // The plan comes from the real strategy builder instead of handwritten items, so a change in its
  // standard headlines or copy that names another view would show up here as a waiting or
  // differently bound item.
  ListingImagePlanInput input;
  input.product_name = "Acme X3 Pro 电动牙刷";
  input.category = "个护";
  input.selling_points = {"声波清洁", "续航 30 天"};
  input.source_images = {"asset://listing-assets/photo.jpg"};
  input.platform = "jd";
  input.main_image_count = 5;
  input.detail_image_count = 8;
  input.image_style = "高级电商摄影、主体真实、排版清晰";
  json::Value plan = build_listing_strategy(input, 0);
  json::Value raw_input = *json::parse(R"({"source_images":["asset://listing-assets/photo.jpg"]})");
  // Both references are confirmed, but neither should be used: front items prefer the seller's
  // photo, and no standard item asks for the side.
  const std::vector<ConfirmedReference> references = {{"reference-1", "asset://r/front.png", "front"},
                                                      {"reference-2", "asset://r/side.png", "side"}};
  ASSERT_TRUE(apply_confirmed_references(raw_input, plan, references));
  // Five main and eight detail items; the confirmation neither adds nor drops one.
  ASSERT_EQ(plan.size(), 13u);
  // No item's own texts name another view: every item is made from the
  // seller's photo and none waits; the dimension screen stays a composite.
  std::string origins;
  for (const json::Value& item : plan.as_array()) {
    EXPECT_NE(*item.find("status"), json::Value("REFERENCE_REQUIRED"));
    EXPECT_EQ(*item.find("sourceRef"), json::Value("asset://listing-assets/photo.jpg"));
    // Keeps the first letter of each origin: O for OPERATOR_UPLOAD, C for CONFIRMED_REFERENCE. The
    // final comparison then shows by position which item took another source.
    origins += item.find("sourceOrigin")->as_string().substr(0, 1);
    // The photo is already the source of this item, so binding must leave its route alone and not
    // turn it into a reference edit.
    if (*item.find("layoutTemplate") == json::Value("dimension_diagram")) {
      EXPECT_EQ(*item.find("renderStrategy"), json::Value("SOURCE_COMPOSITE"));
    }
  }
  EXPECT_EQ(origins, std::string(13, 'O'));
}


TEST(ReferenceConfirmation, DocumentsWriterAndUnchangedRowCheck) {
  testing::SchemaDatabase home;
  // The insert leaves out the JSON columns, so the reads below see the defaults of the schema.
  // Reviewer, note and the time 't0' are filled in so that the later update can be seen to clear
  // or change them.
  home.exec(
      "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't');"
      "INSERT INTO listing_drafts (id, store_id, source_product_name, status, review_required, reviewer, "
      "review_note, created_at, updated_at) VALUES ('d', 's1', '杯', 'DRAFT', 0, 'r', 'n', 't0', 't0');");
  db::DbConnection& connection = home.connection();
  // The order of the columns here is the order of the texts in the snapshot, and the later check
  // must be given the same list.
  constexpr std::array<std::string_view, 2> kColumns = {"raw_input_json", "review_reasons_json"};
  // The result has two layers: the outer one says whether the query worked, the inner one whether
  // the row exists. An unknown id is therefore a success without a row, as the "nope" case shows.
  const auto read = read_draft_for_change(connection, kColumns, "d");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->texts, (std::vector<std::string>{"{}", "[]"}));
  // With nothing written in between, the snapshot still matches the row.
  EXPECT_TRUE(check_draft_unchanged(connection, kColumns, "d", **read));
  EXPECT_FALSE(*read_draft_for_change(connection, kColumns, "nope"));

  // The keys are given with b before a, while the stored text has a before b, so the written
  // document does not depend on the order of the input.
  const json::Value raw = *json::parse(R"({"b":1,"a":[]})");
  // One call writes both documents, the status and the reasons. With two reasons given,
  // review_required goes from 0 to 1, and the earlier reviewer and note are set to NULL.
  ASSERT_TRUE(update_listing_draft_documents(connection, "d", raw, json::Value::array(), "REFERENCE_REVIEW",
                                             {"一", "二"}));
  // Columns are joined with | and the row ends in a newline. The ifnull calls make a cleared
  // column readable, and the last column only tells whether the time moved away from 't0'.
  EXPECT_EQ(testing::dump_joined_rows(connection,
                                      "SELECT raw_input_json, image_plan_json, status, review_required, "
                                      "review_reasons_json, ifnull(reviewer, 'NULL'), ifnull(review_note, 'NULL'), "
                                      "updated_at != 't0' FROM listing_drafts",
                                      {}),
            "{\"a\":[],\"b\":1}|[]|REFERENCE_REVIEW|1|[\"一\",\"二\"]|NULL|NULL|1\n");
  // The snapshot is the one taken before the update, so its "{}" and "[]" no longer match and the
  // check must report the change.
  const auto check = check_draft_unchanged(connection, kColumns, "d", **read);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), kDraftChangedMeanwhile);

  // No row: nothing changes, no error; a vanished row is a change.
  EXPECT_TRUE(update_listing_draft_documents(connection, "nope", raw, raw, "X", {}));
  // The update of an unknown id must not insert a row either.
  EXPECT_EQ(testing::dump_joined_rows(connection, "SELECT count(*) FROM listing_drafts", {}), "1\n");
  home.exec("DELETE FROM listing_drafts");
  // A deleted row gives the same error as an edited one, so a caller has one case to handle.
  EXPECT_EQ(check_draft_unchanged(connection, kColumns, "d", **read).error(), kDraftChangedMeanwhile);

  // Reasons that are no list of texts read as none.
  EXPECT_EQ(read_review_reasons(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  // Empty, unparsable, object and null texts all give an empty list. A list with one element that
  // is no text is dropped as a whole; "a" is not kept from ["a",1].
  for (std::string_view odd : {"", "x", R"({"a":1})", R"(["a",1])", "null"}) {
    EXPECT_TRUE(read_review_reasons(odd).empty()) << odd;
  }
}

}  // namespace
}  // namespace lumora::listing
