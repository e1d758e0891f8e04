// Whether the conditions of an approval policy hold for a task: every
// operator and its spellings, the English and Chinese fields, money texts,
// booleans, shipment words, payload paths and missing values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "approvals/policy_conditions.h"
#include "approvals/policy_values.h"
#include "common/json/json.h"

namespace lumora::approvals {
namespace {

// Table-driven tests that put JSON condition items, condition groups and plain values through the
// policy condition code and compare the answers with fixed expectations. The tables hold their
// inputs as JSON text; parsed turns a text into a value, facts_of builds the task around a row,
// and the loop after the table makes the check and prints the row's text on failure. Items are
// judged in two ways, one at a time against the facts and as prepared conditions sharing one set
// of field readings, and both ways have to agree. The later tests leave the task out and check
// list reading, number reading and value equality alone.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  // A non-fatal check, because the fatal ASSERT macros can be used only in functions that return
  // void. A bad text marks the test as failed and the run goes on.
  EXPECT_TRUE(value) << text;
  // The fallback keeps a failed parse from being dereferenced; the row then runs on a default
  // value in a test that has already failed.
  return value ? *value : json::Value();
}

// One row: an item, the answer it must give and the parts of the task that vary. Rows are filled
// by position, so one that sets the platform has to spell out payload, task type and risk level
// first, as in "{}", "OTHER", "HIGH", "jd". A new member belongs at the end, or the existing rows
// shift.
struct ConditionCase {
  std::string_view item;
  bool expected;
  std::string_view payload = "{}";
  std::string_view task_type = "ADDRESS_CHANGE";
  // Many rows leave this out and depend on it: an item asking for risk_level equal to HIGH is
  // expected to hold without the row naming a level.
  std::string_view risk_level = "HIGH";
  // Left out, the task has no platform at all. The rows use that for the missing case, where "neq"
  // is false and "missing" is true.
  std::optional<std::string_view> platform = std::nullopt;
  // Left out, the facts carry no stock figure and the payload has to supply it:
  // {"inventory":{"sellable":"5"}} is greater than 4. With 3 given here, a payload figure of 1 is
  // passed over and "gte 3" holds.
  std::optional<std::int64_t> sellable = std::nullopt;
};

// Builds the facts in memory, without a database. Requester, store and account are the same for
// each row, and conversation_id stays unset, which the row expecting "exists" to be false for it
// depends on.
PolicyTaskFacts facts_of(const ConditionCase& c) {
  PolicyTaskFacts facts;
  facts.task_type = c.task_type;
  facts.risk_level = c.risk_level;
  facts.requested_by = "operator";
  facts.store_id = "store-1";
  facts.account_id = "account-1";
  // Assigned only when the row has a platform, so that an absent one stays absent instead of
  // turning into a text.
  if (c.platform) facts.platform = std::string(*c.platform);
  facts.inventory_sellable = c.sellable;
  facts.payload = parsed(c.payload);
  return facts;
}

// The operator rows fix how the choice falls back. With "operator":5 and "op":"neq" the item still
// holds for HIGH against HIGH: the mere presence of "operator" shuts "op" out, and a value that is
// no text means equality. A text that is not a known operator, such as "between" or the empty one,
// makes the item false instead.
TEST(PolicyConditions, OneItemAgainstTheTask) {
  // The amount rows show where a money text stops being a number. "¥120.50" reads as 120.5 and
  // passes "gt 100"; "35 元" reads as 35 and passes "lte 35"; "35元", without the blank, is no
  // number, so the same limit is false. A limit on something unreadable therefore does not hold,
  // whichever way it points.
  const ConditionCase cases[] = {
      // Operator spellings: "operator" wins over "op", only texts count, case folds, blanks stay.
      {R"({"field":"risk_level","operator":"eq","value":"HIGH"})", true},
      {R"({"field":"risk_level","operator":"eq","value":"HIGH"})", true, "{}", "ADDRESS_CHANGE", "high"},
      {R"({"field":"risk_level","operator":"EQ","value":"high"})", true},
      {R"({"field":"risk_level","operator":" eq","value":"HIGH"})", false},
      {R"({"field":"risk_level","operator":5,"value":"HIGH"})", true},
      {R"({"field":"risk_level","operator":5,"op":"neq","value":"HIGH"})", true},
      {R"({"field":"risk_level","op":"equals","value":"HIGH"})", true},
      {R"({"field":"risk_level","value":"HIGH"})", true},
      {R"({"field":"risk_level","operator":"between","value":"HIGH"})", false},
      {R"({"field":"risk_level","operator":"","value":"HIGH"})", false},
      {R"({"field":"risk_level","operator":"eq","value":"  "})", false},
      // Inequality: false when the field or the value is missing.
      {R"({"field":"platform","operator":"neq","value":"美团"})", true, "{}", "OTHER", "HIGH", "jd"},
      {R"({"field":"platform","operator":"not_eq","value":"京东"})", false, "{}", "OTHER", "HIGH", "jd"},
      {R"({"field":"platform","operator":"not_equals","value":"美团"})", true, "{}", "OTHER", "HIGH", "jd"},
      {R"({"field":"platform","operator":"neq","value":"美团"})", false},
      {R"({"field":"platform","operator":"neq","value":""})", false, "{}", "OTHER", "HIGH", "jd"},
      // Numbers, money texts included.
      {R"({"field":"amount","operator":"gt","value":"100"})", true, R"({"amount":"¥120.50"})"},
      {R"({"field":"金额","operator":"gt","value":100})", false, R"({"amount":"about a hundred"})"},
      {R"({"field":"amount","operator":"gte","value":"1,299"})", true, R"({"order":{"total_amount":"￥1,299.00"}})"},
      {R"({"field":"amount","operator":"lt","value":36})", true, R"({"refundAmount":"CNY 35"})"},
      {R"({"field":"amount","operator":"lte","value":35})", true, R"({"refund_amount":"35 元"})"},
      {R"({"field":"amount","operator":"lte","value":35})", false, R"({"refund_amount":"35元"})"},
      {R"({"field":"amount","operator":"gt"})", false, R"({"amount":5})"},
      // One line's amount is not the task's: it is never the amount, so a
      // limit holds neither way, and the task's own figure wins.
      {R"({"field":"amount","operator":"eq","value":35})", false, R"({"items":[{"sku":"a"},{"amount":"$35.0"}]})"},
      {R"({"field":"amount","operator":"lte","value":50})", false,
       R"({"items":[{"amount":"¥20.00"},{"amount":"¥1,299.00"}]})"},
      {R"({"field":"amount","operator":"exists"})", false, R"({"items":[{"amount":20}]})"},
      {R"({"field":"amount","operator":"gt","value":1000})", true,
       R"({"items":[{"amount":20}],"order":{"total_amount":"¥1,319.00"}})"},
      // Lists: "values", else "value"; texts split at , ， and |.
      {R"({"field":"platform","operator":"in","values":"美团,京东"})", true, "{}", "OTHER", "HIGH", "jd"},
      {R"({"field":"platform","operator":"not_in","values":"美团,京东"})", true, "{}", "OTHER", "HIGH", "pinduoduo"},
      {R"({"field":"platform","operator":"not_in","values":"美团，京东"})", false, "{}", "OTHER", "HIGH", "JD"},
      {R"({"field":"platform","op":"in","value":["taobao","pdd"]})", true, "{}", "OTHER", "HIGH", "拼多多"},
      {R"({"field":"risk_level","operator":"in","values":"LOW|HIGH"})", true},
      {R"({"field":"risk_level","operator":"in","values":" , |"})", false},
      {R"({"field":"risk_level","operator":"not_in"})", false},
      // Contains: array elements by condition equality, texts by ASCII case only.
      {R"({"field":"tags","operator":"contains","value":"VIP"})", true, R"({"tags":["vip","new"]})"},
      {R"({"field":"tags","operator":"contains","value":"1,000"})", true, R"({"tags":[1000]})"},
      {R"({"field":"note","operator":"contains","value":"URGENT"})", true, R"({"note":"very urgent order"})"},
      {R"({"field":"note","operator":"contains","value":"ÄRGER"})", false, R"({"note":"großer ärger"})"},
      {R"({"field":"note","operator":"contains","value":5})", false, R"({"note":"5 items"})"},
      // Presence and truth.
      {R"({"field":"note","operator":"exists"})", true, R"({"note":"x"})"},
      {R"({"field":"note","operator":"exists"})", true, R"({"note":0})"},
      {R"({"field":"note","operator":"exists"})", false, R"({"note":""})"},
      {R"({"field":"note","operator":"exists"})", false, R"({"note":[]})"},
      {R"({"field":"note","operator":"exists"})", false, R"({"note":null})"},
      {R"({"field":"note","operator":"missing"})", true, R"({"note":" "})"},
      {R"({"field":"note","operator":"missing"})", true},
      {R"({"field":"note","operator":"missing"})", false, R"({"note":false})"},
      {R"({"field":"note","operator":"truthy"})", true, R"({"note":"no"})"},
      {R"({"field":"note","operator":"truthy"})", false, R"({"note":0})"},
      {R"({"field":"note","operator":"falsy"})", true, R"({"note":false})"},
      {R"({"field":"note","operator":"falsy"})", true, R"({"note":0.0})"},
      {R"({"field":"note","operator":"falsy"})", false, R"({"note":"0"})"},
      {R"({"field":"note","operator":"falsy"})", false},
      // Risk buckets: blank and unknown levels are high.
      {R"({"field":"risk","value":"high"})", true, "{}", "OTHER", ""},
      {R"({"field":"RISK","value":"high"})", true, "{}", "OTHER", "severe"},
      {R"({"field":"风险等级","value":"medium"})", true, "{}", "OTHER", " Mid "},
      {R"({"field":" risk ","value":"low"})", true, "{}", "OTHER", "低"},
      {R"({"field":"risk","value":"high"})", false, "{}", "OTHER", "中"},
      // Task columns.
      {R"({"field":"kind","value":"jd_prescription_order"})", true, "{}", "PRESCRIPTION_REVIEW", "HIGH", "京东旗舰店"},
      {R"({"field":"approval_kind","value":"jingmai_prescription"})", true, "{}", "PRESCRIPTION_REVIEW", "HIGH", "jd"},
      {R"({"field":"kind","value":"meituan_prescription_audit"})", false, "{}", "MEITUAN_ORDER_AUDIT"},
      {R"({"field":"task_type","value":"modify_address"})", true},
      {R"({"field":"platform","operator":"missing"})", true},
      {R"({"field":"store_id","value":"STORE-1"})", true},
      {R"({"field":"account_id","operator":"exists"})", true},
      {R"({"field":"conversation_id","operator":"exists"})", false},
      {R"({"field":"requested_by","value":"Operator"})", true},
      // Prescriptions.
      {R"({"field":"has_prescription","value":true})", true, R"({"prescription":{"id":1}})"},
      {R"({"field":"是否处方","value":"true"})", true, R"({"items":[{"prescription_type":"RX"}]})"},
      {R"({"field":"prescription","operator":"falsy"})", true, R"({"prescription":false})"},
      {R"({"field":"prescription","value":true})", true, "{}", "JINGMAI_PRESCRIPTION_ORDER"},
      {R"({"field":"prescription_status","value":"approved"})", true, R"({"prescription":{"status":"APPROVED"}})"},
      {R"({"field":"处方状态","value":"pending review"})", true, R"({"auditStatus":"Pending-Review"})"},
      // Stock: the facts' figure first, else the payload's.
      {R"({"field":"可售库存","operator":"gte","value":3})", true, R"({"sellable":1})", "INVENTORY_ADJUST", "MEDIUM",
       std::nullopt, 3},
      {R"({"field":"inventory_sellable","operator":"gt","value":4})", true, R"({"inventory":{"sellable":"5"}})"},
      {R"({"field":"inventory_sellable","operator":"exists"})", false},
      // Shipment: booleans, 0/1 and words in many spellings, anywhere the lookup reaches.
      {R"({"field":"delivery_status","operator":"equals","value":"not_shipped"})", true,
       R"({"order":{"deliveryStatus":"待发货"}})"},
      {R"({"field":"delivery_status","value":"not_shipped"})", true, R"({"shipped":false})"},
      {R"({"field":"发货状态","value":"not_shipped"})", true, R"({"is_shipped":0})"},
      {R"({"field":"delivery_status","value":"not_shipped"})", true, R"({"items":[{"shipping_status":"Not Shipped"}]})"},
      // One shipped line makes the order shipped; the order's own state
      // comes before any line's.
      {R"({"field":"delivery_status","value":"not_shipped"})", false,
       R"({"items":[{"shipping_status":"未发货"},{"sku":"b"},{"shipping_status":"已发货"}]})"},
      {R"({"field":"delivery_status","value":"shipped"})", true,
       R"({"items":[{"shipped":false},{"is_shipped":1}]})"},
      {R"({"field":"delivery_status","value":"shipped"})", true,
       R"({"shipped":true,"items":[{"shipping_status":"未发货"}]})"},
      {R"({"field":"delivery_status","value":"not_shipped"})", true,
       R"({"order":{"delivery_status":"待发货"},"items":[{"shipped":true}]})"},
      {R"({"field":"delivery_status","value":"shipped"})", true, R"({"delivery_status":"in transit"})"},
      {R"({"field":"delivery_status","value":"shipped"})", true, R"({"isShipped":1})"},
      {R"({"field":"delivery_status","value":"not_shipped"})", false, R"({"is_shipped":0.5})"},
      {R"({"field":"delivery_status","value":"not_shipped"})", false, R"({"order":{"id":"o-1"}})"},
      {R"({"field":"delivery_status","value":"not_shipped"})", false, R"({"delivery_status":null,"shipped":false})"},
      {R"({"field":"是否发货","value":false})", true, R"({"is_shipped":false})"},
      {R"({"field":"shipped","value":"FALSE"})", true, R"({"customer":{"isShipped":false}})"},
      // Statuses and levels in their key form.
      {R"({"field":"order_status","value":"pending_payment"})", true, R"({"status":"Pending-Payment"})"},
      {R"({"field":"订单状态","operator":"contains","value":"g p"})", false, R"({"order":{"status":"Pending Payment"}})"},
      {R"({"field":"customer_level","value":"vip"})", true, R"({"buyerLevel":"VIP"})"},
      {R"({"field":"客户等级","operator":"exists"})", false, R"({"level":"VIP"})"},
      // Payload paths: a JSON Pointer reads the value unchanged; else the exact then lower-case member.
      {R"({"field":"/order/status","operator":"contains","value":"g p"})", true, R"({"order":{"status":"Pending Payment"}})"},
      {R"({"field":"/items/1/sku","value":"B-2"})", true, R"({"items":[{"sku":"A-1"},{"sku":"B-2"}]})"},
      {R"({"field":"/a~1b/c~0d","value":1})", true, R"({"a/b":{"c~d":1}})"},
      {R"({"field":"/items/01/sku","operator":"exists"})", false, R"({"items":[{"sku":"A-1"},{"sku":"B-2"}]})"},
      {R"({"field":"CouponCode","value":"x"})", true, R"({"couponcode":"x"})"},
      {R"({"field":"CouponCode","value":"x"})", true, R"({"CouponCode":"x","couponcode":"y"})"},
      {R"({"field":" coupon ","value":"x"})", true, R"({"coupon":"x"})"},
      {R"({"field":"coupon","operator":"exists"})", false, R"({"order":{"coupon":"x"}})"},
      // Malformed items.
      {R"({"field":5,"operator":"exists"})", false, R"({"5":"x"})"},
      {R"({"operator":"missing"})", false},
      {R"("risk_level")", false},
  };
  for (const ConditionCase& c : cases) {
    const json::Value item = parsed(c.item);
    // Facts are built anew for each row, so no row can affect the next. The check is non-fatal, so
    // one wrong row does not hide the others, and payload and risk are printed because several
    // rows share the same item text.
    EXPECT_EQ(evaluate_condition(item, facts_of(c)), c.expected)
        << c.item << " payload " << c.payload << " risk " << c.risk_level;
  }
}

// One evaluation reads each field of the task once for all its policies:
// prepared items over one TaskFieldValues, in turn and again, answer as
// each item does on its own, whatever was read before it.
TEST(PolicyConditions, PreparedItemsShareOneReadingOfTheTask) {
  PolicyTaskFacts facts;
  facts.task_type = "ADDRESS_CHANGE";
  // Falls in the middle bucket, so the item asking for "medium" must hold and the one asking for
  // "high" must not.
  facts.risk_level = "medium";
  // Spelled in Chinese while the items below say "jd"; both have to fold to the same platform for
  // "in" to hold and "not_in" to fail.
  facts.platform = "京东";
  // One above the limit of 6 in the "gt" item below.
  facts.inventory_sellable = 7;
  // The two coupon members differ only in letter case, which makes the lookup order visible.
  // CouponCode finds its exact member and reads "X", couponcode reads "y", and COUPONCODE has no
  // exact member, so it falls to the lower-case one and also reads "y".
  facts.payload = parsed(R"({"CouponCode":"X","couponcode":"y","note":"Very Urgent","tags":["vip",1000],)"
                         R"("order":{"status":"Pending Payment","amount":"¥1,280.00"}})");
  // Related fields stand side by side because shared readings could mix them up. "/order/status"
  // gives the text as stored, where "g p" is found in "Pending Payment"; 订单状态 gives the key form
  // "pending_payment", where it is not. If both were remembered under one name, whichever was read
  // second would get the wrong answer.
  const std::pair<std::string_view, bool> items[] = {
      {R"({"field":"CouponCode","value":"x"})", true},
      {R"({"field":"couponcode","value":"y"})", true},
      {R"({"field":" CouponCode ","operator":"contains","value":"x"})", true},
      {R"({"field":"COUPONCODE","value":"y"})", true},
      {R"({"field":"/order/status","operator":"contains","value":"g p"})", true},
      {R"({"field":"order_status","value":"pending_payment"})", true},
      {R"({"field":"订单状态","operator":"contains","value":"g p"})", false},
      {R"({"field":"amount","operator":"gte","value":"1280"})", true},
      {R"({"field":"金额","operator":"lt","value":1280})", false},
      {R"({"field":"tags","operator":"contains","value":"VIP"})", true},
      {R"({"field":"tags","operator":"contains","value":"1,000"})", true},
      {R"({"field":"tags","operator":"contains","value":"new"})", false},
      {R"({"field":"platform","operator":"in","values":"美团,jd"})", true},
      {R"({"field":"platform","operator":"not_in","values":["jd"]})", false},
      {R"({"field":"risk","value":"medium"})", true},
      {R"({"field":"风险等级","value":"high"})", false},
      {R"({"field":"可售库存","operator":"gt","value":6})", true},
      {R"({"field":"missing_member","operator":"missing"})", true},
      {R"({"field":"missing_member","value":"x"})", false},
  };
  // Kept in the same order as items, since the loop at the end pairs the two by index.
  std::vector<PreparedCondition> prepared;
  for (const auto& [item, expected] : items) {
    // The parsed value is a temporary that is gone after this statement, while the condition is
    // used further down, so the condition has to hold on to whatever it needs by itself.
    prepared.emplace_back(parsed(item));
    // Judges the item alone against the same expected answer that the shared readings are held to
    // below, which ties the two ways of evaluating together.
    EXPECT_EQ(evaluate_condition(parsed(item), facts), expected) << item;
  }
  // Made once the facts are complete. They are declared earlier in the same scope, so they outlive
  // it, and nothing changes them while it is in use.
  TaskFieldValues task(facts);
  // In the second pass the fields have already been read by the first, so an answer that depends
  // on whether a reading is fresh or reused shows up as a difference between passes.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      EXPECT_EQ(prepared[i].holds(task), items[i].second) << items[i].first << " pass " << pass;
    }
  }
}

