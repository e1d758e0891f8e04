// The whole analysis result: what a result stored before the strategy and
// agent members existed reads as, the array form's bounds, which error wins,
// the stored "null", and copies that share nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "product_engine/product_analysis_result.h"
#include "record_cases.h"

namespace lumora::product_engine {
namespace {

using testing::expect_cases;
using testing::text_outcome;
using testing::value_outcome;

using Members = std::vector<std::pair<std::string, std::string>>;

// The 21 members every stored result holds, in declaration order, without
// `knowledge_id` and without the five members added later.
Members required_members() {
  // Values are raw JSON text, so a string carries its own quotes inside the literal. Values passed
  // to `with` must follow the same form.
  return {{"id", R"("task-1")"},         {"product_id", R"("p-1")"},  {"product_name", R"("保温杯")"},
          {"category", R"("杯具")"},     {"brand", R"("")"},          {"model", R"("")"},
          {"material", R"("不锈钢")"},   {"function", R"("")"},       {"usage", R"("")"},
          {"target_customer", R"("")"},  {"selling_points", R"(["保温"])"},
          {"risk_points", "[]"},         {"unknown_facts", R"(["容量"])"},
          {"facts", R"([{"key":"material","label":"材质","value":"不锈钢","source":"text","confidence":0.92,"confirmed":false}])"},
          {"source", R"("local_rule")"}, {"confidence", "0.62"},      {"status", R"("WAITING_CONFIRM")"},
          {"homepage", R"({"sections":[]})"}, {"detail_page", R"({"modules":[]})"}, {"image_plan", "[]"},
          {"updated_at", R"("2026-01-02T03:04:05+00:00")"}};
}

// Replaces the value in place if the key exists, keeping its position, and otherwise appends the
// member at the end. Position matters because the text reader meets members in written order. The
// list is taken by value, so the caller's copy is untouched and calls can be nested.
Members with(Members members, const std::string& key, const std::string& value) {
  for (auto& [k, v] : members) {
    if (k == key) {
      v = value;
      return members;
    }
  }
  members.emplace_back(key, value);
  return members;
}

// Drops the member with exactly this key; an unknown key changes nothing. Calling `without` and
// then `with` for the same key moves that member to the end.
Members without(Members members, const std::string& key) {
  std::erase_if(members, [&](const auto& member) { return member.first == key; });
  return members;
}

// Joins the members in list order without escaping, merging or sorting, so the tests control
// exactly what the text reader sees. An empty list gives `{}`.
std::string object(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // A size above 1 means a member already follows the opening brace, so the first one gets no
    // comma.
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

// The array form: the 21 values with `knowledge_id` as element 18, then
// `extra` further elements.
std::string array(const std::string& knowledge_id, const std::vector<std::string>& extra = {},
                  std::size_t take = SIZE_MAX) {
  std::vector<std::string> values;
  for (const auto& [key, value] : required_members()) {
    // `homepage` follows `status`, the 17th value, so pushing the knowledge id just before it
    // makes it the 18th element.
    if (key == "homepage") values.push_back(knowledge_id);
    values.push_back(value);
  }
  values.insert(values.end(), extra.begin(), extra.end());
  // `take` can cut the list but never pad it, because the smaller size wins. With the default
  // everything stays: 22 elements plus `extra`. A `take` of 21 drops `updated_at`, the last
  // required one.
  values.resize(std::min(values.size(), take));
  std::string out = "[";
  for (const auto& value : values) out += (out.size() > 1 ? "," : "") + value;
  return out + "]";
}

// The message names all 27 members even though 22 elements are enough, so a short array of any
// length ends with this same text.
const std::string kLength27 = "expected struct ProductAnalysisResult with 27 elements";

// Reads a result holding just the 21 older members, then checks the defaults, the text written
// back, and that the other input forms give an equal value. The defaults differ in kind:
// `strategy` and `visual_style` are default-constructed, while the profile, run and review come
// from the `legacy_` functions.
TEST(AnalysisResult, StoredBeforeStrategyAndAgentsReadsWithTheirDefaults) {
  const std::string stored = object(required_members());
  auto read = json::from_text<ProductAnalysisResult>(stored);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->strategy, ProductStrategyPlan{});
  EXPECT_EQ(read->visual_style, VisualStylePlan{});
  EXPECT_EQ(read->visual_profile, legacy_visual_profile());
  EXPECT_EQ(read->agent_run, legacy_agent_run());
  EXPECT_EQ(read->quality_review, legacy_quality_review());
  EXPECT_FALSE(read->knowledge_id);
  EXPECT_EQ(read->facts.at(0).confidence, 0.92);

  // Written again: all 27 keys, the defaults included, in declaration order.
  Members expected = required_members();
  // Offset 17 lands right after `status`, the same place `array` uses. `with` would have appended
  // the key at the end, and the comparison of written text would then fail on order.
  expected.insert(expected.begin() + 17, {"knowledge_id", "null"});
  // `homepage` is already in the list, so it is replaced where it stands. The stored
  // `{"sections":[]}` gains five blank members, written ahead of `sections`.
  expected = with(expected, "homepage",
                  R"({"first_screen_visual_strategy":"","main_selling_point":"","conversion_goal":"",)"
                  R"("recommended_image_types":[],"recommended_copy_direction":"","sections":[]})");
  // `strategy` and the four keys after it are new to the list, so each call appends. The order of
  // these calls must therefore match the order in which the members are written.
  expected = with(expected, "strategy",
                  R"({"product_positioning":"","target_customer":"","customer_problem":"",)"
                  R"("selling_point_priority":[],"commerce_strategy":"","confidence_note":""})");
  expected = with(expected, "visual_style",
                  R"({"style":"","color_direction":"","mood":"","scene_suggestions":[],)"
                  R"("layout_direction":"","rationale":""})");
  expected = with(expected, "visual_profile", json::to_text(legacy_visual_profile()));
  expected = with(expected, "agent_run", json::to_text(legacy_agent_run()));
  expected = with(expected, "quality_review", json::to_text(legacy_quality_review()));
  // 21 stored members, the knowledge id and five later ones make 27. A misspelt key above would
  // append instead of replacing, and this count catches it before the long text comparison.
  ASSERT_EQ(expected.size(), 27u);
  EXPECT_EQ(json::to_text(*read), object(expected));

  // The same from a value, from the array form of 22, and with a null knowledge id.
  for (const std::string& form : {array("null"), object(with(required_members(), "knowledge_id", "null"))}) {
    // Each form goes through both readers, as they are separate paths: one works on the text
    // directly, the other on an already parsed value.
    auto as_text = json::from_text<ProductAnalysisResult>(form);
    ASSERT_TRUE(as_text) << form << "\n" << as_text.error().text();
    EXPECT_EQ(*as_text, *read);
    auto as_value = json::from_value<ProductAnalysisResult>(*json::parse(form));
    ASSERT_TRUE(as_value) << as_value.error().text();
    EXPECT_EQ(*as_value, *read);
  }
  auto known = json::from_text<ProductAnalysisResult>(array(R"("knowledge-7")"));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->knowledge_id, "knowledge-7");
  // Having `homepage` right behind the id in the search text also pins the written position of
  // `knowledge_id`.
  EXPECT_NE(json::to_text(*known).find(R"("knowledge_id":"knowledge-7","homepage")"), std::string::npos);
}

TEST(AnalysisResult, ArrayFormBounds) {
  const std::vector<std::string> later = {"{}", "{}", "{}", "{}", "{}"};
  // Five of the six members of a strategy; `confidence_note` is left off the end. The rows that
  // accept it show that a nested array form may be short too.
  const std::string strategy = R"(["p","t","c",[],"s"])";
  expect_cases<ProductAnalysisResult>({
      {array("null", {}, 21), "invalid length 21, " + kLength27},
      {array("null"), "ok"},
      {array("null", {}, 17), "invalid length 17, " + kLength27},
      {"[]", "invalid length 0, " + kLength27},
      {array("null", {strategy}), "ok"},
      {array("null", {"null"}), "invalid type: null, expected struct ProductStrategyPlan"},
      {array("null", {strategy, R"(["s","c","m",[],"l"])", "null"}),
       "invalid type: null, expected struct ProductVisualProfile"},
      // An error inside a present element wins over the length.
      {array("null", {"{}"}, 23), "missing field `product_positioning`"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {"null", "invalid type: null, expected struct ProductAnalysisResult"},
      {R"("analysis")", "invalid type: string \"analysis\", expected struct ProductAnalysisResult"},
      {"7", "invalid type: integer `7`, expected struct ProductAnalysisResult"},
  });
  // 28 elements: the 27 members must read first, then the extra one fails.
  const std::string profile = json::to_text(legacy_visual_profile());
  const std::string run = json::to_text(legacy_agent_run());
  const std::string review = json::to_text(legacy_quality_review());
  // One element for each later member, in declaration order, which brings the 22 base elements to
  // exactly 27.
  const std::vector<std::string> full = {strategy, R"(["s","c","m",[],"l"])", profile, run, review};
  std::vector<std::string> one_more = full;
  one_more.push_back("1");
  EXPECT_EQ(text_outcome<ProductAnalysisResult>(array("null", full, 27)), "ok");
  // The two readers word the same surplus differently. The text reader finds more input where it
  // expects the array to close, while the value reader knows the element count and reports 28.
  EXPECT_EQ(text_outcome<ProductAnalysisResult>(array("null", one_more, 28)), "trailing characters");
  EXPECT_EQ(value_outcome<ProductAnalysisResult>(array("null", one_more, 28)),
            "invalid length 28, expected fewer elements in array");
  std::string bad_first = array("null", one_more, 28);
  // Position 1 skips the opening bracket, so the first element becomes the number 5 and the array
  // still has 28 elements.
  bad_first.replace(1, std::string(R"("task-1")").size(), "5");
  // The type error wins over the length, which shows that the value reader checks for surplus
  // elements after reading the members.
  EXPECT_EQ(value_outcome<ProductAnalysisResult>(bad_first), "invalid type: integer `5`, expected a string");
}

TEST(AnalysisResult, MemberRulesAndWhichErrorWins) {
  const Members base = required_members();
  // A missing member is noticed once the whole object has been read, so a wrong type elsewhere
  // wins over it; among several missing ones the first declared is named, `id` before `source`.
  // Keys are case-sensitive and unknown ones are ignored, so `ID` does not supply `id`. A third
  // string in a row gives the value reader's outcome where it differs from the text reader's.
  std::vector<testing::ReadCase> cases = {
      {object(without(without(base, "source"), "id")), "missing field `id`"},
      {object(with(without(base, "id"), "brand", "3")), "invalid type: integer `3`, expected a string"},
      // Text meets `source` first when it is written first; a value meets `brand` first.
      {object(with(with(without(without(base, "brand"), "source"), "source", "1"), "brand", "2")),
       "invalid type: integer `1`, expected a string", "invalid type: integer `2`, expected a string"},
      {object(with(base, "confidence", R"("0.8")")), "invalid type: string \"0.8\", expected f64"},
      {object(with(base, "status", R"("confirmed")")),
       "unknown variant `confirmed`, expected one of `READY`, `ANALYZING`, `WAITING_CONFIRM`, `CONFIRMED`, `FAILED`"},
      {object(with(base, "status", R"({"CONFIRMED":null})")), "ok"},
      {object(with(base, "strategy", "null")), "invalid type: null, expected struct ProductStrategyPlan"},
      {object(with(base, "visual_style", "null")), "invalid type: null, expected struct VisualStylePlan"},
      {object(with(base, "visual_profile", "null")), "invalid type: null, expected struct ProductVisualProfile"},
      {object(with(base, "agent_run", "null")), "invalid type: null, expected struct ProductAgentRun"},
      {object(with(base, "quality_review", "null")), "invalid type: null, expected struct ProductQualityReview"},
      {object(with(base, "facts", R"([{"key":"k","value":"v","source":"s","confidence":1,"confirmed":true}])")),
       "missing field `label`"},
      {object(with(without(base, "id"), "ID", R"("x")")), "missing field `id`"},
      {object(with(base, "extra", R"({"a":[1,{"b":null}]})")), "ok"},
  };
  // Null is refused for every member but `knowledge_id`.
  for (const auto& [key, value] : base) {
    // Four members are picked by key; for the rest the stored JSON decides, with an opening
    // bracket meaning a sequence and anything else a string. A new required member that is a
    // number, a boolean or an object needs its own branch here, or it will be expected to report
    // "a string".
    const std::string expected_kind = key == "confidence"                                   ? "f64"
                                      : key == "status"                                     ? "string or map"
                                      : key == "homepage"                                   ? "struct HomepagePlan"
                                      : key == "detail_page"                                ? "struct DetailPagePlan"
                                      : value.starts_with("[")                              ? "a sequence"
                                                                                            : "a string";
    // A status is read as text by the reader's grammar, where null is a syntax error.
    const std::string from_text = key == "status" ? "expected value" : "invalid type: null, expected " + expected_kind;
    cases.push_back({object(with(base, key, "null")), from_text, "invalid type: null, expected " + expected_kind});
  }
  expect_cases<ProductAnalysisResult>(cases);

  // Repeated keys exist only in text, `knowledge_id` included after a null.
  EXPECT_EQ(text_outcome<ProductAnalysisResult>(object(with(base, "knowledge_id", "null")).insert(1, R"("knowledge_id":"k",)")),
            "duplicate field `knowledge_id`");
  // The other required members are absent as well, yet the duplicate is reported, because it is
  // found during reading and missing members are looked for afterwards.
  EXPECT_EQ(text_outcome<ProductAnalysisResult>(R"({"status":"READY","status":"READY"})"), "duplicate field `status`");

  // Integers are accepted for the floating-point member, and the reader applies no range: -2 is
  // kept as it is, not rejected or clamped to 0.
  for (const auto& [given, read] : {std::pair{"1", 1.0}, std::pair{"-2", -2.0}, std::pair{"1e-6", 1e-6}}) {
    auto result = json::from_value<ProductAnalysisResult>(*json::parse(object(with(base, "confidence", given))));
    ASSERT_TRUE(result) << given;
    EXPECT_EQ(result->confidence, read);
  }
}

TEST(AnalysisResult, StoredTextNullMeansNoAnalysis) {
  // The result has two layers. The outer one says whether the text could be read, the inner one
  // whether it held an analysis. A stored null succeeds with an empty inner value, and whitespace
  // around it is allowed.
  auto none = read_stored_analysis(" null\n");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto one = read_stored_analysis(object(required_members()) + " \t\r\n");
  ASSERT_TRUE(one && *one) << one.error().text();
  auto trailing = read_stored_analysis(object(required_members()) + " x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters");
  // A cut-off `nul` and an empty text are read errors. Treating them as "no analysis" would hide a
  // damaged record.
  EXPECT_FALSE(read_stored_analysis("nul"));
  EXPECT_FALSE(read_stored_analysis(""));
}

TEST(AnalysisResult, ACopySharesNothingWithItsSource) {
  auto source = json::from_text<ProductAnalysisResult>(object(with(
      required_members(), "homepage", R"({"sections":[{"key":"k","title":"t","purpose":"p","text_suggestions":["a"],"visual_suggestion":"v"}]})")));
  ASSERT_TRUE(source) << source.error().text();
  // Adding a step makes sure the run has one that the copy can change below, whatever the legacy
  // run starts with.
  source->agent_run.steps.push_back({"vision", "视觉识别", "SKIPPED", "m", "text_only"});
  // The source is captured as text before cloning, so a change at any written depth shows up in
  // one comparison.
  const std::string before = json::to_text(*source);

  ProductAnalysisResult copy = clone_product_analysis_result(*source);
  EXPECT_EQ(copy, *source);
  // The edits reach different depths on purpose: a list element, a list nested inside a section, a
  // step of the run, an optional and a cleared list. A shallow copy of any of these would alter
  // the source text.
  copy.facts[0].value = "changed";
  copy.homepage.sections[0].text_suggestions[0] = "changed";
  copy.agent_run.steps[0].status = "COMPLETED";
  copy.knowledge_id = "k";
  copy.selling_points.clear();
  EXPECT_EQ(json::to_text(*source), before);
  // Guards the check above: if the edits did not reach the written form, an unchanged source would
  // prove nothing.
  EXPECT_NE(json::to_text(copy), before);
}

}  // namespace
}  // namespace lumora::product_engine
