// The two workflow command inputs as the command layer reads them: object
// and array forms, their defaults and the reader's messages.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "approvals/approval_event_input.h"
#include "approvals/workflow_task_input.h"
#include "common/json/json.h"

namespace lumora::approvals {
namespace {

// The input as the command layer reads it: from the parsed argument value.
template <class T>
json::ReadResult<T> read_input(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  // Text that does not parse has already failed the check above; reading a null value instead
  // keeps the helper from using a result that holds nothing.
  return json::from_value<T>(value ? *value : json::Value());
}

// "ok <fields>" or "error <message>".
std::string read_create(std::string_view text) {
  auto input = read_input<CreateWorkflowTaskInput>(text);
  if (!input) return "error " + input.error().message;
  // Enums are printed by their stored names, so an alias in the input shows up as the name it
  // stands for. An absent optional prints none, while an absent payload prints null.
  return "ok " + std::string(json::enum_text(input->task_type)) + "|" +
         (input->risk_level ? std::string(json::enum_text(*input->risk_level)) : "none") + "|" +
         input->store_id.value_or("none") + "|" + input->idempotency_key.value_or("none") + "|" +
         json::to_text(input->payload) + "|" + input->requested_by;
}

std::string read_event(std::string_view text) {
  auto input = read_input<IngestApprovalEventInput>(text);
  if (!input) return "error " + input.error().message;
  // Prints only some of the fields; the array cases show that account_id is the sixth element,
  // followed by payload and requested_by.
  return "ok " + input->platform + "|" + input->external_id + "|" + input->kind + "|" +
         input->account_id.value_or("none") + "|" + json::to_text(input->payload) + "|" + input->requested_by;
}

TEST(WorkflowTaskInput, CreateTaskReading) {
  struct Case {
    std::string_view text;
    std::string_view read;
  };
  // An enum may be a text or an object with one null member. Unknown members such as taskType are
  // ignored and do not replace task_type. Null is accepted for optional fields but not for
  // requested_by, which only has a default when left out. The key keeps its spaces at this stage.
  // An array may stop after its first element, but must not be empty or have more than eight.
  const std::array<Case, 11> cases{{
      {R"({"task_type":"inventory_adjust"})", "ok INVENTORY_ADJUST|none|none|none|null|operator"},
      {R"({"task_type":{"REFUND":null},"risk_level":{"LOW":null},"store_id":null,"payload":null})",
       "ok REFUND|LOW|none|none|null|operator"},
      {R"({"title":"x","taskType":"REFUND","task_type":"JINGMAI_PRESCRIPTION","idempotency_key":" k "})",
       "ok JINGMAI_PRESCRIPTION_ORDER|none|none| k |null|operator"},
      {R"(["PRODUCT_LISTING"])", "ok PRODUCT_LISTING|none|none|none|null|operator"},
      {R"(["OTHER","HIGH","s1",null,null,"k",{"a":1},"bot"])", "ok OTHER|HIGH|s1|k|{\"a\":1}|bot"},
      {R"({"taskType":"REFUND"})", "error missing field `task_type`"},
      {R"({"task_type":"OTHER","risk_level":"low"})", "error unknown variant `low`, expected one of `LOW`, `MEDIUM`, `HIGH`"},
      {R"({"task_type":"OTHER","requested_by":null})", "error invalid type: null, expected a string"},
      {R"({"task_type":true})", "error invalid type: boolean `true`, expected string or map"},
      {R"([])", "error invalid length 0, expected struct CreateWorkflowTaskInput with 8 elements"},
      {R"(["OTHER",null,null,null,null,null,null,"operator",1])", "error invalid length 9, expected fewer elements in array"},
  }};
  for (const Case& c : cases) EXPECT_EQ(read_create(c.text), c.read) << c.text;
}

TEST(WorkflowTaskInput, UnknownTaskTypeListsTheAcceptedNamesKindByKind) {
  // Lower-case refund is no alias, although inventory_adjust is one. The checks cover the start, a
  // middle part and the end of the list, so a change to the names between them does not fail this
  // test.
  const std::string read = read_create(R"({"task_type":"refund"})");
  EXPECT_TRUE(read.starts_with("error unknown variant `refund`, expected one of `ADDRESS_CHANGE`, `address_change`, "
                               "`address_update`, `modify_address`, `REFUND`, "))
      << read;
  EXPECT_NE(read.find("`JINGMAI_PRESCRIPTION`, `JINGMAI_PRESCRIPTION_ORDER`, `jd_prescription`, "
                      "`jd_prescription_order`, `PRESCRIPTION_REVIEW`"),
            std::string::npos)
      << read;
  EXPECT_TRUE(read.ends_with("`COMPLIANCE_AUDIT`, `COMPLIANCE_REVIEW`, `compliance_audit`, `OTHER`, `other`")) << read;
}

TEST(WorkflowTaskInput, ApprovalEventReading) {
  struct Case {
    std::string_view text;
    std::string_view read;
  };
  // Required fields must be present but may be empty. An array needs its first three elements, and
  // the rest take their defaults. With platform and kind both missing, only platform is named, as
  // reading stops at the first missing field.
  const std::array<Case, 6> cases{{
      {R"({"platform":"","external_id":"","kind":""})", "ok |||none|null|operator"},
      {R"(["jd","e1","k"])", "ok jd|e1|k|none|null|operator"},
      {R"(["jd","e1","k",null,null,"a1","text","bot"])", "ok jd|e1|k|a1|\"text\"|bot"},
      {R"({"platform":"jd","kind":"k"})", "error missing field `external_id`"},
      {R"({"external_id":"e"})", "error missing field `platform`"},
      {R"(["jd","e1"])", "error invalid length 2, expected struct IngestApprovalEventInput with 8 elements"},
  }};
  // The input is printed on a failure, because several cases differ only in their form or length.
  for (const Case& c : cases) EXPECT_EQ(read_event(c.text), c.read) << c.text;
}

}  // namespace
}  // namespace lumora::approvals
