#include <gtest/gtest.h>

#include "pipeline/draft_options.h"
#include "pipeline/json_string_list.h"

namespace lumora::pipeline {
namespace {

using Strings = std::vector<std::string>;

TEST(DraftOptions, StoredFormsReadBackAsDraftAndOptions) {
  const std::string marker(kDraftOptionsMarker);
  struct Case {
    std::string stored;
    std::string selected;
    Strings options;
  };
  const Case cases[] = {
      {"", "", {}},
      {"普通草稿", "普通草稿", {}},
      {marker, marker, {}},
      {marker + "[\"a\"]", marker + "[\"a\"]", {}},
      {marker + "{bad", marker + "{bad", {}},
      {marker + R"({"options":["A"," B ","",3],"selected":" 选中 "})", " 选中 ", {"A", "B"}},
      {marker + R"({"options":["A","B"],"selected":""})", "", {"A", "B"}},
      {marker + R"({"selected":"只有选中"})", "只有选中", {}},
      {marker + R"({"options":[],"selected":""})", marker + R"({"options":[],"selected":""})", {}},
      {"x" + marker + R"({"selected":"s"})", "x" + marker + R"({"selected":"s"})", {}},
  };
  for (const Case& c : cases) {
    DraftOptions read = parse_draft_options(c.stored);
    EXPECT_EQ(read.selected, c.selected) << c.stored;
    EXPECT_EQ(read.options, c.options) << c.stored;
  }
}

TEST(DraftOptions, EncodingDropsBlankAndRepeatedOptionsAndRoundTrips) {
  const Strings options{"A", " A ", "\u3000", "B \"引号\""};
  const std::string stored = encode_draft_options(" 草稿 ", options);
  EXPECT_EQ(stored, std::string(kDraftOptionsMarker) + R"({"options":["A","B \"引号\""],"selected":"草稿"})");
  DraftOptions read = parse_draft_options(stored);
  EXPECT_EQ(read.selected, "草稿");
  EXPECT_EQ(read.options, (Strings{"A", "B \"引号\""}));

  const Strings blanks{" ", ""};
  EXPECT_EQ(encode_draft_options(" 草稿 ", blanks), " 草稿 ");
}

TEST(JsonStringList, OnlyAnArrayOfStringsReads) {
  struct Case {
    std::string_view stored;
    Strings list;
  };
  const Case cases[] = {
      {R"(["12","13"])", {"12", "13"}}, {" \n[\"a\"]\r\n", {"a"}}, {"[]", {}},
      {R"(["a",1])", {}},              {"[12]", {}},               {"null", {}},
      {"12", {}},                      {"", {}},                   {R"({"a":"b"})", {}},
      {"[] x", {}},                    {"[][]", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_json_string_list(c.stored), c.list) << c.stored;
}

}  // namespace
}  // namespace lumora::pipeline
