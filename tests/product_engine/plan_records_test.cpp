// The plan records of an analysis: which members must be given, which read
// as empty, how their array forms run short or long, which record each
// error names, and that `key` identifiers report the value found.
#include <gtest/gtest.h>

#include "product_engine/detail_page_plan.h"
#include "product_engine/homepage_plan.h"
#include "product_engine/image_plan.h"
#include "product_engine/product_fact.h"
#include "product_engine/strategy_plans.h"
#include "record_cases.h"

namespace lumora::product_engine {
namespace {

using testing::expect_cases;
using testing::rewritten;

// What the text reader says about an array with too many elements. It stops after the last member
// it expects and finds more input, while the reader of a parsed value knows the full length and
// reports that instead.
const std::string kTrailing = "trailing characters";

// All six members are required and none takes null. Unknown members are skipped whatever they
// hold, and an integer is accepted for the confidence, but not a number in quotes.
TEST(PlanRecords, ProductFactReading) {
  // Each row holds the input and the expected outcome. A second message is given where reading
  // from text and reading from a parsed value differ; otherwise one message serves for both. An
  // array of five elements is reported with the length it reached, 5, and the full count, 6.
  expect_cases<ProductFact>({
      {R"({"key":"k","label":"l","value":"v","source":"s","confidence":1,"confirmed":false,"x":{"y":[1]}})", "ok"},
      {R"(["k","l","v","s",0.5,true])", "ok"},
      {"{}", "missing field `key`"},
      {R"({"key":"k","label":"l","value":"v","source":"s","confidence":1})", "missing field `confirmed`"},
      {R"({"key":5,"label":"l"})", "invalid type: integer `5`, expected a string"},
      {R"({"key":"k","label":"l","value":"v","source":"s","confidence":"0.9","confirmed":true})",
       "invalid type: string \"0.9\", expected f64"},
      {R"({"key":"k","label":"l","value":"v","source":"s","confidence":null,"confirmed":true})",
       "invalid type: null, expected f64"},
      {R"({"key":"k","label":"l","value":"v","source":"s","confidence":1,"confirmed":1})",
       "invalid type: integer `1`, expected a boolean"},
      // Text reports the first bad member written, a value the smallest key.
      {R"({"value":1,"confidence":"x"})", "invalid type: integer `1`, expected a string",
       "invalid type: string \"x\", expected f64"},
      {R"(["k","l","v","s",0.5])", "invalid length 5, expected struct ProductFact with 6 elements"},
      {R"([])", "invalid length 0, expected struct ProductFact with 6 elements"},
      {R"(["k","l","v","s",0.5,true,1])", kTrailing, "invalid length 7, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct ProductFact"},
  });
  // Reads the members in reverse order and writes them in declaration order. The integer 1 comes
  // back as 1.0, since the member is a double.
  EXPECT_EQ(rewritten<ProductFact>(R"({"confirmed":false,"confidence":1,"source":"","value":"","label":"","key":""})"),
            R"({"key":"","label":"","value":"","source":"","confidence":1.0,"confirmed":false})");
  ProductFact fact{"brand", "品牌", "A/B", "text", 0.85, true};
  // Going through a JSON value sorts the members by key, unlike the direct writer above. Neither
  // the slash nor the Chinese label is escaped.
  EXPECT_EQ(json::to_text(json::to_value(fact)),
            R"({"confidence":0.85,"confirmed":true,"key":"brand","label":"品牌","source":"text","value":"A/B"})");
}

// Only `sections` is required. A member with a default may be absent, but an explicit null is an
// error, because null is not a string or a sequence. Names are matched exactly, so `Sections` is
// an unknown member and the required one still counts as missing.
TEST(PlanRecords, HomepagePlanReading) {
  // Just the five members a section must have, so the rewritten plan below shows what the other
  // four default to.
  const std::string section = R"({"key":"k","title":"t","purpose":"p","text_suggestions":[],"visual_suggestion":"v"})";
  // Errors inside a section name the section's record, not the plan's. The length message gives
  // the full member count, so a section cut after three elements says 9, although five are enough.
  expect_cases<HomepagePlan>({
      {R"({"sections":[]})", "ok"},
      {"{}", "missing field `sections`"},
      {R"({"main_selling_point":"m","Sections":[]})", "missing field `sections`"},
      {R"({"sections":null})", "invalid type: null, expected a sequence"},
      {R"({"sections":[],"conversion_goal":null})", "invalid type: null, expected a string"},
      {R"({"sections":[],"recommended_image_types":["a",3]})", "invalid type: integer `3`, expected a string"},
      // Only `sections` has no default, so a short array always stops at 5.
      {"[]", "invalid length 5, expected struct HomepagePlan with 6 elements"},
      {R"(["a","b","c",[],"d"])", "invalid length 5, expected struct HomepagePlan with 6 elements"},
      {R"(["a","b","c",[],"d",[]])", "ok"},
      {R"(["a","b","c",[],"d",[],1])", kTrailing, "invalid length 7, expected fewer elements in array"},
      {R"({"sections":["x"]})", "invalid type: string \"x\", expected struct HomepageSection"},
      {R"({"sections":[{"key":5}]})", "invalid type: integer `5`, expected a string"},
      {R"({"sections":[{"key":"k","purpose":"p","text_suggestions":[]}]})", "missing field `title`"},
      {R"({"sections":[["k","t","p",[],"v"]]})", "ok"},
      {R"({"sections":[["k","t","p"]]})", "invalid length 3, expected struct HomepageSection with 9 elements"},
      {R"({"sections":[["k","t","p",[],"v",[],"c","d","g",1]]})", kTrailing,
       "invalid length 10, expected fewer elements in array"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {R"("plan")", "invalid type: string \"plan\", expected struct HomepagePlan"},
  });
  // Members left out on input are written out with their defaults, so the output is always the
  // full form.
  EXPECT_EQ(rewritten<HomepagePlan>(R"({"sections":[)" + section + "]}"),
            R"({"first_screen_visual_strategy":"","main_selling_point":"","conversion_goal":"",)"
            R"("recommended_image_types":[],"recommended_copy_direction":"","sections":[{"key":"k","title":"t",)"
            R"("purpose":"p","text_suggestions":[],"visual_suggestion":"v","image_needs":[],"copy_direction":"",)"
            R"("design_recommendation":"","conversion_goal":""}]})");
  // An empty plan writes `sections` as an empty list, so its own output can be read back despite
  // that member being required.
  HomepagePlan plan;
  EXPECT_EQ(json::to_text(json::to_value(plan)),
            R"({"conversion_goal":"","first_screen_visual_strategy":"","main_selling_point":"",)"
            R"("recommended_copy_direction":"","recommended_image_types":[],"sections":[]})");
}

// The plan has a single member, so its array form is a list holding the list of modules. `[[]]` is
// a plan without modules, `[]` lacks the member, and `[[],[]]` has one element too many.
TEST(PlanRecords, DetailPagePlanReading) {
  // A module has six required members followed by seven with defaults. Its array form may
  // therefore stop after six elements, while five fail and fourteen are too many. A defaulted
  // element that is present must still have the right type, so null fails there.
  expect_cases<DetailPagePlan>({
      {R"({"modules":[]})", "ok"},
      {"{}", "missing field `modules`"},
      {R"({"modules":null})", "invalid type: null, expected a sequence"},
      {"[]", "invalid length 0, expected struct DetailPagePlan with 1 element"},
      {"[[]]", "ok"},
      {"[[],[]]", kTrailing, "invalid length 2, expected fewer elements in array"},
      {R"({"modules":[{}]})", "missing field `key`"},
      {R"({"modules":[{"key":"k","title":"t","purpose":"p","required_image_types":[],"text_suggestions":[]}]})",
       "missing field `selling_points`"},
      {R"({"modules":[{"key":5}]})", "invalid type: integer `5`, expected a string"},
      {R"({"modules":[["k","t","p",[],[],[]]]})", "ok"},
      {R"({"modules":[["k","t","p",[],[]]]})", "invalid length 5, expected struct DetailPageModule with 13 elements"},
      {R"({"modules":[["k","t","p",[],[],[],"","","",[],"","","",1]]})", kTrailing,
       "invalid length 14, expected fewer elements in array"},
      {R"({"modules":[["k","t","p",[],[],[],null]]})", "invalid type: null, expected a string"},
      {R"({"modules":[["k","t","p",[],[],[],"","","",null]]})", "invalid type: null, expected a sequence"},
      {R"({"modules":[7]})", "invalid type: integer `7`, expected struct DetailPageModule"},
      {"true", "invalid type: boolean `true`, expected struct DetailPagePlan"},
  });
  // The array form is accepted on input only; the writer gives objects with all thirteen members.
  EXPECT_EQ(rewritten<DetailPagePlan>(R"({"modules":[["k","t","p",["a"],["b"],["c"]]]})"),
            R"({"modules":[{"key":"k","title":"t","purpose":"p","required_image_types":["a"],)"
            R"("text_suggestions":["b"],"selling_points":["c"],"marketing_purpose":"","user_question":"",)"
            R"("trust_method":"","image_needs":[],"copy_direction":"","conversion_goal":"",)"
            R"("design_recommendation":""}]})");
  // A default module has every required member present but empty, in sorted key order as for any
  // parsed value.
  EXPECT_EQ(json::to_text(json::to_value(DetailPageModule{})),
            R"({"conversion_goal":"","copy_direction":"","design_recommendation":"","image_needs":[],"key":"",)"
            R"("marketing_purpose":"","purpose":"","required_image_types":[],"selling_points":[],)"
            R"("text_suggestions":[],"title":"","trust_method":"","user_question":""})");
}

// The number may be left out and reads as 0, while the five members after it are required. In the
// array form the number cannot be skipped, because elements are matched by position.
TEST(PlanRecords, ImagePlanReading) {
  // Pastes the number in as raw JSON text, so its spelling reaches the reader unchanged: `2.0`,
  // `1e2` and a quoted "2" must each be told apart.
  const auto with_number = [](const std::string& number) {
    return R"({"image_number":)" + number +
           R"(,"image_type":"main","purpose":"p","description":"d","text_overlay":[],"required_facts":[]})";
  };
  // 4294967295 is the largest 32-bit unsigned value. One more, or -1, is an integer outside the
  // range and gives "invalid value"; anything written as a fraction or with an exponent has the
  // wrong type, even when it is whole, as 1e2 is.
  expect_cases<ImagePlan>({
      {R"({"image_type":"main","purpose":"p","description":"d","text_overlay":[],"required_facts":[]})", "ok"},
      {with_number("4294967295"), "ok"},
      {with_number("-1"), "invalid value: integer `-1`, expected u32"},
      {with_number("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {with_number("2.0"), "invalid type: floating point `2.0`, expected u32"},
      {with_number("1e2"), "invalid type: floating point `100.0`, expected u32"},
      {with_number(R"("2")"), "invalid type: string \"2\", expected u32"},
      {R"({"image_number":1,"IMAGE_TYPE":"main","purpose":"p"})", "missing field `image_type`"},
      {R"({"image_type":"main","purpose":"p","description":"d","text_overlay":[],"required_facts":[],"scene":null})",
       "invalid type: null, expected a string"},
      {R"({"image_type":"m","purpose":"p","description":"d","text_overlay":[],"required_facts":[],)"
       R"("required_confirmation":0})",
       "invalid type: integer `0`, expected a boolean"},
      // The defaulted number counts as taken: an empty array stops at 1.
      {"[]", "invalid length 1, expected struct ImagePlan with 15 elements"},
      {R"([1,"main","p","d",[]])", "invalid length 5, expected struct ImagePlan with 15 elements"},
      {R"([1,"main","p","d",[],[]])", "ok"},
      {R"([1,"main","p","d",[],[],"","","","","",[],"",[],true,0])", kTrailing,
       "invalid length 16, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct ImagePlan"},
  });
  // Direct writing keeps the declaration order, which starts with `image_number`. The same record
  // through a JSON value, checked next, comes out sorted by key.
  EXPECT_EQ(json::to_text(ImagePlan{}),
            R"({"image_number":0,"image_type":"","purpose":"","description":"","text_overlay":[],)"
            R"("required_facts":[],"scene":"","camera_angle":"","content":"","text_area":"","background":"",)"
            R"("forbidden_elements":[],"visual_risk":"","source_evidence":[],"required_confirmation":false})");
  EXPECT_EQ(json::to_text(json::to_value(ImagePlan{})),
            R"({"background":"","camera_angle":"","content":"","description":"","forbidden_elements":[],)"
            R"("image_number":0,"image_type":"","purpose":"","required_confirmation":false,"required_facts":[],)"
            R"("scene":"","source_evidence":[],"text_area":"","text_overlay":[],"visual_risk":""})");
  // One bad element fails the whole list, even when the plans before it are good. An empty list is
  // fine.
  expect_cases<std::vector<ImagePlan>>({
      {"[]", "ok"},
      {R"([[1,"m","p","d",[],[]],null])", "invalid type: null, expected struct ImagePlan"},
      {"{}", "invalid type: map, expected a sequence"},
  });
}

// Both plans have five required members and a last one with a default, so five array elements are
// enough. The default covers absence only: null in sixth place is still an error.
TEST(PlanRecords, StrategyAndStylePlansReading) {
  // With several members missing, the error names the first in declaration order, so `{}` reports
  // `product_positioning`.
  expect_cases<ProductStrategyPlan>({
      {"{}", "missing field `product_positioning`"},
      {R"(["p","t","c",[],"s"])", "ok"},
      {R"(["p","t","c",[]])", "invalid length 4, expected struct ProductStrategyPlan with 6 elements"},
      {"[]", "invalid length 0, expected struct ProductStrategyPlan with 6 elements"},
      {R"(["p","t","c",[],"s","n",1])", kTrailing, "invalid length 7, expected fewer elements in array"},
      {R"(["p","t","c",[],"s",null])", "invalid type: null, expected a string"},
      {R"(["p","t","c","a","s"])", "invalid type: string \"a\", expected a sequence"},
      // In declaration order: text reports `target_customer`, a value `commerce_strategy`.
      {R"({"product_positioning":"p","target_customer":1,"customer_problem":"c","selling_point_priority":[],)"
       R"("commerce_strategy":2})",
       "invalid type: integer `1`, expected a string", "invalid type: integer `2`, expected a string"},
  });
  // `Style` is not taken for `style`. The member reported is the one missing, not the unknown one
  // found.
  expect_cases<VisualStylePlan>({
      {"{}", "missing field `style`"},
      {R"({"Style":"s","color_direction":"c"})", "missing field `style`"},
      {R"({"style":"s","color_direction":"c","scene_suggestions":[],"layout_direction":"l"})", "missing field `mood`"},
      {R"({"style":"s","color_direction":"c","mood":"m","scene_suggestions":[1],"layout_direction":"l"})",
       "invalid type: integer `1`, expected a string"},
      {R"(["s","c","m",[],"l"])", "ok"},
      {R"(["s","c"])", "invalid length 2, expected struct VisualStylePlan with 6 elements"},
  });
  // Reading the short array fills `confidence_note` with an empty string, which the writer does
  // not leave out.
  EXPECT_EQ(rewritten<ProductStrategyPlan>(R"(["p","t","c",["a","b"],"s"])"),
            R"({"product_positioning":"p","target_customer":"t","customer_problem":"c",)"
            R"("selling_point_priority":["a","b"],"commerce_strategy":"s","confidence_note":""})");
  EXPECT_EQ(json::to_text(json::to_value(VisualStylePlan{})),
            R"({"color_direction":"","layout_direction":"","mood":"","rationale":"","scene_suggestions":[],"style":""})");
}

// Reading a stored plan never reports an error. Whatever cannot be read becomes the empty plan, so
// a caller cannot tell a damaged text from a plan that was stored empty.
TEST(PlanRecords, StoredStrategyTextFallsBackToTheEmptyPlan) {
  const std::string plan = R"({"product_positioning":"p","target_customer":"t","customer_problem":"c",)"
                           R"("selling_point_priority":["a"],"commerce_strategy":"s","confidence_note":"n"})";
  // Whitespace after the object is allowed; the loop below shows that other trailing text is not.
  EXPECT_EQ(stored_strategy_plan(plan + " \n").confidence_note, "n");
  // Three kinds of failure: valid JSON without the members, text that is not JSON, and a good plan
  // followed by an extra character. The last one must not return the part that was read. The
  // explicit strings give the list one element type.
  for (const std::string& bad : {std::string("{}"), std::string("not json"), plan + " x"}) {
    EXPECT_EQ(stored_strategy_plan(bad), ProductStrategyPlan{}) << bad;
  }
}

}  // namespace
}  // namespace lumora::product_engine
