// The creative records: which members each reader demands, what an absent
// member becomes, the errors it answers, the written key order with nulls
// for absent values, and the decision constructor.
#include "product_creative/creative_records.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "product_engine/record_cases.h"

namespace lumora::product_creative {
namespace {

using product_engine::testing::expect_cases;
using product_engine::testing::rewritten;

// Pins how the creative records turn JSON into structs and structs back into JSON. Tables of input
// and expected outcome go through expect_cases, where "ok" stands for acceptance and other text is
// the error; rewritten and json::to_text show the written form. Some tests call the readers
// directly, on text for plans and image tasks or on a parsed json::Value for verifications and
// feedback input, to look at the values that were filled in. The tests share constants and one
// builder of image task JSON but no changing state, so their order does not matter.
const std::string kTrailing = "trailing characters";

// A full image task as the flow writes it after the quality gate.
constexpr std::string_view kFullImageTask =
    R"({"image_task_id":"creative-task-1-image-1","image_number":1,"usage":"main","purpose":"主图",)"
    R"("user_psychology_goal":"看清商品","scene":"白色台面","visual_style":"简洁","camera_angle":"正面",)"
    R"("product_position":"居中","text_safe_area":"顶部","forbidden_elements":["水印"],)"
    R"("required_facts":["容量 500ml"],"status":"PASSED","generated_asset":"asset://listing-assets/a.png",)"
    R"("generated_path":"/home/x/a.png","verification_status":"PASS","generated_at":"2026-01-01T00:00:00+00:00",)"
    R"("quality_summary":["本地质量 90"],"generation_route":"SOURCE_COMPOSITE","actual_model":"img-1",)"
    R"("failure_reason":null,"repair_count":2})";

// Twelve of the required keys with `status` as given (JSON), image_number
// and the rest left to `tail`.
std::string image_task(std::string_view tail, std::string_view status = R"("WAITING_CONFIRM")") {
  // The object stays open until the final brace, so a non-empty tail must start with its own
  // comma. An empty tail still gives valid JSON, just without image_number. The status goes in as
  // raw JSON: a string needs its quotes, and a bare 5 becomes a number.
  return std::string(R"({"image_task_id":"t","usage":"u","purpose":"p","user_psychology_goal":"g","scene":"s",)"
                     R"("visual_style":"v","camera_angle":"c","product_position":"pp","text_safe_area":"a",)"
                     R"("forbidden_elements":[],"required_facts":[],"status":)") +
         std::string(status) + std::string(tail) + "}";
}

// A plan can arrive as an object or as an array of its seven members in written order. All seven
// are required, the two lists included.
TEST(CreativeRecords, CreativePlanReading) {
  // The extra key at the end is there to show that unknown keys do not make the read fail.
  const std::string full =
      R"({"main_image_strategy":"m","detail_page_visual_strategy":"d","image_bundle_strategy":"b",)"
      R"("copy_direction":"c","visual_style":"v","source_evidence":["e"],"limitations":["l"],"extra":{"x":1}})";
  // A bad value that is present is reported before any member that is absent: the object holding
  // just a null main_image_strategy answers with the type error, not with a missing field. Arrays
  // must have exactly seven elements, so six and eight both fail. The rows for the repeated key
  // and the surplus element carry a second error text for the same input.
  expect_cases<ProductCreativePlan>({
      {full, "ok"},
      {R"(["m","d","b","c","v",[],[]])", "ok"},
      // The column's default text is no plan.
      {"{}", "missing field `main_image_strategy`"},
      {R"({"main_image_strategy":"m","detail_page_visual_strategy":"d","image_bundle_strategy":"b",)"
       R"("copy_direction":"c","visual_style":"v","source_evidence":[]})",
       "missing field `limitations`"},
      {R"({"main_image_strategy":null})", "invalid type: null, expected a string"},
      {R"({"main_image_strategy":"m","source_evidence":["a",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"visual_style":"a","visual_style":"b"})", "duplicate field `visual_style`",
       "missing field `main_image_strategy`"},
      {R"(["m","d","b","c","v",[]])", "invalid length 6, expected struct ProductCreativePlan with 7 elements"},
      {R"(["m","d","b","c","v",[],[],1])", kTrailing, "invalid length 8, expected fewer elements in array"},
      {R"("plan")", "invalid type: string \"plan\", expected struct ProductCreativePlan"},
  });
  // Writing back yields the seven known members, so the unknown key is lost on a round trip.
  EXPECT_EQ(rewritten<ProductCreativePlan>(full),
            R"({"main_image_strategy":"m","detail_page_visual_strategy":"d","image_bundle_strategy":"b",)"
            R"("copy_direction":"c","visual_style":"v","source_evidence":["e"],"limitations":["l"]})");

  // Space, tab, carriage return and newline after the closing bracket are not trailing characters.
  auto plan = read_creative_plan(std::string(R"(["m","d","b","c","v",[],[]])") + " \t\r\n");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->visual_style, "v");
  // The reported column counts from 1 and points at the offending character, not at the blank
  // before it: the array fills columns 1 to 27, the space is 28 and the x is 29.
  auto trailing = read_creative_plan(R"(["m","d","b","c","v",[],[]] x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 29");
}

// Covers the number ranges of an image task and the difference between an absent member, a null
// one and one of the wrong type.
TEST(CreativeRecords, ImageTaskReading) {
  // The accepted limits are tested beside the first value past them: 4294967295 against 4294967296
  // for image_number, 255 against 256 for repair_count. A whole number out of range is an invalid
  // value, while 1.5 is an invalid type. Null is fine for verification_status, which is optional,
  // but not for quality_summary, which has a default only when its key is absent.
  expect_cases<ProductCreativeImageTask>({
      {std::string(kFullImageTask), "ok"},
      {image_task(R"(,"image_number":0)"), "ok"},
      {image_task(R"(,"image_number":4294967295,"repair_count":255,"verification_status":null)"), "ok"},
      {image_task(R"(,"image_number":1,"quality_summary":null)"), "invalid type: null, expected a sequence"},
      {image_task(""), "missing field `image_number`"},
      {image_task(R"(,"image_number":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {image_task(R"(,"image_number":-1)"), "invalid value: integer `-1`, expected u32"},
      {image_task(R"(,"image_number":1.5)"), "invalid type: floating point `1.5`, expected u32"},
      {image_task(R"(,"image_number":1,"repair_count":256)"), "invalid value: integer `256`, expected u8"},
      {image_task(R"(,"image_number":1,"verification_status":"pass")"),
       "unknown variant `pass`, expected one of `PASS`, `WARNING`, `FAILED`"},
      {image_task(R"(,"image_number":1)", "5"), "invalid type: integer `5`, expected a string"},
  });

  // Only the thirteen required keys: every optional value none, the two
  // defaults, and the status text as it stands, whatever it is.
  auto tasks = read_creative_image_tasks("[" + image_task(R"(,"image_number":3)", R"("别的状态")") + "]\n");
  // The ASSERT lines must come first, since front() below needs a list that was read and is not
  // empty.
  ASSERT_TRUE(tasks) << tasks.error();
  ASSERT_EQ(tasks->size(), 1u);
  const ProductCreativeImageTask& task = tasks->front();
  EXPECT_EQ(task.image_number, 3u);
  // The status of an image task is free text, unlike verification_status, whose unknown variants
  // are refused in the table above.
  EXPECT_EQ(task.status, "别的状态");
  EXPECT_FALSE(task.generated_asset || task.generated_path || task.verification_status || task.generated_at ||
               task.generation_route || task.actual_model || task.failure_reason);
  EXPECT_TRUE(task.quality_summary.empty());
  EXPECT_EQ(task.repair_count, 0);

  // A list with one bad element is refused whole.
  auto refused = read_creative_image_tasks("[" + image_task(R"(,"image_number":1)") + "," +
                                           image_task(R"(,"image_number":1,"repair_count":-1)") + "]");
  // The first element is valid on its own, so the refusal comes from the second one, whose
  // repair_count of -1 does not fit an unsigned byte.
  ASSERT_FALSE(refused);
  // Just the start of the message is compared, because an error from reading text can go on with a
  // line and column, as the plan reader's does.
  EXPECT_TRUE(refused.error().starts_with("invalid value: integer `-1`, expected u8")) << refused.error();
}

// Fixes the written form of an image task, whose keys must keep their order and must all be
// present even when a value is absent.
TEST(CreativeRecords, ImageTasksWriteEveryKeyInOrderAndReadBackByteForByte) {
  // The constant already has its keys in written order and sets every member, so plain text
  // equality checks the order, the unescaped Chinese text and the explicit null at once.
  EXPECT_EQ(rewritten<ProductCreativeImageTask>(kFullImageTask), kFullImageTask);

  // Three members are set and the others keep their defaults, which shows what a default looks
  // like in JSON: empty strings, empty lists, nulls and a zero.
  ProductCreativeImageTask fresh;
  fresh.image_task_id = "creative-task-1-image-2";
  fresh.image_number = 2;
  fresh.status = std::string(kImageWaitingConfirm);
  const std::string written = json::to_text(std::vector{fresh});
  EXPECT_EQ(written,
            R"([{"image_task_id":"creative-task-1-image-2","image_number":2,"usage":"","purpose":"",)"
            R"("user_psychology_goal":"","scene":"","visual_style":"","camera_angle":"","product_position":"",)"
            R"("text_safe_area":"","forbidden_elements":[],"required_facts":[],"status":"WAITING_CONFIRM",)"
            R"("generated_asset":null,"generated_path":null,"verification_status":null,"generated_at":null,)"
            R"("quality_summary":[],"generation_route":null,"actual_model":null,"failure_reason":null,)"
            R"("repair_count":0}])");
  // The written nulls must be readable again as absent values, otherwise a saved list could not be
  // loaded.
  auto back = read_creative_image_tasks(written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, std::vector{fresh});
}

// Checks the key order of a whole task by scanning its text, and the values by parsing it.
TEST(CreativeRecords, TaskIsWrittenWithAllEighteenKeysAndNullsForAbsentValues) {
  ProductCreativeTask task;
  task.task_id = "creative-task-1";
  task.product_name = "保温杯";
  task.created_at = task.updated_at = "2026-01-01T00:00:00+00:00";
  const std::string text = json::to_text(task);

  std::vector<std::string> keys;
  // The parsed value serves for lookups by key. It cannot show the written order, because
  // json::Value writes its object keys sorted, as the verification list further down shows.
  json::Value value = *json::parse(text);
  // Top-level keys in written order: each key directly after '{' or ',' at
  // nesting depth 1.
  int depth = 0;
  // Tracks whether the scan is inside a string, so that braces, brackets and commas within a value
  // do not change the depth or pass for structure.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the character after a backslash, so an escaped quote does not end the string early.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      // A value's opening quote follows a colon, so this test picks out keys. The depth check
      // comes first and also keeps i - 1 in range: depth is 1 only after the opening brace, so i
      // is at least 1.
      if (depth == 1 && (text[i - 1] == '{' || text[i - 1] == ',')) {
        // Takes the text between the two quotes. For the first key the opening quote is at 1 and
        // the closing one at 9, so 9 - 1 - 1 = 7 characters give task_id.
        keys.push_back(text.substr(i + 1, text.find('"', i + 1) - i - 1));
      }
      in_string = true;
    } else if (c == '{' || c == '[') {
      // Arrays add to the depth too. Without that, the second string of a top-level list would
      // follow a comma at depth 1 and be taken for a key.
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  // Vector equality checks the names, their order and their number, so a new member of the task
  // has to be added here as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"task_id", "product_id", "store_id", "product_name", "category",
                                            "source_image", "product_dna", "product_facts", "strategy_plan",
                                            "creative_plan", "image_tasks", "status", "approval_status",
                                            "execution_draft_id", "sample_confirmed_at", "last_error",
                                            "created_at", "updated_at"}));
  for (const char* key : {"source_image", "execution_draft_id", "sample_confirmed_at", "last_error"}) {
    // Tells a key written with null from a key left out, and stops the test before the next line
    // would follow a null pointer.
    ASSERT_NE(value.find(key), nullptr) << key;
    EXPECT_TRUE(value.find(key)->is_null()) << key;
  }
  // Neither status was set above, so these are the states a newly made task starts in.
  EXPECT_EQ(*value.find("status"), json::Value("WAITING_CONFIRM"));
  EXPECT_EQ(*value.find("approval_status"), json::Value("PENDING"));
  EXPECT_NE(text.find(R"("image_tasks":[],"status")"), std::string::npos) << text;
  // No text in this task holds a space, so any space found would come from the formatting. The key
  // scan relies on this, as it expects a quote directly after the brace or comma.
  EXPECT_EQ(text.find(' '), std::string::npos) << "compact output";
}

