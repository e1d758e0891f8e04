// The analyse and confirm inputs read from command arguments, and the task
// view written for the front end.
#include <gtest/gtest.h>

#include "product_engine/product_analysis_input.h"
#include "record_cases.h"

namespace lumora::product_engine {
namespace {

using testing::value_outcome;

// A well-formed analysis in the array form (22 elements).
const std::string kAnalysis =
    R"(["task-1","p-1","n","c","","","","","","",[],[],[],[],"s",0.5,"READY",null,{"sections":[]},)"
    R"({"modules":[]},[],"t"])";

// The accepted array sizes run from none to nine elements, and members left off the end take their
// defaults. A tenth element fails the read, but after the nine members have been read: with `7` in
// the ninth place and `1` in the tenth, the type error is reported instead of length 10. Null
// passes for `id`, `source_path` and `source_ref`, while `product_name` refuses it.
TEST(AnalysisInputs, AnalyseInputNeverRunsShort) {
  struct Case {
    const char* input;
    const char* outcome;
  };
  const Case cases[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"(["i","p","s"])", "ok"},
      {R"({"id":null,"source_path":null,"source_ref":null,"x":{"y":[1,{}]}})", "ok"},
      {R"(["i","p","s","n","c","r","/a.png","asset://listing-assets/a.png","image/png"])", "ok"},
      {R"([null,"p","s","n","c","r",null,null,"image/png"])", "ok"},
      {R"(["i","p","s","n","c","r",null,null,"m",1])", "invalid length 10, expected fewer elements in array"},
      {R"(["i","p","s","n","c","r",null,null,7,1])", "invalid type: integer `7`, expected a string"},
      {R"({"product_name":null})", "invalid type: null, expected a string"},
      {R"({"category":3})", "invalid type: integer `3`, expected a string"},
      {R"({"source_ref":1})", "invalid type: integer `1`, expected a string"},
      {R"("input")", "invalid type: string \"input\", expected struct ProductAnalysisInput"},
      {"null", "invalid type: null, expected struct ProductAnalysisInput"},
      {"true", "invalid type: boolean `true`, expected struct ProductAnalysisInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_outcome<ProductAnalysisInput>(c.input), c.outcome) << c.input;

  // Both empty forms and an explicit null `id` must equal a default-constructed input, so a caller
  // cannot tell a null `id` from an absent one after reading.
  for (const char* empty : {"{}", "[]", R"({"id":null})"}) {
    auto input = json::from_value<ProductAnalysisInput>(*json::parse(empty));
    ASSERT_TRUE(input);
    EXPECT_EQ(*input, ProductAnalysisInput{}) << empty;
  }
  // Three elements fill the first three members, with `store_id` third. The other six fall back by
  // type: the optional `source_ref` stays unset, while the plain string `mime_type` becomes empty.
  auto three = json::from_value<ProductAnalysisInput>(*json::parse(R"(["i","p","s"])"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->id, "i");
  EXPECT_EQ(three->store_id, "s");
  EXPECT_FALSE(three->source_ref);
  EXPECT_EQ(three->mime_type, "");
}

// Unlike the analyse input, this one has two required members, `id` and `analysis`;
// `correction_reason` may be left out but not null. In array form two elements are therefore
// enough, yet the message for a short array still names the full count of 3.
TEST(AnalysisInputs, ConfirmInputNeedsIdAndAnalysis) {
  struct Case {
    // Owned strings are needed here because several rows are built by joining `kAnalysis` into the
    // literal.
    std::string input;
    std::string outcome;
  };
  // In the four-element rows the third element decides the outcome: a string there lets the read
  // get as far as the length check, while `1` fails first with a type error.
  const Case cases[] = {
      {"{}", "missing field `id`"},
      {R"({"id":"t"})", "missing field `analysis`"},
      {R"({"id":"t","analysis":null})", "invalid type: null, expected struct ProductAnalysisResult"},
      {R"({"id":"t","analysis":)" + kAnalysis + R"(,"correction_reason":null})", "invalid type: null, expected a string"},
      {R"({"id":"t","analysis":)" + kAnalysis + "}", "ok"},
      // "analysis" sorts before "id", so its error is the one reported.
      {R"({"id":5,"analysis":"x"})", "invalid type: string \"x\", expected struct ProductAnalysisResult"},
      {R"({"id":"t","analysis":[]})", "invalid length 0, expected struct ProductAnalysisResult with 27 elements"},
      {"[]", "invalid length 0, expected struct ProductAnalysisConfirmInput with 3 elements"},
      {R"(["t"])", "invalid length 1, expected struct ProductAnalysisConfirmInput with 3 elements"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {R"(["t",)" + kAnalysis + "]", "ok"},
      {R"(["t",)" + kAnalysis + R"(,"因为",""])", "invalid length 4, expected fewer elements in array"},
      {R"(["t",)" + kAnalysis + R"(,1,""])", "invalid type: integer `1`, expected a string"},
      {"7", "invalid type: integer `7`, expected struct ProductAnalysisConfirmInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_outcome<ProductAnalysisConfirmInput>(c.input), c.outcome) << c.input;

  // The nested analysis is the 22-element form, which ends before `agent_run`. The confirm reader
  // must therefore apply the same defaults as a direct read of a stored analysis, giving
  // `legacy_agent_run()` and not a blank run.
  auto two = json::from_value<ProductAnalysisConfirmInput>(*json::parse(R"(["t",)" + kAnalysis + "]"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->correction_reason, "");
  EXPECT_EQ(two->analysis.agent_run, legacy_agent_run());
}

TEST(AnalysisInputs, TaskViewWritesEveryKey) {
  // Aggregate initialisation is positional, so reordering the task's members changes what these
  // values mean. The two `nullopt` values are `source_ref` and `result`, which must come out as
  // null keys instead of being dropped.
  ProductAnalysisTask task{"task-1", "p-1", "product_analysis", ProductEngineStatus::kWaitingConfirm, "FORM",
                           "abc", std::nullopt, std::nullopt, "c", "u"};
  EXPECT_EQ(json::to_text(task),
            R"({"id":"task-1","product_id":"p-1","task_type":"product_analysis","status":"WAITING_CONFIRM",)"
            R"("input_source":"FORM","input_hash":"abc","source_ref":null,"result":null,"created_at":"c",)"
            R"("updated_at":"u"})");

  auto analysis = json::from_value<ProductAnalysisResult>(*json::parse(kAnalysis));
  ASSERT_TRUE(analysis);
  task.source_ref = "asset://listing-assets/a.png";
  task.result = *analysis;
  const std::string written = json::to_text(task);
  // Searching for the joined text proves that `result` is embedded as an object, not as a quoted
  // string, and that it sits between `source_ref` and `created_at`.
  EXPECT_NE(written.find(R"("source_ref":"asset://listing-assets/a.png","result":)" + json::to_text(*analysis) +
                         R"(,"created_at")"),
            std::string::npos)
      << written;
  EXPECT_EQ(json::to_text(std::vector<ProductAnalysisTask>{}), "[]");
}

}  // namespace
}  // namespace lumora::product_engine
