// The checks a policy passes before it is saved, in the order the seller
// meets their messages, and the reading of the saved input itself.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "approvals/policy_validation.h"
#include "common/json/json.h"

namespace lumora::approvals {
namespace {

// Feeds literal JSON through the reading of UpsertApprovalPolicyInput and then through
// validate_policy_input, comparing the exact message or the normalised result. input_of does the
// reading for the tests that expect it to succeed: a text that cannot be read is recorded as a
// failure and a default input is returned, so the caller carries on. Texts that must be refused at
// reading go to json::from_text directly, because input_of would count the refusal as a failure.
// The tests share no state and can run in any order.
UpsertApprovalPolicyInput input_of(std::string_view text) {
  auto input = json::from_text<UpsertApprovalPolicyInput>(text);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(input) << text << ": " << (input ? "" : input.error().message);
  return input ? *input : UpsertApprovalPolicyInput{};
}

// Rows with several faults pin the order of the checks, since only the first message comes back.
// The first row has a blank name, an unknown action, a priority of 20000 and an array for
// conditions, yet only the name is reported.
TEST(PolicyValidation, MessagesInCheckingOrder) {
  struct Case {
    std::string_view input;
    std::string_view message;  // empty: accepted
  };
  // Some rows fix finer rules. With "any":5 and "all":[1] the item error wins, so the items of
  // "all" are checked before the type of "any". Operators are lower-cased but not trimmed:
  // "BETWEEN" is reported as "between", while " eq" is refused with its blank. An operator of 5
  // gives way to "op". For an automatic policy a blank task type does not count, but an empty
  // "any" list does.
  const Case cases[] = {
      // The name comes first, then the action, then the priority range.
      {R"({"name":"  ","action":"approve","priority":20000,"conditions":[]})", "策略名称不能为空"},
      {R"({"name":"n","action":"approve","priority":20000})", "策略动作必须是 auto_approve、auto_reject 或 human"},
      {R"({"name":"n","action":"","task_types":["refund"]})", "策略动作必须是 auto_approve、auto_reject 或 human"},
      {R"({"name":"n","action":" Auto_Approve ","task_types":["refund"]})", ""},
      {R"({"name":"n","action":"human","priority":-10001,"conditions":[]})", "策略优先级必须在 -10000 到 10000 之间"},
      {R"({"name":"n","action":"human","priority":10001})", "策略优先级必须在 -10000 到 10000 之间"},
      {R"({"name":"n","action":"human","priority":-10000})", ""},
      {R"({"name":"n","action":"human","priority":10000})", ""},
      // The conditions: an object, "all" before "any", items in order.
      {R"({"name":"n","action":"auto_reject","conditions":[]})", "策略条件必须是 JSON 对象"},
      {R"({"name":"n","action":"human","conditions":"x"})", "策略条件必须是 JSON 对象"},
      {R"({"name":"n","action":"human","conditions":null})", ""},
      {R"({"name":"n","action":"human","conditions":{"all":{}}})", "策略条件 all 必须是数组"},
      {R"({"name":"n","action":"human","conditions":{"any":5,"all":[1]}})", "策略条件项必须是对象"},
      {R"({"name":"n","action":"human","conditions":{"all":[],"any":"x"}})", "策略条件 any 必须是数组"},
      {R"({"name":"n","action":"human","conditions":{"any":[1]}})", "策略条件项必须是对象"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"operator":"bad"}]}})", "策略条件缺少 field"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":7}]}})", "策略条件缺少 field"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":" ","op":"bad"}]}})", "策略条件缺少 field"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":"f","operator":" eq","value":1}]}})",
       "不支持的策略条件操作符:  eq"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":"f","op":"BETWEEN"}]}})",
       "不支持的策略条件操作符: between"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":" platform ","op":"in","values":" ,|，"}]}})",
       "策略条件 platform 的 values 必须是非空数组或非空分隔文本"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":"platform","op":"not_in","values":[null,""]}]}})",
       "策略条件 platform 的 values 必须是非空数组或非空分隔文本"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":"platform","op":"in","values":"A，B|C"}]}})", ""},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":" risk_level ","operator":"EQ","value":"   "}]}})",
       "策略条件 risk_level 缺少非空 value"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":"f","operator":"contains","value":{}}]}})",
       "策略条件 f 缺少非空 value"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":"f","operator":5,"op":"gt"}]}})",
       "策略条件 f 缺少非空 value"},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":"f","operator":"EQ","value":0}]}})", ""},
      {R"({"name":"n","action":"human","conditions":{"all":[{"field":"f","operator":"exists"},{"field":"g","op":"falsy"}]}})",
       ""},
      // An automatic policy must name task types or condition groups.
      {R"({"name":"n","action":"auto_reject","task_types":[" ",""],"conditions":{}})",
       "自动审批/拒绝策略必须至少指定任务类型或条件"},
      {R"({"name":"n","action":"auto_approve","conditions":{"note":"x"}})", "自动审批/拒绝策略必须至少指定任务类型或条件"},
      {R"({"name":"n","action":"auto_reject","task_types":[" "],"conditions":{"any":[]}})", ""},
      {R"({"name":"n","action":"auto_approve","task_types":["*"]})", ""},
      {R"({"name":"n","action":"human"})", ""},
  };
  for (const Case& c : cases) {
    auto validated = validate_policy_input(input_of(c.input));
    if (c.message.empty()) {
      EXPECT_TRUE(validated) << c.input << ": " << (validated ? "" : validated.error());
    } else {
      // Fatal, because the next line reads error(), which exists only when the input was refused.
      // A wrongly accepted row therefore ends the table, while a wrongly refused one lets the
      // later rows run.
      ASSERT_FALSE(validated) << c.input;
      EXPECT_EQ(validated.error(), c.message) << c.input;
    }
  }
}