// Both groups have to hold when both are given: with risk HIGH, an "all" that holds beside an
// "any" asking for LOW gives false. An empty group sets no limit, even for "any", where "at least
// one holds" might suggest false. A group that is not an array fails the whole, whereas conditions
// that are no object, such as [] or null, hold.
TEST(PolicyConditions, GroupsCombineAllAndAny) {
  struct Case {
    std::string_view conditions;
    bool expected;
  };
  const Case cases[] = {
      {"{}", true},
      {R"({"all":[]})", true},
      {R"({"any":[]})", true},
      {R"({"all":"x"})", false},
      {R"({"any":{}})", false},
      {"[]", true},
      {"null", true},
      {R"({"note":"kept","all":[{"field":"risk_level","value":"HIGH"}]})", true},
      {R"({"all":[{"field":"risk_level","value":"HIGH"},{"field":"platform","operator":"exists"}]})", false},
      {R"({"any":[{"field":"risk_level","value":"LOW"},{"field":"task_type","value":"ADDRESS_CHANGE"}]})", true},
      {R"({"any":[{"field":"risk_level","value":"LOW"},"bad item"]})", false},
      {R"({"all":[{"field":"risk_level","value":"HIGH"}],"any":[{"field":"risk_level","value":"LOW"}]})", false},
      {R"({"all":[{"field":"risk_level","value":"HIGH"}],"any":[]})", true},
  };
  // No platform is set, so the "exists" item on it is false and brings down its "all" group
  // although the risk item beside it holds.
  PolicyTaskFacts facts;
  facts.task_type = "ADDRESS_CHANGE";
  facts.risk_level = "HIGH";
  for (const Case& c : cases) {
    EXPECT_EQ(conditions_satisfied(parsed(c.conditions), facts), c.expected) << c.conditions;
  }
}