// These texts are stored in database rows and sent in JSON, so changing one would make existing
// data unreadable under its old name.
TEST(CreativeRecords, EnumerationTexts) {
  const std::vector<std::pair<ProductCreativeStatus, std::string_view>> statuses = {
      {ProductCreativeStatus::kReady, "READY"},
      {ProductCreativeStatus::kAnalyzing, "ANALYZING"},
      {ProductCreativeStatus::kPlanning, "PLANNING"},
      {ProductCreativeStatus::kWaitingConfirm, "WAITING_CONFIRM"},
      {ProductCreativeStatus::kGenerating, "GENERATING"},
      {ProductCreativeStatus::kQualityCheck, "QUALITY_CHECK"},
      {ProductCreativeStatus::kCompleted, "COMPLETED"},
      {ProductCreativeStatus::kFailed, "FAILED"},
  };
  for (const auto& [status, text] : statuses) EXPECT_EQ(status_text(status), text);
  EXPECT_EQ(status_text(ProductCreativeApprovalStatus::kPending), "PENDING");
  EXPECT_EQ(status_text(ProductCreativeApprovalStatus::kApproved), "APPROVED");
  EXPECT_EQ(status_text(ProductCreativeApprovalStatus::kRejected), "REJECTED");
  EXPECT_EQ(status_text(ProductImageVerificationStatus::kPass), "PASS");
  EXPECT_EQ(status_text(ProductImageVerificationStatus::kWarning), "WARNING");
  EXPECT_EQ(status_text(ProductImageVerificationStatus::kFailed), "FAILED");
  // Conversion to a JSON value must give the same text as status_text, not the number of the
  // enumerator.
  EXPECT_EQ(json::to_value(ProductCreativeStatus::kQualityCheck), json::Value("QUALITY_CHECK"));
}

