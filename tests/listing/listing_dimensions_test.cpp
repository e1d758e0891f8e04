/*
 * Checks how measures are read from free-text product facts and turned into one line of screen
 * text. Extraction yields triples of name, value and unit; units are normalised in spelling but
 * never converted, and repeated triples are dropped. The composer then picks a compact or a listed
 * form from those triples. Each test is a table of inputs and exact results, so the order of the
 * triples matters too.
 */
#include "listing/listing_dimensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora::listing {
namespace {

using Dims = std::vector<ListingDimension>;

struct ExtractionCase {
  std::vector<std::string> facts;
  Dims expected;
};

TEST(ListingDimensionsTest, ReadsOnlyFirmMeasuresFromFacts) {
  // Net, gross and plain weight all become 重量, so "1.5公斤" and "1.5 KG" give the same triple and
  // only one stays, while 500 g is kept beside it. A fact gives at most one weight: of 2kg and 3kg
  // the first wins.
  const std::vector<ExtractionCase> cases = {
      {{"尺寸：120x80x40mm"}, {{"长", "120", "mm"}, {"宽", "80", "mm"}, {"高", "40", "mm"}}},
      {{"120X80*40 CM"}, {{"长", "120", "cm"}, {"宽", "80", "cm"}, {"高", "40", "cm"}}},
      {{"120×80×40毫米"}, {{"长", "120", "mm"}, {"宽", "80", "mm"}, {"高", "40", "mm"}}},
      // hedge words drop the whole fact
      {{"约120x80x40mm", "长度大概 30cm", "参考尺寸：长 30cm", "重量 左右2kg"}, {}},
      {{"长 30cm 宽 20cm 高 10cm"}, {{"长", "30", "cm"}, {"宽", "20", "cm"}, {"高", "10", "cm"}}},
      {{"厚度：2.5mm", "高：12米"}, {{"厚", "2.5", "mm"}, {"高", "12", "m"}}},
      {{"净重：1.5公斤", "毛重 1.5 KG", "重量 500克"}, {{"重量", "1.5", "kg"}, {"重量", "500", "g"}}},
      // the triple's unit does not normalise: the weight of that fact is lost too
      {{"尺寸 1x2x3千米 重量 5kg"}, {}},
      {{"尺寸 12x8x4 英寸 重量 2kg 重量 3kg"}, {{"重量", "2", "kg"}}},
      {{"长 30cm", " 长 30cm ", "长 30mm"}, {{"长", "30", "cm"}, {"长", "30", "mm"}}},
      // full-width digits and an ideographic space stay as written
      {{"长　３０cm"}, {{"长", "３０", "cm"}}},
      {{"", "　", "颜色：黑色"}, {}},
      {{"120x80x40mm 净重 300g"}, {{"长", "120", "mm"}, {"宽", "80", "mm"}, {"高", "40", "mm"}, {"重量", "300", "g"}}},
  };
  for (const ExtractionCase& c : cases) {
    // The failure text reads the first fact, so each case needs at least one, even if it is an
    // empty string.
    EXPECT_EQ(extract_listing_dimensions(c.facts), c.expected) << c.facts.front();
  }
}

TEST(ListingDimensionsTest, ComposesTheDimensionScreenText) {
  // The compact form needs length, width and height, in that order and with one shared unit;
  // otherwise each measure is listed with its own unit. Weight is left out beside other measures
  // and shown only when it stands alone.
  const std::vector<std::pair<Dims, std::string>> cases = {
      {{{"长", "120", "mm"}, {"宽", "80", "mm"}, {"高", "40", "mm"}, {"重量", "2", "kg"}}, "120×80×40 mm"},
      {{{"长", "120", "mm"}, {"宽", "80", "cm"}, {"高", "40", "mm"}}, "长 120mm · 宽 80cm · 高 40mm"},
      {{{"宽", "80", "mm"}, {"长", "120", "mm"}, {"高", "40", "mm"}}, "宽 80mm · 长 120mm · 高 40mm"},
      {{{"长", "1", "m"}, {"宽", "2", "m"}, {"厚", "3", "m"}, {"高", "4", "m"}, {"重量", "5", "kg"}},
       "长 1m · 宽 2m · 厚 3m · 高 4m"},
      {{{"重量", "2", "kg"}}, "重量 2kg"},
      {{}, ""},
  };
  for (const auto& [dims, text] : cases) EXPECT_EQ(compose_dimension_text(dims), text);
}

TEST(ListingDimensionsTest, NormalisesUnitsWithoutConverting) {
  // The whole unit must match: 千米 is not read as 米, and full-width letters are not folded to
  // ASCII.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" CM ", "cm"}, {"KG", "kg"}, {"米", "m"}, {"毫米", "mm"}, {"公斤", "kg"}, {"克", "g"},
      {"千米", std::nullopt}, {"ｍｍ", std::nullopt}, {"", std::nullopt}, {"inch", std::nullopt},
  };
  for (const auto& [unit, expected] : cases) EXPECT_EQ(normalize_measure_unit(unit), expected) << unit;
}

TEST(ListingDimensionsTest, DedupKeepsTheFirstOfEachTriple) {
  // The unit is part of what is compared, so 10 cm and 10 mm both stay.
  Dims dims = {{"长", "10", "cm"}, {"长", "10", "cm"}, {"长", "10", "mm"}};
  std::set<DimensionTriple> seen;
  dedup_dimensions(dims, seen);
  EXPECT_EQ(dims, (Dims{{"长", "10", "cm"}, {"长", "10", "mm"}}));
}

}  // namespace
}  // namespace lumora::listing
