// The structured inputs of the operations and workflow commands as the
// command layer reads them: object and array forms, defaults, which fault is
// reported first, and the reader's messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "approvals/approval_event_input.h"
#include "approvals/workflow_task_input.h"
#include "common/json/json.h"
#include "operations/operations_inputs.h"

namespace lumora::operations {
namespace {

// The input read from its argument value: "ok " and the record written back
// with every field, or "error " and the reader's message.
template <class T>
std::string read(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  // After a failed parse an empty value is read instead, so the function still returns a text and
  // the rest of the table runs.
  auto input = json::from_value<T>(value ? *value : json::Value());
  if (!input) return "error " + input.error().message;
  // Writing the whole record back, nulls included, makes each default visible in the expected
  // text, even for fields the input never mentioned.
  return "ok " + json::to_text(*input);
}

// Shows just the two enum fields, by their canonical names: the accepted spelling listing comes
// back as PRODUCT_LISTING, and an absent or null risk level as none. Risk levels are stricter
// about spelling, since low is refused where LOW is taken. Either field may also be a map with the
// name as its key, as in {"MEDIUM":null}, but not an array.
std::string read_workflow_task(std::string_view text) {
  auto value = json::parse(text);
  auto input = json::from_value<approvals::CreateWorkflowTaskInput>(value ? *value : json::Value());
  if (!input) return "error " + input.error().message;
  return "ok " + std::string(json::enum_text(input->task_type)) + "|" +
         (input->risk_level ? std::string(json::enum_text(*input->risk_level)) : "none");
}

// The cases using this reader are both refusals: a missing platform, and a null requested_by,
// which is a wrong type and not the same as leaving the field out.
std::string read_approval_event(std::string_view text) {
  auto value = json::parse(text);
  auto input = json::from_value<approvals::IngestApprovalEventInput>(value ? *value : json::Value());
  if (!input) return "error " + input.error().message;
  return "ok " + input->platform + "|" + input->kind;
}

struct Case {
  // Template instances and plain functions share this signature, which lets one table mix all the
  // input types.
  std::function<std::string(std::string_view)> reader;
  std::string_view text;
  // The complete text expected from the reader, including its "ok " or "error " prefix.
  std::string_view read;
};

TEST(OperationsInputs, ReadersOfTheSevenInputs) {
  // In array form the reported length is the position of the first required element that is
  // absent, not the size of the array. [null,"p"] has two elements but gives 3: the warehouse at
  // position 2 falls back to DEFAULT, and on_hand at position 3 has no default. A default replaces
  // an absent field only, so a null warehouse is refused. The reader checks type and range of i64
  // alone: -3 passes here, while 9223372036854775808, one above the largest i64, does not.
  const auto inventory = &read<UpsertInventoryInput>;
  // Array elements are checked in order before any surplus is noticed: ["i","2",true,4] reports
  // the string at position 1, and only with that value right does the fourth element become the
  // fault.
  const auto policy = &read<InventoryPolicyInput>;
  // Only name is needed in the object form. The config case passes a bare string, which is kept as
  // it is and written back unchanged.
  const auto connection = &read<UpsertErpConnectionInput>;
  // Here api_key is the one field that may be absent. An interval of 0 is accepted, so the reader
  // sets no lower bound at that value, and four array elements stop at position 4, the interval.
  const auto erp = &read<OperationsErpInput>;
  // A price may be written as an integer and comes back as 12.0, but null and strings are refused.
  // With both title and store_id wrong, store_id is the one reported although title stands first
  // in the text, so the order of the members in the JSON does not decide. Among missing fields,
  // platform_product_id is named before title.
  const auto product = &read<UpsertProductInput>;
  // Expected texts are compared in full, so a change to a field's order, its default or a
  // message's wording has to be made here too. Keys in camel case are no aliases: productId beside
  // product_id is ignored, and alone it leaves product_id missing. A wrong value outranks a
  // missing field, as {"product_id":7} shows by reporting the integer and not the absent on_hand.
  const Case cases[] = {
      // Stock rows: defaults, integers only, a wrong value before a missing field.
      {inventory, R"({"product_id":"p","on_hand":10})",
       R"(ok {"id":null,"product_id":"p","warehouse_code":"DEFAULT","on_hand":10,"reserved":0,"safety_stock":0})"},
      {inventory, R"({"productId":"q","product_id":"p","on_hand":-3,"id":null,"reserved":2,"safety_stock":1})",
       R"(ok {"id":null,"product_id":"p","warehouse_code":"DEFAULT","on_hand":-3,"reserved":2,"safety_stock":1})"},
      {inventory, R"({"product_id":"p","on_hand":2.5})", "error invalid type: floating point `2.5`, expected i64"},
      {inventory, R"({"product_id":"p","on_hand":5.0})", "error invalid type: floating point `5.0`, expected i64"},
      {inventory, R"({"product_id":"p","on_hand":1e3})", "error invalid type: floating point `1000.0`, expected i64"},
      {inventory, R"({"product_id":"p","on_hand":"10"})", R"(error invalid type: string "10", expected i64)"},
      {inventory, R"({"product_id":"p","on_hand":9223372036854775808})",
       "error invalid value: integer `9223372036854775808`, expected i64"},
      {inventory, R"({"product_id":"p","on_hand":1,"warehouse_code":null})",
       "error invalid type: null, expected a string"},
      {inventory, R"({"productId":"p","onHand":1})", "error missing field `product_id`"},
      {inventory, R"({"product_id":7})", "error invalid type: integer `7`, expected a string"},
      {inventory, R"([])", "error invalid length 1, expected struct UpsertInventoryInput with 6 elements"},
      {inventory, R"([null,"p"])", "error invalid length 3, expected struct UpsertInventoryInput with 6 elements"},
      {inventory, R"([null,"p","W",4])",
       R"(ok {"id":null,"product_id":"p","warehouse_code":"W","on_hand":4,"reserved":0,"safety_stock":0})"},
      {inventory, "7", "error invalid type: integer `7`, expected struct UpsertInventoryInput"},
      // The policy: every field required.
      {policy, R"({"id":"i","safety_stock":1})", "error missing field `auto_publish`"},
      {policy, R"({"id":"i","safety_stock":1,"auto_publish":1})",
       "error invalid type: integer `1`, expected a boolean"},
      {policy, R"(["i",2,true])", R"(ok {"id":"i","safety_stock":2,"auto_publish":true})"},
      {policy, R"(["i",2])", "error invalid length 2, expected struct InventoryPolicyInput with 3 elements"},
      {policy, R"(["i","2",true,4])", R"(error invalid type: string "2", expected i64)"},
      {policy, R"(["i",2,true,4])", "error invalid length 4, expected fewer elements in array"},
      // ERP connections.
      {connection, R"({"name":"n"})",
       R"(ok {"id":null,"name":"n","provider":"LOCAL","base_url":"","tenant":"","enabled":true,"api_key":null,"config":null})"},
      {connection, R"({"name":"n","config":"text","api_key":null,"enabled":false})",
       R"(ok {"id":null,"name":"n","provider":"LOCAL","base_url":"","tenant":"","enabled":false,"api_key":null,"config":"text"})"},
      {connection, R"([])", "error invalid length 1, expected struct UpsertErpConnectionInput with 8 elements"},
      {connection, R"({"name":"n","enabled":"true"})", R"(error invalid type: string "true", expected a boolean)"},
      {erp, R"("text")", R"(error invalid type: string "text", expected struct OperationsErpInput)"},
      {erp,
       R"({"provider":"LOCAL","connection_name":"c","warehouse_name":"w","endpoint_label":"e","sync_interval_minutes":0})",
       R"(ok {"provider":"LOCAL","connection_name":"c","warehouse_name":"w","endpoint_label":"e","sync_interval_minutes":0,"api_key":null})"},
      {erp,
       R"({"provider":"LOCAL","connection_name":"c","warehouse_name":"w","endpoint_label":"e","sync_interval_minutes":"30"})",
       R"(error invalid type: string "30", expected i64)"},
      {erp, R"({"provider":"LOCAL","connection_name":"c","warehouse_name":"w","endpoint_label":"e"})",
       "error missing field `sync_interval_minutes`"},
      {erp, R"(["LOCAL","c","w","e"])", "error invalid length 4, expected struct OperationsErpInput with 6 elements"},
      // Products: defaults, prices as any number, listing-status names.
      {product, R"({"store_id":"s","platform_product_id":"p","title":"t"})",
       R"(ok {"id":null,"store_id":"s","platform_product_id":"p","sku":"","title":"t","category":"","price":0.0,)"
       R"("currency":"CNY","desired_listing_status":null,"platform_actual_status":null,"source":"MANUAL","enabled":true})"},
      {product,
       R"({"store_id":"","platform_product_id":"","title":"","price":12,"desired_listing_status":"LISTED",)"
       R"("platform_actual_status":{"UNLISTED":null},"enabled":false,"currency":"USD"})",
       R"(ok {"id":null,"store_id":"","platform_product_id":"","sku":"","title":"","category":"","price":12.0,)"
       R"("currency":"USD","desired_listing_status":"LISTED","platform_actual_status":"UNLISTED","source":"MANUAL","enabled":false})"},
      {product, R"({"store_id":"s","platform_product_id":"p","title":"t","desired_listing_status":null})",
       R"(ok {"id":null,"store_id":"s","platform_product_id":"p","sku":"","title":"t","category":"","price":0.0,)"
       R"("currency":"CNY","desired_listing_status":null,"platform_actual_status":null,"source":"MANUAL","enabled":true})"},
      {product, R"({"store_id":"s","platform_product_id":"p","title":"t","desired_listing_status":"listed"})",
       "error unknown variant `listed`, expected one of `LISTED`, `UNLISTED`, `UNKNOWN`"},
      {product, R"({"store_id":"s","platform_product_id":"p","title":"t","platform_actual_status":1})",
       "error invalid type: integer `1`, expected string or map"},
      {product, R"({"store_id":"s","platform_product_id":"p","title":"t","price":null})",
       "error invalid type: null, expected f64"},
      {product, R"({"store_id":"s","platform_product_id":"p","title":"t","price":"12"})",
       R"(error invalid type: string "12", expected f64)"},
      {product, R"({"title":5,"store_id":7,"platform_product_id":"p"})",
       "error invalid type: integer `7`, expected a string"},
      {product, R"({"storeId":"s","platform_product_id":"p"})", "error missing field `store_id`"},
      {product, R"({"store_id":"s"})", "error missing field `platform_product_id`"},
      {product, R"([null,"s"])", "error invalid length 2, expected struct UpsertProductInput with 12 elements"},
      {product, R"([null,"s","p","k"])", "error invalid length 4, expected struct UpsertProductInput with 12 elements"},
      {product, R"([null,"s","p","k","t"])",
       R"(ok {"id":null,"store_id":"s","platform_product_id":"p","sku":"k","title":"t","category":"","price":0.0,)"
       R"("currency":"CNY","desired_listing_status":null,"platform_actual_status":null,"source":"MANUAL","enabled":true})"},
      // The two workflow inputs: task-type and risk-level refusals.
      {&read_workflow_task, R"({"task_type":"inventory_adjust","risk_level":null})", "ok INVENTORY_ADJUST|none"},
      {&read_workflow_task, R"({"task_type":"listing","risk_level":{"MEDIUM":null}})", "ok PRODUCT_LISTING|MEDIUM"},
      {&read_workflow_task, R"({"task_type":null})", "error invalid type: null, expected string or map"},
      {&read_workflow_task, R"({"task_type":"OTHER","risk_level":3})",
       "error invalid type: integer `3`, expected string or map"},
      {&read_workflow_task, R"({"task_type":"OTHER","risk_level":["LOW"]})",
       "error invalid type: sequence, expected string or map"},
      {&read_workflow_task, R"({"task_type":"OTHER","risk_level":"low"})",
       "error unknown variant `low`, expected one of `LOW`, `MEDIUM`, `HIGH`"},
      {&read_approval_event, R"({"kind":"k"})", "error missing field `platform`"},
      {&read_approval_event, R"({"platform":"jd","external_id":"e","kind":"k","requested_by":null})",
       "error invalid type: null, expected a string"},
  };
  // A mismatch does not stop the loop, and the input text in the message tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(c.reader(c.text), c.read) << c.text;
}

}  // namespace
}  // namespace lumora::operations