TEST(PolicyValidation, AcceptedPolicyIsTrimmedAndNormalised) {
  auto validated = validate_policy_input(input_of(
      R"({"name":"  退款  ","action":" AUTO_REJECT ","priority":7,)"
      R"("task_types":["MEITUAN_REVIEW"," ","listing","*","Listing","jd order review"],)"
      R"("conditions":{"any":[{"field":"amount","op":"gt","value":"100"}],"all":[]}})"));
  // The lines below dereference the result, so the test must stop here on a refusal.
  ASSERT_TRUE(validated) << validated.error();
  EXPECT_EQ(validated->name, "退款");
  EXPECT_EQ(validated->action, ApprovalPolicyAction::kAutoReject);
  EXPECT_EQ(validated->priority, 7);
  // Six entries become five: the blank one is dropped and the order is kept. "listing" and
  // "Listing" both turn into product_listing and both stay, so duplicates are not merged.
  EXPECT_EQ(json::to_text(json::Value(json::Array(validated->task_types.begin(), validated->task_types.end()))),
            R"(["meituan_prescription_audit","product_listing","*","product_listing","jd_order_audit"])");
  // The input wrote "any" first, but the expected text has "all" first, so this comparison also
  // depends on the key order that json::to_text gives.
  EXPECT_EQ(json::to_text(validated->conditions), R"({"all":[],"any":[{"field":"amount","op":"gt","value":"100"}]})");

  // Conditions left out are null in the input but an empty object once validated.
  auto empty = validate_policy_input(input_of(R"({"name":"n","action":"human"})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::to_text(empty->conditions), "{}");
  EXPECT_TRUE(new_policy_id().starts_with("approval-policy-"));
  // 16 characters of prefix and 32 more make 48; only the prefix and the length are checked, not
  // which characters follow.
  EXPECT_EQ(new_policy_id().size(), std::string_view("approval-policy-").size() + 32);
}

TEST(PolicyValidation, InputReadsObjectAndArrayForms) {
  // An unknown key such as "extra" is ignored, and members left out take the defaults checked
  // below.
  auto object = input_of(R"({"name":"n","action":"human","extra":[1]})");
  EXPECT_FALSE(object.id);
  EXPECT_TRUE(object.enabled);
  EXPECT_EQ(object.priority, 0);
  EXPECT_TRUE(object.task_types.empty());
  EXPECT_TRUE(object.conditions.is_null());
  EXPECT_EQ(object.note, "");

  // The array form goes by position: id, name, enabled, priority, action, task types, conditions,
  // note. Five elements are enough, as the last three may be left out.
  auto array = input_of(R"([null,"n",false,3,"human"])");
  EXPECT_FALSE(array.enabled);
  EXPECT_EQ(array.priority, 3);
  EXPECT_EQ(array.action, "human");
  auto full = input_of(R"(["p-1","n",true,1,"auto_approve",["refund"],{"all":[]},"note"])");
  // Comparing an empty optional with a text is false, so this also proves that the id was set.
  EXPECT_EQ(full.id, "p-1");
  EXPECT_EQ(full.note, "note");

  // Leaving a member out differs from giving it a wrong type: a missing "enabled" reads as true,
  // but an explicit null refuses the whole input. For arrays, four elements are too few and nine
  // too many.
  const std::string_view refused[] = {
      R"({"action":"human"})",                                        // no name
      R"({"name":"n"})",                                              // no action
      R"({"name":"n","action":"human","enabled":null})",              // null is no boolean
      R"({"name":"n","action":"human","priority":1.5})",              // no integer
      R"({"name":"n","action":"human","task_types":"refund"})",       // no list
      R"([null,"n",true,0])",                                         // the array must reach the action
      R"([null,"n",true,0,"human",[],{},"",9])",                      // and hold at most the eight members
  };
  for (std::string_view text : refused) {
    EXPECT_FALSE(json::from_text<UpsertApprovalPolicyInput>(text)) << text;
  }
}

}  // namespace
}  // namespace lumora::approvals
