// The draft generation command's own small rules: manufacturers merged
// from the form and the variants, the fact corrections' check, the title
// fallback and its platform limit, the variant warnings, the medicine-like
// test and the planning notes.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "listing/copy_planning.h"
#include "listing/draft_generation.h"
#include "listing/fact_correction.h"
#include "listing/product_identification.h"

namespace lumora::listing {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON with an array at the
// top. Returning the array by value lets it outlive the parsed document.
json::Array variants_of(std::string_view text) { return json::parse(text)->as_array(); }

TEST(DraftRules, ManufacturersFromTheFormAndTheVariants) {
  const json::Array variants = variants_of(
      R"([{"manufacturer":" 乙 "},{"厂家":"甲"},{"manufacturer":" ","厂家":"丁"},{"manufacturer":7,"厂家":"戊"},"己",{"厂家":"\u3000"}])");
  // Form entries come first, trimmed and without blanks: 丙, 乙. Of the variants, " 乙 " trims to a
  // repeat and 甲 is new. The bare string 己 is no object and adds nothing.
  EXPECT_EQ(merge_listing_manufacturers({" 丙", "", "乙", "  "}, variants),
            (std::vector<std::string>{"丙", "乙", "甲"}))
      << "a present but blank or non-text manufacturer hides the 厂家 member";
  EXPECT_EQ(variant_manufacturer(json::Value::object({{"厂家", " 甲厂 "}})), "甲厂");
  EXPECT_EQ(variant_manufacturer(json::Value("甲厂")), std::nullopt);
}

TEST(DraftRules, FactCorrectionsAreTrimmedAndDeduplicated) {
  auto validated = validate_fact_corrections({.product_name = " 杯 ",
                                              .brand = " 象牌 ",
                                              .model = "",
                                              .product_type = " 保温杯 ",
                                              .facts = {" ", " 500ml", "500ml", "单手开盖", "500ml "}});
  ASSERT_TRUE(validated);
  EXPECT_EQ(validated->product_name, "杯");
  EXPECT_EQ(validated->brand, "象牌");
  EXPECT_EQ(validated->product_type, "保温杯");
  // Trimming comes before the comparison, so " 500ml", "500ml" and "500ml " collapse into the
  // first one's place and the blank entry drops out.
  EXPECT_EQ(validated->facts, (std::vector<std::string>{"500ml", "单手开盖"}));
  // A name made of nothing but spaces, the ideographic one included, is refused even though the
  // brand is filled in; the empty model above was accepted.
  ListingFactCorrections blank_name;
  blank_name.product_name = "\u3000 ";
  blank_name.brand = "象牌";
  EXPECT_EQ(validate_fact_corrections(blank_name).error(), "修正后的商品名称不能为空");
  // The second argument wins when it has text; the first is the fallback. Both come back trimmed.
  EXPECT_EQ(first_non_blank(" 杯具 ", " "), "杯具");
  EXPECT_EQ(first_non_blank(" 杯具 ", " 保温杯"), "保温杯");
}

TEST(DraftRules, TitleFallbackAndPlatformLimit) {
  const std::string long_name(70, 'a');
  std::string cups;
  // 杯 takes three UTF-8 bytes, so 45 of them are 135 bytes. The expected cut at 40 * 3 bytes shows
  // that the limit counts characters and does not split one.
  for (int i = 0; i < 45; ++i) cups += "杯";
  const struct {
    std::string name, category, audience, platform, title;
  } cases[] = {
      {"保温杯", "杯具", "", "jd", "保温杯 杯具"},
      {"保温杯", "", "学生", "jd", "保温杯 学生适用"},
      {"保温杯", "杯具", "学生", "淘宝", "保温杯 杯具 学生适用"},
      {long_name, "", "", "jd", std::string(60, 'a')},
      {long_name, "", "", "XiaoHongShu 店", std::string(40, 'a')},
      {cups, "", "", "小红书", cups.substr(0, 40 * 3)},
      {cups, "", "", "抖音", cups},
  };
  // A 70-letter name is cut to 60 for jd but to 40 for "XiaoHongShu 店", so the platform is matched
  // without regard to case and with other text around it. 45 characters fit whole on 抖音.
  for (const auto& c : cases) {
    EXPECT_EQ(fallback_listing_title(c.name, c.category, c.audience, c.platform), c.title) << c.platform;
  }
}

TEST(DraftRules, VariantWarningsMedicineAndPlanningNotes) {
  const auto two_makers = variants_of(R"([{"manufacturer":"甲"},{"厂家":"乙"}])");
  EXPECT_EQ(variant_manufacturer_warnings(two_makers, 2),
            (std::vector<std::string>{"多规格涉及不同厂家，需要人工确认规格与厂家映射",
                                      "部分规格缺少厂家信息，需要人工补充"}));
  // With no variants at all, the manufacturer count of 2 alone brings the warning about the absent
  // mapping.
  EXPECT_EQ(variant_manufacturer_warnings({}, 2),
            (std::vector<std::string>{"存在多个厂家但未提供规格映射，需要人工确认"}));
  EXPECT_TRUE(variant_manufacturer_warnings(variants_of(R"([{}])"), 2).empty()) << "one variant warns of nothing";

  EXPECT_TRUE(is_medicine_like("维生素", "颗粒"));
  // The first text is enough for a match when the second is empty.
  EXPECT_TRUE(is_medicine_like("感冒灵", ""));
  EXPECT_FALSE(is_medicine_like("保温杯", "杯具"));

  EXPECT_EQ(build_planning_notes("  ", {}), "");
  EXPECT_EQ(build_planning_notes(" 只写已核验 ", {}), "只写已核验");
  EXPECT_EQ(build_planning_notes("", {"容量500ml", "316"}),
            "【随拍图中清晰可见、仍需人工核对的包装信息】容量500ml；316");
  // The newline joins the two parts when both have text; with blank notes the heading starts the
  // result.
  EXPECT_EQ(build_planning_notes("注意", {"容量500ml"}), "注意\n【随拍图中清晰可见、仍需人工核对的包装信息】容量500ml");
}

TEST(DraftRules, AVerifiedIdentityNeedsTheConfidenceAndAModel) {
  const struct {
    double confidence;
    std::string brand, model;
    bool applied;
    std::string brand_after, model_after;
  } cases[] = {
      {0.92, " Acme ", " X3 ", true, "Acme", "X3"},
      {0.95, " ", "X3", true, "象牌", "X3"},
      {0.9199, "Acme", "X3", false, "象牌", ""},
      {0.99, "Acme", " \u3000", false, "象牌", ""},
  };
  // The bound is inclusive: 0.92 applies and 0.9199 does not. A blank discovered brand leaves 象牌
  // in place, while a blank model refuses the whole change, even at 0.99.
  for (const auto& c : cases) {
    // A new product is built per case because an applied identity writes into it; its model starts
    // empty, which is what refused cases expect to find.
    ai_tasks::RecognizedListingPhoto product;
    product.brand = "象牌";
    IdentityDiscovery discovery;
    discovery.selected_brand = c.brand;
    discovery.selected_model = c.model;
    discovery.confidence = c.confidence;
    EXPECT_EQ(apply_verified_identity(product, discovery), c.applied) << c.confidence;
    EXPECT_EQ(product.brand, c.brand_after) << c.confidence;
    EXPECT_EQ(product.model, c.model_after) << c.confidence;
  }
}

}  // namespace
}  // namespace lumora::listing
