/*
 * Checks the records stored with a listing picture: blend quality scores, product dimensions and
 * source text regions. JSON text is parsed and converted into a typed record, or refused as a
 * whole when a field is missing, has the wrong type or is out of range. The quality tests also
 * cover the pass thresholds and the issue list derived from the scores. Written output comes in
 * two key orders, declared order for a list of regions and sorted keys for JSON values, and both
 * are compared as exact text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.h"
#include "imaging/listing_image_records.h"

namespace lumora::imaging {
namespace {

// Each score sits exactly on its threshold, so lowering any one of them by 1 must turn a pass into
// a failure.
const char* const kPassing =
    R"({"groundingScore":70,"shadowContactScore":68,"lightingMatchScore":65,"materialBlendScore":70,)"
    R"("edgeIntegrityScore":72,"issues":[]})";

// The helper returns a value, so it cannot use the ASSERT macros, which need a void function. A
// failed conversion is reported and a default record goes back to the caller.
ListingCommercialBlendQuality read_quality(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  auto quality = json::from_value<ListingCommercialBlendQuality>(*value);
  EXPECT_TRUE(quality) << text;
  return quality.value_or(ListingCommercialBlendQuality{});
}

TEST(CommercialBlendQuality, PassesExactlyAtEachThreshold) {
  auto at_threshold = read_quality(kPassing);
  EXPECT_TRUE(passes_commercial_blend_thresholds(at_threshold));
  // Pointers to members let one loop lower each score in turn while the other four stay on their
  // thresholds, so a failure is down to that score alone.
  std::uint8_t ListingCommercialBlendQuality::*scores[] = {
      &ListingCommercialBlendQuality::grounding_score, &ListingCommercialBlendQuality::shadow_contact_score,
      &ListingCommercialBlendQuality::lighting_match_score, &ListingCommercialBlendQuality::material_blend_score,
      &ListingCommercialBlendQuality::edge_integrity_score};
  for (auto score : scores) {
    // Work on a fresh copy each time; lowering the shared record would carry one short score into
    // the next round.
    auto lower = at_threshold;
    --(lower.*score);
    EXPECT_FALSE(passes_commercial_blend_thresholds(lower));
    // Issues inform only: a passing record with issues still passes.
    auto with_issue = at_threshold;
    with_issue.issues = {kGroundingIssue};
    EXPECT_TRUE(passes_commercial_blend_thresholds(with_issue));
  }
}

TEST(CommercialBlendQuality, IssuesFollowScoreOrderAndEndWithTheMissingEdge) {
  // Every score is one below its threshold, in the order grounding, shadow contact, lighting,
  // material, edge.
  ListingCommercialBlendQuality all_short{69, 67, 64, 69, 71, {}};
  // The false flag adds the missing edge issue after the five score issues; with true, below, it
  // does not appear.
  EXPECT_EQ(commercial_blend_issues(all_short, false),
            (std::vector<std::string>{kGroundingIssue, kShadowContactIssue, kLightingMatchIssue, kMaterialBlendIssue,
                                      kEdgeIntegrityIssue, kNoCleanableEdgeIssue}));
  // Shadow contact 0 is under 68 and edge integrity 71 under 72. Lighting 65 and material 70 equal
  // their limits and raise nothing.
  ListingCommercialBlendQuality two_short{100, 0, 65, 70, 71, {}};
  EXPECT_EQ(commercial_blend_issues(two_short, true),
            (std::vector<std::string>{kShadowContactIssue, kEdgeIntegrityIssue}));
  EXPECT_TRUE(commercial_blend_issues(read_quality(kPassing), true).empty());
}

TEST(CommercialBlendQuality, ReadsBothFormsAndRefusesWrongValues) {
  ListingCommercialBlendQuality passing{70, 68, 65, 70, 72, {}};
  struct Case {
    std::string text;
    bool reads;
  };
  // The object form takes its keys in any order and ignores extra ones; the array form needs
  // exactly six entries in declared order. Scores must be written as whole numbers from 0 to 255,
  // so 70.0 and 7e1 are refused although both equal 70. The issues list is required, and null does
  // not stand in for an empty one.
  const Case cases[] = {
      {kPassing, true},
      {R"({"issues":["a"],"extra":{"x":null},"groundingScore":70,"shadowContactScore":68,)"
       R"("lightingMatchScore":65,"materialBlendScore":70,"edgeIntegrityScore":72})",
       true},
      {"[70,68,65,70,72,[]]", true},
      {"[70,68,65,70,72]", false},
      {"[70,68,65,70,72,[],1]", false},
      {R"({"groundingScore":70.0,"shadowContactScore":68,"lightingMatchScore":65,"materialBlendScore":70,)"
       R"("edgeIntegrityScore":72,"issues":[]})",
       false},
      {R"({"groundingScore":7e1,"shadowContactScore":68,"lightingMatchScore":65,"materialBlendScore":70,)"
       R"("edgeIntegrityScore":72,"issues":[]})",
       false},
      {R"({"groundingScore":256,"shadowContactScore":68,"lightingMatchScore":65,"materialBlendScore":70,)"
       R"("edgeIntegrityScore":72,"issues":[]})",
       false},
      {R"({"groundingScore":-1,"shadowContactScore":68,"lightingMatchScore":65,"materialBlendScore":70,)"
       R"("edgeIntegrityScore":72,"issues":[]})",
       false},
      {R"({"groundingScore":70,"shadowContactScore":68,"lightingMatchScore":65,"materialBlendScore":70,)"
       R"("edgeIntegrityScore":72})",
       false},
      {R"({"groundingScore":70,"shadowContactScore":68,"lightingMatchScore":65,"materialBlendScore":70,)"
       R"("edgeIntegrityScore":72,"issues":null})",
       false},
      {R"({"groundingScore":70,"shadowContactScore":68,"lightingMatchScore":65,"materialBlendScore":70,)"
       R"("edgeIntegrityScore":72,"issues":[1]})",
       false},
      {"null", false},
      {R"("70")", false},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    // Every text is valid JSON, so a refusal below comes from the conversion and not from the
    // parser.
    ASSERT_TRUE(value) << c.text;
    auto quality = json::from_value<ListingCommercialBlendQuality>(*value);
    EXPECT_EQ(quality.has_value(), c.reads) << c.text;
    // The second case carries the issue "a" and so reads well but differs from the passing record.
    if (quality && c.reads && c.text != cases[1].text) {
      EXPECT_EQ(*quality, passing) << c.text;
    }
  }
}

TEST(CommercialBlendQuality, ARepeatedKeyInStoredTextKeepsItsLastValue) {
  // The score 10 comes first and 70 second; keeping the first value would turn a passing record
  // into a failing one.
  auto item = json::parse(
      R"({"commercialFusionQuality":{"groundingScore":10,"groundingScore":70,"shadowContactScore":68,)"
      R"("lightingMatchScore":65,"materialBlendScore":70,"edgeIntegrityScore":72,"issues":[]}})");
  ASSERT_TRUE(item);
  auto quality = json::from_value<ListingCommercialBlendQuality>(item->as_object().at("commercialFusionQuality"));
  ASSERT_TRUE(quality);
  EXPECT_EQ(quality->grounding_score, 70);
}

TEST(CommercialBlendQuality, StoredFormListsKeysInByteOrder) {
  // Five different scores make a swap of two fields visible in the text.
  ListingCommercialBlendQuality quality{81, 82, 83, 84, 85, {kEdgeIntegrityIssue}};
  EXPECT_EQ(json::to_text(commercial_blend_quality_to_json(quality)),
            std::string(R"({"edgeIntegrityScore":85,"groundingScore":81,"issues":[")") + kEdgeIntegrityIssue +
                R"("],"lightingMatchScore":83,"materialBlendScore":84,"shadowContactScore":82})");
  // Reading the written value back must give an equal record, issues included.
  auto back = json::from_value<ListingCommercialBlendQuality>(commercial_blend_quality_to_json(quality));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, quality);
}

TEST(ListingDimensionRecord, KeepsTheValueAsWrittenAndRefusesANumber) {
  auto text = json::from_text<ListingDimension>(R"({"axis":"长","value":"12.5","unit":"cm"})");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, (ListingDimension{"长", "12.5", "cm"}));
  // The array form works here too, and the leading zero of "0120" survives because the value stays
  // text.
  EXPECT_EQ(*json::from_text<ListingDimension>(R"(["重量","0120","g"])"), (ListingDimension{"重量", "0120", "g"}));
  EXPECT_FALSE(json::from_text<ListingDimension>(R"({"axis":"长","value":12.5,"unit":"cm"})"));
  EXPECT_FALSE(json::from_text<ListingDimension>(R"({"axis":"长","unit":"cm"})"));
  // One bad entry fails the whole list.
  EXPECT_FALSE(json::from_text<std::vector<ListingDimension>>(
      R"([{"axis":"长","value":"1","unit":"cm"},{"axis":"宽","value":2,"unit":"cm"}])"));
}

TEST(ListingSourceTextRegionRecord, ReadsTheFullUnsignedRangeAndWritesBothOrders) {
  // 4294967295 is the largest 32-bit unsigned value. One more, in the next check, must be refused
  // and not wrap round to 0.
  EXPECT_TRUE(json::from_text<ListingSourceTextRegion>(
      R"({"x":4294967295,"y":0,"width":10,"height":10,"source":"SOURCE_PRODUCT_PIXELS"})"));
  EXPECT_FALSE(json::from_text<ListingSourceTextRegion>(
      R"({"x":4294967296,"y":0,"width":10,"height":10,"source":"SOURCE_PRODUCT_PIXELS"})"));
  // The source has no default: a region without it is refused.
  EXPECT_FALSE(json::from_text<ListingSourceTextRegion>(R"({"x":0,"y":0,"width":10,"height":10})"));

  ListingSourceTextRegion region{10, 20, 300, 40, kSourceProductPixels};
  // For the vision check: compact, declared order.
  std::vector<ListingSourceTextRegion> regions{region, {0, 0, 1, 1, "OTHER"}};
  // Writing the list directly keeps the declared order x, y, width, height, source; going through
  // to_value, as at the end, sorts the keys instead. Code that compares or stores these texts must
  // keep to one of the two ways.
  EXPECT_EQ(json::to_text(regions),
            R"([{"x":10,"y":20,"width":300,"height":40,"source":"SOURCE_PRODUCT_PIXELS"},)"
            R"({"x":0,"y":0,"width":1,"height":1,"source":"OTHER"}])");
  EXPECT_EQ(json::to_text(std::vector<ListingSourceTextRegion>{}), "[]");
  // Inside a plan item: keys sorted.
  EXPECT_EQ(json::to_text(json::to_value(region)),
            R"({"height":40,"source":"SOURCE_PRODUCT_PIXELS","width":300,"x":10,"y":20})");
}

}  // namespace
}  // namespace lumora::imaging
