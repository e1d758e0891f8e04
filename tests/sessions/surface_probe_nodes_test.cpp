// What the back end keeps of a probe's element descriptions: the nine-member
// summary and the adapter-target test with its bound of 100.
#include "sessions/probe_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"

namespace lumora::sessions {
namespace {

// Checks how a probe's JSON element descriptions are cut down to fixed summaries and how the ones
// that can serve as adapter targets are picked out. Literal JSON is parsed into values and given
// to the functions under test; summaries are compared as serialised text, so an extra, missing or
// changed member shows up. Malformed input runs through the cases as well, since it must yield
// nulls, false or an empty list. Text that does not parse fails the test and goes on as a null
// value.
json::Value parsed(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(SummarizeProbeNodes, KeepsTheNineMembersWholeAndNothingElse) {
  const std::vector<json::Value> nodes = {
      parsed(R"({"kind":"customer_service","framePath":"top > iframe#im::shadow","frameUrl":"https://a.example/x",
                 "tag":"div","id":"sg-im","className":"im-root box","selector":"#sg-im","visible":true,
                 "rect":{"x":1,"y":2,"width":300,"height":40},"text":"客服会话","label":"聊天",
                 "outerHtml":"<div id=\"sg-im\"></div>","attributes":{"data-id":"7"},"ancestry":"body"})"),
      parsed(R"({"kind":"interactive","tag":"input","visible":false,"selector":"input[name=\"q\"]",
                 "className":"","framePath":"top","frameUrl":"https://a.example/","extra":[1,2]})"),
      parsed(R"(["not", "an", "object"])"),
      parsed(R"(null)"),
  };
  const json::Array summaries = summarize_probe_nodes(nodes);
  // One summary per node, in the same order: the array and the null among the nodes keep their
  // places, so index i of the result still describes node i.
  ASSERT_EQ(summaries.size(), nodes.size());
  EXPECT_EQ(json::to_text(json::Value(summaries[0])),
            R"({"className":"im-root box","framePath":"top > iframe#im::shadow","frameUrl":"https://a.example/x",)"
            R"("id":"sg-im","kind":"customer_service","rect":{"height":40,"width":300,"x":1,"y":2},)"
            R"("selector":"#sg-im","tag":"div","visible":true})");
  // Missing members are null; the others are kept as given.
  EXPECT_EQ(json::to_text(json::Value(summaries[1])),
            R"({"className":"","framePath":"top","frameUrl":"https://a.example/","id":null,"kind":"interactive",)"
            R"("rect":null,"selector":"input[name=\"q\"]","tag":"input","visible":false})");
  const std::string nulls =
      R"({"className":null,"framePath":null,"frameUrl":null,"id":null,"kind":null,"rect":null,"selector":null,)"
      R"("tag":null,"visible":null})";
  EXPECT_EQ(json::to_text(json::Value(summaries[2])), nulls);
  EXPECT_EQ(json::to_text(json::Value(summaries[3])), nulls);
  EXPECT_TRUE(summarize_probe_nodes({}).empty());
}

TEST(IsAdapterTargetNode, PicksEntryPointsMessagesInputsAndVisibleServiceElements) {
  struct Case {
    const char* node;
    bool passes;
  };
  // Ids and tags match by exact case, so b2cimentrance and INPUT fail. A message attribute counts
  // by its presence: an empty data-msg-id passes even on a hidden node, but not when attributes is
  // an array. A customer_service node needs visible to be the boolean true; the text "true" is not
  // enough.
  const Case cases[] = {
      {R"({"id":"sg-im"})", true},
      {R"({"id":"hashframe"})", true},
      {R"({"id":"B2CimEntrance"})", true},
      {R"({"id":"b2cimentrance"})", false},
      {R"({"tag":"input"})", true},
      {R"({"tag":"textarea"})", true},
      {R"({"tag":"INPUT"})", false},
      {R"({"tag":"button","visible":true})", false},
      {R"({"kind":"interactive","attributes":{"data-message-id":"x"}})", true},
      {R"({"kind":"interactive","attributes":{"data-msg-id":""},"visible":false})", true},
      {R"({"attributes":["data-msg-id"]})", false},
      {R"({"kind":"customer_service","visible":true})", true},
      {R"({"kind":"customer_service"})", false},
      {R"({"kind":"customer_service","visible":false})", false},
      {R"({"kind":"customer_service","visible":"true"})", false},
      {R"({"kind":"interactive","visible":true})", false},
      {R"({"id":7,"tag":["input"],"kind":null})", false},
      {R"("sg-im")", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_adapter_target_node(parsed(c.node)), c.passes) << c.node;
  }
}

TEST(AdapterTargetNodes, TakesTheFirstHundredPassingNodesInOrder) {
  json::Array many;
  // Passing and failing nodes alternate, 500 in all. The limit counts passing nodes, not nodes
  // looked at: the hundredth, #n99, sits at index 198, and cutting the input to its first 100
  // entries would leave only 50.
  for (int i = 0; i < 250; ++i) {
    many.push_back(json::Object{{"tag", "input"}, {"selector", fmt::format("#n{}", i)}});
    many.push_back(json::Object{{"tag", "div"}, {"selector", fmt::format("#skip{}", i)}});
  }
  const json::Array picked = adapter_target_nodes(json::Value(many));
  ASSERT_EQ(picked.size(), kProbeSummaryLimit);
  for (std::size_t i = 0; i < picked.size(); ++i) {
    EXPECT_EQ(picked[i].find("selector")->as_string(), fmt::format("#n{}", i));
  }

  EXPECT_TRUE(adapter_target_nodes(parsed(R"([{"tag":"div"},{"kind":"customer_service"}])")).empty());
  // This node would pass inside an array; on its own it is not a list, so nothing is picked.
  EXPECT_TRUE(adapter_target_nodes(parsed(R"({"tag":"input"})")).empty());
  EXPECT_TRUE(adapter_target_nodes(json::Value()).empty());
}

}  // namespace
}  // namespace lumora::sessions