// The member "values" decides by its presence, not by its content: {"values":null,"value":"x"}
// gives no list, because "value" is consulted only when "values" is not there.
TEST(PolicyConditions, ListOperandsFromValuesOrValue) {
  struct Case {
    std::string_view item;
    std::optional<std::string_view> list;  // JSON array text, none for no list
  };
  // Text pieces are trimmed, so " a , b " gives "a" and "b", but array elements are taken as they
  // are and " x " keeps its blanks. Null, blank texts, [] and {} drop out of an array while 0,
  // false and [1] stay. If nothing remains, the result is no list rather than an empty one.
  const Case cases[] = {
      {R"({"values":"A，B|C"})", R"(["A","B","C"])"},
      {R"({"values":" a , b "})", R"(["a","b"])"},
      {R"({"values":" , | ，"})", std::nullopt},
      {R"({"values":[null," "," x ",[],{},0,false,[1]]})", R"([" x ",0,false,[1]])"},
      {R"({"values":[null,""]})", std::nullopt},
      {R"({"values":{}})", std::nullopt},
      {R"({"values":{"a":1}})", R"([{"a":1}])"},
      {R"({"values":true})", R"([true])"},
      {R"({"values":0})", R"([0])"},
      {R"({"value":"x|y"})", R"(["x","y"])"},
      {R"({"values":null,"value":"x"})", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Case& c : cases) {
    auto list = read_condition_values(parsed(c.item));
    // Fatal on purpose: if one side had a list and the other had none, the comparison below would
    // dereference an empty optional.
    ASSERT_EQ(list.has_value(), c.list.has_value()) << c.item;
    if (list) {
      // Comparing the JSON text checks order, count and type together; the number 0 and the text
      // "0" are written differently.
      EXPECT_EQ(json::to_text(json::Value(*list)), *c.list) << c.item;
    }
  }
}

// Reads the number out of a value or gives none. For "¥1,299.00" the currency sign and the comma
// are dropped, which leaves 1299. A unit after the number is accepted only behind a blank, so
// "12.5 件" is 12.5 and "12件" is nothing. True and null are not numbers either.
TEST(PolicyValues, NumbersFromMoneyTexts) {
  struct Case {
    std::string_view value;
    // None and 0 are different answers: "abc" has no number, while "1e-400" is a number too small
    // for a double and becomes 0.
    std::optional<double> number;
  };
  // Values beyond the range of a double still count as numbers: "1e400" becomes infinity. An
  // exponent without digits, as in "1e", spoils the whole text instead of being read as 1.
  const Case cases[] = {
      {R"("¥1,299.00")", 1299},   {R"("CNY 35")", 35},        {R"("12.5 件")", 12.5},   {R"("12件")", std::nullopt},
      {R"(" ￥$ 8 ")", 8},        {R"("cny5")", 5},           {R"("Cny 5")", std::nullopt},
      {R"("-3e2")", -300},        {R"("+.5")", 0.5},          {R"("7.")", 7},           {R"("1e")", std::nullopt},
      {R"("abc")", std::nullopt}, {R"("")", std::nullopt},    {R"("$")", std::nullopt}, {"true", std::nullopt},
      {"7", 7},                   {"-2.25", -2.25},           {"null", std::nullopt},   {R"("1,000,000")", 1e6},
      {R"("1e400")", HUGE_VAL},   {R"("1e-400")", 0},
  };
  for (const Case& c : cases) {
    // Compares the optionals exactly, without a tolerance, so presence and value are checked in
    // one step.
    EXPECT_EQ(numeric_value_of(parsed(c.value)), c.number) << c.value;
  }
  // Kept out of the table because NaN is not equal to itself, so the equality check used there
  // could not pass for it.
  auto nan = numeric_value_of(json::Value("NaN"));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

// Numbers are equal within a small tolerance: 0.30000000000000004 and 0.3, about 5.6e-17 apart,
// match, while 1 and 1.0000001, 1e-7 apart, do not. Number texts join in, so "1,000" equals 1000.
TEST(PolicyValues, EqualityFoldsNumbersBooleansKindsPlatformsAndShipmentWords) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // Folding stops at certain borders. A boolean matches the texts "true" and "false" in either
  // case and with blanks around them, but neither "yes" nor 1. Texts inside an array are compared
  // as they stand, so ["a"] differs from ["A"]. Null equals null but not the empty text.
  const Case cases[] = {
      {"0.30000000000000004", "0.3", true},
      {R"("1,000")", "1000", true},
      {R"("¥5")", "5.0", true},
      {"1", "1.0000001", false},
      {"true", R"("TRUE")", true},
      {R"(" false ")", "false", true},
      {"true", R"("yes")", false},
      {"1", "true", false},
      {R"("HIGH")", R"("high")", true},
      {R"("jingmai_prescription")", R"("jd_prescription_order")", true},
      {R"("京东")", R"("jd")", true},
      {R"("meituan_order_audit")", R"("meituan_prescription_audit")", false},
      {R"("order review")", R"("other")", true},
      {R"("unshipped")", R"("pending-shipment")", true},
      {R"("delivering")", R"("in_transit")", true},
      {R"("Pending Payment")", R"("pending_payment")", true},
      {R"(["a"])", R"(["a"])", true},
      {R"(["a"])", R"(["A"])", false},
      {R"({"a":1})", R"({"a":1})", true},
      {"null", "null", true},
      {"null", R"("")", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(condition_values_equal(parsed(c.a), parsed(c.b)), c.equal) << c.a << " vs " << c.b;
    // The swapped call catches a rule that folds only one of its two arguments.
    EXPECT_EQ(condition_values_equal(parsed(c.b), parsed(c.a)), c.equal) << c.b << " vs " << c.a;
  }
  // A recognised kind or platform gets a prefix in its key, which keeps the two groups apart from
  // each other and from ordinary texts.
  EXPECT_EQ(comparison_key("Meituan-Order Review"), "kind:meituan_order_audit");
  EXPECT_EQ(comparison_key("美团医药"), "platform:meituan");
  // The star has to come through unchanged, not folded away like the blanks and dashes of other
  // texts.
  EXPECT_EQ(comparison_key("*"), "*");
  // A shipment word gets no prefix: it is trimmed and lower-cased, and the inner blank becomes an
  // underscore.
  EXPECT_EQ(comparison_key(" Not Shipped "), "not_shipped");
}

}  // namespace
}  // namespace lumora::approvals