// Here the status is required and must match one of three variants exactly, case included.
TEST(CreativeRecords, VerificationArgumentReading) {
  const std::string full =
      R"({"id":"v1","task_id":"t1","asset_ref":"asset://listing-assets/a.png","status":"WARNING",)"
      R"("checks":["尺寸"],"issues":[],"created_at":"2026-01-01T00:00:00+00:00"})";
  // The array form works here too, with seven elements in the order the record is written. The
  // lowercase pass is refused, and a lone string is not accepted in place of a list.
  expect_cases<ProductImageVerification>({
      {full, "ok"},
      {R"(["v1","t1","a","FAILED",[],[],"c"])", "ok"},
      {R"({"id":"v1","task_id":"t1","asset_ref":"a","status":"PASS","checks":[],"issues":[]})",
       "missing field `created_at`"},
      {R"({"id":"v1","task_id":"t1","asset_ref":"a","status":"OK","checks":[],"issues":[],"created_at":"c"})",
       "unknown variant `OK`, expected one of `PASS`, `WARNING`, `FAILED`"},
      {R"({"id":"v1","task_id":"t1","asset_ref":"a","status":"pass","checks":[],"issues":[],"created_at":"c"})",
       "unknown variant `pass`, expected one of `PASS`, `WARNING`, `FAILED`"},
      {R"({"id":"v1","task_id":"t1","asset_ref":"a","status":"PASS","checks":"尺寸","issues":[],"created_at":"c"})",
       "invalid type: string \"尺寸\", expected a sequence"},
  });

  // An extra key is accepted and dropped; the record writes back in order.
  auto with_extra = json::parse(R"({"created_at":"c","issues":["i"],"checks":["k"],"status":"PASS",)"
                                R"("asset_ref":"a","task_id":"t1","id":"v1","score":99})");
  // This reader takes a parsed value, not text, and finds members by key, so the reversed order of
  // the input makes no difference.
  auto verification = read_image_verification(*with_extra);
  ASSERT_TRUE(verification) << verification.error();
  EXPECT_EQ(json::to_text(*verification),
            R"({"id":"v1","task_id":"t1","asset_ref":"a","status":"PASS","checks":["k"],"issues":["i"],)"
            R"("created_at":"c"})");
  // Going through json::Value changes the key order: it is alphabetical here, while the struct
  // written directly above keeps its member order.
  EXPECT_EQ(json::to_text(image_verifications_to_value({*verification})),
            R"([{"asset_ref":"a","checks":["k"],"created_at":"c","id":"v1","issues":["i"],"status":"PASS",)"
            R"("task_id":"t1"}])");
  // Several members are absent. The error names the first of them in record order, which after id
  // is task_id.
  auto refused = read_image_verification(json::Value::object({{"id", "v1"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "missing field `task_id`");
}

// Splits the members into three groups: required strings, required values of any JSON type, and
// two product strings that may be left out.
TEST(CreativeRecords, FeedbackInputReading) {
  // For ai_plan and human_change the key must be present, but null, 0 and false all count as
  // values. For product_id and product_category it is the reverse: the key may be absent, but a
  // null is refused.
  expect_cases<CreativeFeedbackInput>({
      {R"({"task_id":"t","ai_plan":{"a":1},"human_change":"改为白底","correction_reason":"r"})", "ok"},
      {R"({"task_id":"t","ai_plan":null,"human_change":null,"correction_reason":""})", "ok"},
      {R"({"task_id":"t","product_id":"p","product_category":"杯","ai_plan":0,"human_change":false,)"
       R"("correction_reason":"r"})",
       "ok"},
      {R"({"task_id":"t","human_change":"x","correction_reason":"r"})", "missing field `ai_plan`"},
      {R"({"task_id":"t","ai_plan":1,"correction_reason":"r"})", "missing field `human_change`"},
      {R"({"task_id":"t","ai_plan":1,"human_change":1})", "missing field `correction_reason`"},
      {R"({"task_id":"t","product_id":null,"ai_plan":1,"human_change":1,"correction_reason":"r"})",
       "invalid type: null, expected a string"},
      {R"({"task_id":"t","product_category":null,"ai_plan":1,"human_change":1,"correction_reason":"r"})",
       "invalid type: null, expected a string"},
      {R"({"task_id":1,"ai_plan":1,"human_change":1,"correction_reason":"r"})",
       "invalid type: integer `1`, expected a string"},
  });

  auto input = read_creative_feedback_input(
      *json::parse(R"({"task_id":"t","ai_plan":null,"human_change":[1],"correction_reason":" r "})"));
  ASSERT_TRUE(input) << input.error();
  // The product members left out of the input become empty strings.
  EXPECT_EQ(input->product_id, "");
  EXPECT_EQ(input->product_category, "");
  EXPECT_TRUE(input->ai_plan.is_null());
  EXPECT_EQ(input->human_change, json::Value::array({1}));
  // The reader does not trim, so the blanks around the reason survive.
  EXPECT_EQ(input->correction_reason, " r ");
}

// Covers nested JSON inside records, and the id and time that the decision constructor makes
// itself.
TEST(CreativeRecords, FeedbackAndDecisionAreWrittenInOrderWithNestedJson) {
  ProductCreativeFeedback feedback{"creative-feedback-1", "t", "p", "杯", json::Value::object({{"b", 1}, {"a", 2}}),
                                   json::Value(), "原因", "c"};
  // The record keeps its member order, but the nested object comes out sorted: b was given before
  // a and is written after it.
  EXPECT_EQ(json::to_text(feedback),
            R"({"id":"creative-feedback-1","task_id":"t","product_id":"p","product_category":"杯",)"
            R"("ai_plan":{"a":2,"b":1},"human_change":null,"correction_reason":"原因","created_at":"c"})");

  ProductCreativeDecision decision =
      new_creative_decision("creative-task-1", "SAMPLE", "样图通过", json::Value::object({{"passed", true}}));
  // The id is the prefix plus 32 hex digits without hyphens, in the layout of a version 4 UUID: 12
  // digits, the version digit 4, 3 digits, one of 8, 9, a or b for the variant, then 15 digits.
  EXPECT_TRUE(std::regex_match(decision.id, std::regex("creative-decision-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
      << decision.id;
  // The time is in UTC with a numeric offset, never a Z. The fraction is absent or has 3, 6 or 9
  // digits, so a check for one fixed length would fail on some runs.
  EXPECT_TRUE(std::regex_match(decision.created_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << decision.created_at;
  EXPECT_EQ(decision.task_id, "creative-task-1");
  EXPECT_EQ(decision.stage, "SAMPLE");
  EXPECT_EQ(decision.reason, "样图通过");
  EXPECT_NE(new_creative_decision("t", "s", "r", json::Value()).id, decision.id);

  // The generated id and time differ on each run, so fixed ones are put in before the whole text
  // is compared.
  decision.id = "creative-decision-1";
  decision.created_at = "c";
  EXPECT_EQ(json::to_text(decision),
            R"({"id":"creative-decision-1","task_id":"creative-task-1","stage":"SAMPLE","reason":"样图通过",)"
            R"("evidence":{"passed":true},"created_at":"c"})");
}

}  // namespace
}  // namespace lumora::product_creative
