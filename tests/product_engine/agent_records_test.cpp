// The records an analysis carries from its agent stage: the agent run, the
// quality review and the visual profile, with their legacy defaults, their
// narrow integers and their exact array lengths.
#include <gtest/gtest.h>

#include "product_engine/agent_run.h"
#include "product_engine/product_engine_status.h"
#include "product_engine/quality_review.h"
#include "product_engine/visual_profile.h"
#include "record_cases.h"

namespace lumora::product_engine {
namespace {

using testing::expect_cases;
using testing::rewritten;

// Expected where an array has too many elements. Those cases carry a second expected outcome as
// well, which names the length instead.
const std::string kTrailing = "trailing characters";

// The progress text goes in without quotes, so a case can supply any JSON number. All other fields
// are valid, which leaves progress as the only possible cause of an error.
std::string run_with_progress(const std::string& progress) {
  return R"({"id":"r","request_id":"q","product_task_id":"t","current_agent":"human_review",)"
         R"("status":"WAITING_HUMAN","progress":)" +
         progress + R"(,"message":"m","steps":[],"created_at":"c","updated_at":"u"})";
}

// A run is read from an object or from an array of its ten fields in declaration order. Progress
// must be an integer from 0 to 255, so 255 passes and 256 is refused. Any number written with a
// fraction or an exponent is a float, so "9e1" is refused although it equals 90.
TEST(AgentRecords, AgentRunReading) {
  // A missing field is named in declaration order, not in input order: with only "updated_at" and
  // "id" given, "request_id" is the first one lacking. Null does not stand for an empty step list,
  // and each nested step follows the same exact-length rule with five elements.
  expect_cases<ProductAgentRun>({
      {run_with_progress("255"), "ok"},
      {run_with_progress("256"), "invalid value: integer `256`, expected u8"},
      {run_with_progress("-1"), "invalid value: integer `-1`, expected u8"},
      {run_with_progress("90.5"), "invalid type: floating point `90.5`, expected u8"},
      {run_with_progress("9e1"), "invalid type: floating point `90.0`, expected u8"},
      {R"({"updated_at":"u","id":"r"})", "missing field `request_id`"},
      {R"({"id":"r","request_id":"q","product_task_id":"t","current_agent":"c","status":"s","progress":1,)"
       R"("message":"m","steps":null,"created_at":"c","updated_at":"u"})",
       "invalid type: null, expected a sequence"},
      {R"(["r","q","t","c","s",1,"m",[],"c"])", "invalid length 9, expected struct ProductAgentRun with 10 elements"},
      {R"(["r","q","t","c","s",1,"m",[["a","b","c","d","e"]],"c","u"])", "ok"},
      {R"(["r","q","t","c","s",1,"m",[["a","b","c","d"]],"c","u"])",
       "invalid length 4, expected struct ProductAgentStep with 5 elements"},
      {R"(["r","q","t","c","s",1,"m",[],"c","u","x"])", kTrailing, "invalid length 11, expected fewer elements in array"},
      {R"(["r","q","t","c","s",1,"m",["step"],"c","u"])", "invalid type: string \"step\", expected struct ProductAgentStep"},
      {"null", "invalid type: null, expected struct ProductAgentRun"},
  });
  // Keys in reverse order and an unknown key read as declaration order.
  EXPECT_EQ(rewritten<ProductAgentRun>(R"({"error":"x","updated_at":"u","created_at":"c","steps":[{"source":"o",)"
                                       R"("message":"请确认","status":"WAITING","label":"人工确认","agent":"human_review"}],)"
                                       R"("message":"m","progress":90,"status":"s","current_agent":"a",)"
                                       R"("product_task_id":"t","request_id":"q","id":"r"})"),
            R"({"id":"r","request_id":"q","product_task_id":"t","current_agent":"a","status":"s","progress":90,)"
            R"("message":"m","steps":[{"agent":"human_review","label":"人工确认","status":"WAITING",)"
            R"("message":"请确认","source":"o"}],"created_at":"c","updated_at":"u"})");
  EXPECT_EQ(json::to_text(legacy_agent_run()),
            R"({"id":"","request_id":"","product_task_id":"","current_agent":"legacy","status":"LEGACY",)"
            R"("progress":0,"message":"旧版任务尚未经过 V3 Agent 调度","steps":[],"created_at":"","updated_at":""})");
}

// The review follows the same rules as the run: the score is an integer from 0 to 255, no field
// may be left out, and arrays must have the exact length, for the review and for each issue in it.
TEST(AgentRecords, QualityReviewReading) {
  // Splices the score in unquoted, so that negative, oversized and fractional numbers reach the
  // reader as JSON numbers.
  const auto with_score = [](const std::string& score) {
    return R"({"status":"PASSED","score":)" + score + R"(,"issues":[],"summary":"s","checked_at":""})";
  };
  // 300 does not fit the score's type and is refused, not cut down to fit. An issue without
  // "blocking" fails the whole review, so no default is assumed for it, and an empty array is
  // reported as length 0 rather than as a missing field.
  expect_cases<ProductQualityReview>({
      {with_score("72"), "ok"},
      {with_score("300"), "invalid value: integer `300`, expected u8"},
      {with_score("-1"), "invalid value: integer `-1`, expected u8"},
      {with_score("72.5"), "invalid type: floating point `72.5`, expected u8"},
      {R"({"status":"PASSED","score":1,"issues":[],"summary":"s"})", "missing field `checked_at`"},
      {R"({"status":"PASSED","score":1,"issues":null,"summary":"s","checked_at":""})",
       "invalid type: null, expected a sequence"},
      {R"({"status":"P","score":1,"issues":[{"code":"C","severity":"w","message":"m","field_path":"f"}],)"
       R"("summary":"s","checked_at":""})",
       "missing field `blocking`"},
      {R"(["PASSED",1,[["FACTS_INCOMPLETE","warning","m","unknown_facts",false]],"s",""])", "ok"},
      {R"(["PASSED",1,[],"s"])", "invalid length 4, expected struct ProductQualityReview with 5 elements"},
      {R"(["PASSED",1,[["C","w","m","f"]],"s",""])", "invalid length 4, expected struct ProductQualityIssue with 5 elements"},
      {R"(["PASSED",1,[],"s","",""])", kTrailing, "invalid length 6, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct ProductQualityReview with 5 elements"},
      {"3", "invalid type: integer `3`, expected struct ProductQualityReview"},
  });
  // Stored reviews are taken as they are, invariants or not.
  EXPECT_EQ(rewritten<ProductQualityReview>(R"({"hint":1,"status":"PASSED","score":7,"checked_at":"t","summary":"s",)"
                                            R"("issues":[{"code":"C","severity":"e","message":"m","field_path":"f",)"
                                            R"("blocking":true,"hint":"x"}]})"),
            R"({"status":"PASSED","score":7,"issues":[{"code":"C","severity":"e","message":"m","field_path":"f",)"
            R"("blocking":true}],"summary":"s","checked_at":"t"})");
  // The status says that no review took place, so the score of 0 is not a judgement.
  EXPECT_EQ(json::to_text(legacy_quality_review()),
            R"({"status":"NOT_REVIEWED","score":0,"issues":[],"summary":"旧版任务尚未经过 V3 质量检查","checked_at":""})");
}

// All thirteen fields are required in both forms. In particular "confirmed" has no default when it
// is missing and may not be null, so an unclear record is refused rather than read as unconfirmed.
TEST(AgentRecords, VisualProfileReading) {
  // Twelve of the thirteen values, with the array left open on purpose. Each use adds its own
  // ending, so the cases differ only in what follows the twelfth value.
  const std::string twelve = R"(["n","c",[],"m",[],"p",[],[],[],[],1,"vision_model")";
  // The case with "source" twice expects two outcomes: one names the duplicate, the other gets
  // past it and stops at the first missing field.
  expect_cases<ProductVisualProfile>({
      {twelve + ",false]", "ok"},
      {twelve + "]", "invalid length 12, expected struct ProductVisualProfile with 13 elements"},
      {twelve + ",false,1]", kTrailing, "invalid length 14, expected fewer elements in array"},
      {twelve + ",null]", "invalid type: null, expected a boolean"},
      {R"({"product_name_prediction":"n","category_prediction":"c","appearance":[],"material_assessment":"m",)"
       R"("colors":[],"proportion_assessment":"p","displayable_selling_points":[],"recommended_angles":[],)"
       R"("usage_scenarios":[],"missing_information":[],"confidence":1,"source":"s"})",
       "missing field `confirmed`"},
      {R"({"source":"a","source":"b"})", "duplicate field `source`", "missing field `product_name_prediction`"},
      {R"({"colors":"red"})", "invalid type: string \"red\", expected a sequence"},
      {"null", "invalid type: null, expected struct ProductVisualProfile"},
  });
  auto profile = json::from_text<ProductVisualProfile>(twelve + ",true]");
  ASSERT_TRUE(profile);
  // The input has the integer 1. Unlike the narrow integer fields, which refuse floats, this
  // floating-point field accepts an integer, and it is written back as 1.0.
  EXPECT_EQ(profile->confidence, 1.0);
  EXPECT_EQ(json::to_text(*profile),
            R"({"product_name_prediction":"n","category_prediction":"c","appearance":[],"material_assessment":"m",)"
            R"("colors":[],"proportion_assessment":"p","displayable_selling_points":[],"recommended_angles":[],)"
            R"("usage_scenarios":[],"missing_information":[],"confidence":1.0,"source":"vision_model","confirmed":true})");
  EXPECT_EQ(legacy_visual_profile().source, "legacy_task");
  EXPECT_EQ(json::to_text(legacy_visual_profile()),
            R"({"product_name_prediction":"","category_prediction":"","appearance":[],"material_assessment":"",)"
            R"("colors":[],"proportion_assessment":"","displayable_selling_points":[],"recommended_angles":[],)"
            R"("usage_scenarios":[],"missing_information":[],"confidence":0.0,"source":"legacy_task","confirmed":false})");
}

// A status is read either from its name or from an object whose single key is the name and whose
// value is null. Names are compared exactly, so lower case is an unknown variant in both forms.
TEST(AgentRecords, AnalysisStatusReading) {
  // The names in the order the message lists them. Adding or reordering a status changes this
  // text.
  const std::string five = "`READY`, `ANALYZING`, `WAITING_CONFIRM`, `CONFIRMED`, `FAILED`";
  expect_cases<ProductEngineStatus>({
      {R"("CONFIRMED")", "ok"},
      {R"({"CONFIRMED":null})", "ok"},
      {R"("confirmed")", "unknown variant `confirmed`, expected one of " + five},
      {R"({"confirmed":null})", "unknown variant `confirmed`, expected one of " + five},
      {R"({"CONFIRMED":1})", "invalid type: integer `1`, expected unit"},
  });
  // For these inputs only the refusal is checked when read from text, not the wording. The checks
  // below fix the wording for three of them when read from a parsed value.
  for (const char* text : {"3", "null", "[]", R"({"READY":null,"FAILED":null})", "{}"}) {
    EXPECT_NE(testing::text_outcome<ProductEngineStatus>(text), "ok") << text;
  }
  // Two keys and no key give the same message, since the rule is exactly one key.
  EXPECT_EQ(testing::value_outcome<ProductEngineStatus>(R"({"READY":null,"FAILED":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(testing::value_outcome<ProductEngineStatus>("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(testing::value_outcome<ProductEngineStatus>("3"), "invalid type: integer `3`, expected string or map");
  // Writing uses the plain string form, never the object form that reading also accepts.
  EXPECT_EQ(json::to_text(ProductEngineStatus::kWaitingConfirm), R"("WAITING_CONFIRM")");
  EXPECT_EQ(json::to_value(ProductEngineStatus::kFailed), json::Value("FAILED"));
  // The lookup by name gives no value for an unknown spelling instead of falling back to some
  // status.
  EXPECT_EQ(status_from_variant_name("READY"), ProductEngineStatus::kReady);
  EXPECT_FALSE(status_from_variant_name("Ready"));
}

}  // namespace
}  // namespace lumora::product_engine
