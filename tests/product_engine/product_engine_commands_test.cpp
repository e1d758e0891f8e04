// The four product-engine commands through lumora-invoke on a temporary
// home: analyses from text, from a photo without a media key, through the
// fake vision service (a recognition, a failure, an answer that is no
// JSON, one that names nothing, two processes on one new photo), the
// confirmation with its feedback rows, listing and deleting,
// and every refusal of the photo reference with its exact text.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/application.h"
#include "app/command_table.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "product_engine/analysis_confirmation.h"
#include "product_engine/analysis_run.h"
#include "stores/invoked_home.h"
#include "support/bad_photos.h"
#include "support/eventually.h"
#include "support/file_probe.h"

namespace lumora::product_engine {
namespace {

using lumora::testing::FakeAnswer;

// Whole photos: a step reads only whole pictures.
std::string png_bytes() { return lumora::testing::whole_photo("png", 1); }
std::string jpeg_bytes() { return lumora::testing::whole_photo("jpg", 2); }

class ProductEngineCommandsTest : public stores::InvokedHome {
 protected:
  void SetUp() override {
    stores::InvokedHome::SetUp();
    // Every audit event of these tests is written as a row of its own.
    exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
  }

  std::filesystem::path assets() const { return paths_.listing_assets_dir(); }

  void put_asset(const std::string& name, std::string_view bytes) {
    std::filesystem::create_directories(assets());
    lumora::testing::write_bytes(assets() / name, bytes);
  }

  // The fake vision service as the media service, with a media key kept in
  // the home's key file for the next lumora-invoke runs.
  void use_fake_vision() {
    exec(fmt::format("UPDATE settings SET media_base_url = '{}', vision_model = ' fake-vision ' WHERE id = 1",
                     server_.base_url("/v1")));
    auto opened = app::open_application(paths_);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(command::save_media_api_key(*opened->state, "media-test-key"));
  }

  json::Value analyze(std::string_view input) {
    return invoke("analyze_product_engine", fmt::format(R"({{"input":{}}})", input));
  }
  std::string analyze_error(std::string_view input) {
    return invoke_error("analyze_product_engine", fmt::format(R"({{"input":{}}})", input));
  }

  std::string count(std::string_view table) { return rows(fmt::format("SELECT count(*) FROM {}", table)); }

  static std::string text(const json::Value& value, std::string_view path_key) {
    const json::Value* member = value.find(path_key);
    return member != nullptr && member->is_string() ? member->as_string() : "<missing>";
  }
  static const json::Value& result_of(const json::Value& task) {
    static const json::Value kNull;
    const json::Value* result = task.find("result");
    return result != nullptr ? *result : kNull;
  }
  static std::vector<std::string> strings(const json::Value& list) {
    std::vector<std::string> out;
    if (list.is_array()) {
      for (const json::Value& item : list.as_array()) out.push_back(item.is_string() ? item.as_string() : "?");
    }
    return out;
  }
  static double number(const json::Value& value) { return *json::from_value<double>(value); }

  lumora::testing::FakeOpenAiServer server_;
};

TEST_F(ProductEngineCommandsTest, TextOnlyAnalysisWaitsAndTheSameInputsReturnTheSameTask) {
  const std::string input = R"({"product_id":" p1 ","product_name":"保温杯","category":"杯具",)"
                            R"("raw_content":"品牌：象牌\n卖点：保温"})";
  const json::Value task = analyze(input);
  const std::string id = text(task, "id");
  EXPECT_TRUE(id.starts_with("product-task-"));
  EXPECT_EQ(text(task, "status"), "WAITING_CONFIRM");
  EXPECT_EQ(text(task, "input_source"), "FORM");
  EXPECT_EQ(text(task, "product_id"), "p1");
  EXPECT_EQ(text(task, "created_at"), text(task, "updated_at"));
  const json::Value& result = result_of(task);
  EXPECT_EQ(text(result, "status"), "WAITING_CONFIRM");
  EXPECT_EQ(text(*result.find("strategy"), "product_positioning"),
            "保温杯：核心功能待确认，重点突出真实功能和使用场景");
  EXPECT_EQ(result.find("image_plan")->as_array().size(), 6u);
  EXPECT_EQ(result.find("homepage")->find("sections")->as_array().size(), 5u);
  const auto& steps = result.find("agent_run")->find("steps")->as_array();
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(text(steps[0], "status"), "SKIPPED");
  EXPECT_EQ(text(steps[4], "status"), "WAITING");
  EXPECT_EQ(text(*result.find("visual_profile"), "source"), "text_only");

  EXPECT_EQ(rows("SELECT id, product_task_id, status, progress FROM product_agent_runs"),
            text(*result.find("agent_run"), "id") + "|" + id + "|WAITING_HUMAN|90\n");
  const std::string audit_row = fmt::format(R"(product_engine.analyzed|product_task|{}|{{"inputHash":"{}",)"
                                            R"("inputSource":"FORM","status":"WAITING_CONFIRM"}})",
                                            id, text(task, "input_hash"));
  EXPECT_EQ(rows("SELECT action, entity_type, entity_id, detail_json FROM audit_events "
                 "WHERE action LIKE 'product_engine.%' ORDER BY rowid"),
            audit_row + "\n");

  // The same inputs: the stored task as it was, and the event again.
  const json::Value again = analyze(input);
  EXPECT_EQ(json::to_text(again), json::to_text(task));
  EXPECT_EQ(count("product_tasks"), "1\n");
  EXPECT_EQ(count("product_agent_runs"), "1\n");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'product_engine.analyzed'"), "2\n");

  // The same text under another product name is another product.
  const json::Value other = analyze(R"({"product_id":"p1","product_name":"茶杯","category":"杯具",)"
                                    R"("raw_content":"品牌：象牌\n卖点：保温"})");
  EXPECT_NE(text(other, "id"), id);
  EXPECT_NE(text(other, "input_hash"), text(task, "input_hash"));
  EXPECT_EQ(count("product_tasks"), "2\n");

  EXPECT_EQ(analyze_error(R"({"product_name":" ","category":"\u3000","raw_content":"\n"})"),
            "请上传商品图片或填写产品资料后再分析");
  EXPECT_EQ(count("product_tasks"), "2\n");
}

TEST_F(ProductEngineCommandsTest, APhotoWithoutAMediaKeyIsPendingAndNeverSent) {
  put_asset("a.png", png_bytes());
  const json::Value task =
      analyze(R"({"product_name":"品牌：象牌","source_ref":"asset://listing-assets/a.png"})");
  EXPECT_EQ(text(task, "input_source"), "PHOTO");
  EXPECT_EQ(text(task, "source_ref"), "asset://listing-assets/a.png");
  const json::Value& result = result_of(task);
  EXPECT_EQ(text(result, "source"), "vision_pending");
  EXPECT_EQ(number(*result.find("confidence")), 0.15);
  EXPECT_EQ(strings(*result.find("unknown_facts")).back(), "vision_model");
  EXPECT_EQ(strings(*result.find("risk_points")).back(), "尚未配置并测试视觉模型，图片内容未被识别");
  const auto& vision = result.find("agent_run")->find("steps")->as_array()[0];
  EXPECT_EQ(text(vision, "status"), "BLOCKED");
  EXPECT_EQ(text(vision, "source"), "vision_pending");
  EXPECT_EQ(text(result.find("quality_review")->find("issues")->as_array()[0], "code"), "VISION_NOT_CONFIGURED");
  EXPECT_TRUE(server_.requests().empty());

  // A reference that is no asset counts as a photo and is never looked at.
  const json::Value web = analyze(R"({"raw_content":"保温","source_ref":"https://example.invalid/a.png"})");
  EXPECT_EQ(text(web, "input_source"), "FORM_AND_PHOTO");
  EXPECT_EQ(text(result_of(web), "source"), "local_analyzer_v1");
  EXPECT_EQ(text(result_of(web).find("agent_run")->find("steps")->as_array()[0], "status"), "BLOCKED");
}

TEST_F(ProductEngineCommandsTest, ThePhotoGoesToTheVisionServiceAndItsFailuresAreKept) {
  ASSERT_NO_FATAL_FAILURE(use_fake_vision());
  put_asset("a.png", png_bytes());
  put_asset("B.JPG", jpeg_bytes());
  put_asset("c.webp", lumora::testing::whole_photo("webp", 3));
  server_.enqueue("POST", "/chat/completions",
                  FakeAnswer::chat(R"({"product_name":"不锈钢保温杯","brand":"","materials":"304不锈钢",)"
                                   R"("visual_features":["黑色杯身"],"visible_text":["ELEPHANT"]})"));
  const json::Value seen = analyze(R"({"product_name":"保温杯","raw_content":"品牌：象牌",)"
                                   R"("source_ref":"asset://listing-assets/a.png"})");
  const json::Value& result = result_of(seen);
  EXPECT_EQ(text(result, "source"), "vision_model");
  EXPECT_EQ(number(*result.find("confidence")), 0.86);
  EXPECT_EQ(text(result, "product_name"), "不锈钢保温杯");
  EXPECT_EQ(text(result, "brand"), "象牌");
  std::vector<std::string> vision_facts;
  for (const json::Value& fact : result.find("facts")->as_array()) {
    if (text(fact, "source") == "vision_model") {
      vision_facts.push_back(text(fact, "key") + "=" + text(fact, "value") + "@" +
                             json::to_text(*fact.find("confidence")));
    }
  }
  EXPECT_EQ(vision_facts, (std::vector<std::string>{"product_name=不锈钢保温杯@0.82", "material=304不锈钢@0.82",
                                                    "appearance=黑色杯身@0.82", "visible_text=ELEPHANT@0.78"}));
  EXPECT_EQ(text(result.find("agent_run")->find("steps")->as_array()[0], "status"), "COMPLETED");
  EXPECT_EQ(strings(*result.find("visual_profile")->find("colors")), std::vector<std::string>{"黑色"});
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer media-test-key");
  lumora::testing::expect_golden_file(
      std::filesystem::path(LUMORA_TEST_DATA_DIR) / "product_engine" / "golden" / "vision_request.json",
      server_.requests()[0].body + "\n");

  // A failed call and an answer that is no JSON: the analysis goes on from
  // the text and says why.
  server_.enqueue("POST", "/chat/completions", FakeAnswer::error(500, "模型过载"));
  server_.enqueue("POST", "/chat/completions", FakeAnswer::chat("这不是 JSON"));
  const json::Value failed = analyze(R"({"product_name":"保温杯","raw_content":"品牌：象牌",)"
                                     R"("source_ref":"asset://listing-assets/B.JPG","mime_type":"image/gif"})");
  const json::Value garbled = analyze(R"({"product_name":"保温杯","source_ref":"asset://listing-assets/c.webp"})");
  ASSERT_EQ(server_.requests().size(), 3u);
  EXPECT_NE(server_.requests()[1].body.find("data:image/jpeg;base64,"), std::string::npos);
  EXPECT_NE(server_.requests()[2].body.find("data:image/webp;base64,"), std::string::npos);
  for (const json::Value* task : {&failed, &garbled}) {
    const json::Value& r = result_of(*task);
    EXPECT_EQ(text(r, "source"), "vision_failed");
    EXPECT_LE(number(*r.find("confidence")), 0.25);
    EXPECT_EQ(strings(*r.find("unknown_facts")).back(), "vision_model");
    EXPECT_TRUE(strings(*r.find("risk_points")).back().starts_with("视觉模型调用失败："))
        << strings(*r.find("risk_points")).back();
    EXPECT_EQ(text(r.find("agent_run")->find("steps")->as_array()[0], "status"), "FAILED");
    EXPECT_EQ(number(*r.find("visual_profile")->find("confidence")), 0.15);
  }
  EXPECT_NE(strings(*result_of(failed).find("risk_points")).back().find("模型过载"), std::string::npos);

  // A path given by the caller is taken only inside the asset folder: a
  // file elsewhere is refused and never read or sent.
  const std::filesystem::path outside = home_.path() / "secret.png";
  lumora::testing::write_bytes(outside, "not for the model");
  EXPECT_EQ(analyze_error(fmt::format(R"({{"product_name":"杯","source_path":"{}"}})", outside.string())),
            "商品图片引用不在本机受控素材目录内");
  EXPECT_EQ(analyze_error(R"({"product_name":"杯","source_path":"../secret.png"})"),
            "商品图片引用不在本机受控素材目录内");
  EXPECT_EQ(server_.requests().size(), 3u);
  server_.enqueue("POST", "/chat/completions", FakeAnswer::chat(R"({"product_name":"保温杯"})"));
  // The photo read is the one the task names, not a reference given beside it.
  const json::Value inside = analyze(fmt::format(
      R"({{"product_name":"杯","source_path":"{}","source_ref":"asset://listing-assets/B.JPG","mime_type":"image/png"}})",
      (assets() / "a.png").string()));
  EXPECT_EQ(text(result_of(inside), "source"), "vision_model");
  EXPECT_EQ(text(inside, "source_ref"), "asset://listing-assets/a.png");
  EXPECT_EQ(server_.requests().size(), 4u);
}

// An answer that names nothing on the photo is no recognition: the facts
// the seller's text left open stay unknown and the review does not pass on
// a photo nobody read.
TEST_F(ProductEngineCommandsTest, AReadingThatNamesNothingCountsAsAFailedReading) {
  ASSERT_NO_FATAL_FAILURE(use_fake_vision());
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"empty object", "{}"},
      {"blank fields only", R"({"product_name":" ","brand":"","visible_facts":["  "],"color":"黑色",)"
                            R"("uncertain_fields":[]})"},
  };
  int n = 0;
  for (const auto& [name, answer] : answers) {
    const std::string photo = fmt::format("p{}.png", n);
    put_asset(photo, lumora::testing::whole_photo("png", 10 + n++));
    server_.enqueue("POST", "/chat/completions", FakeAnswer::chat(answer));
    const json::Value task = analyze(fmt::format(
        R"({{"product_name":"保温杯","raw_content":"品牌：象牌","source_ref":"asset://listing-assets/{}"}})", photo));
    const json::Value& r = result_of(task);
    EXPECT_EQ(text(r, "source"), "vision_failed") << name;
    EXPECT_LE(number(*r.find("confidence")), 0.25) << name;
    EXPECT_EQ(strings(*r.find("unknown_facts")),
              (std::vector<std::string>{"model", "material", "function", "usage", "target_customer", "vision_model"}))
        << name;
    EXPECT_EQ(strings(*r.find("risk_points")).back(), "视觉模型调用失败：随拍图识别结果中没有可用的商品信息") << name;
    EXPECT_EQ(text(r.find("agent_run")->find("steps")->as_array()[0], "status"), "FAILED") << name;
    EXPECT_EQ(text(*r.find("visual_profile"), "source"), "vision_failed") << name;
    EXPECT_NE(text(*r.find("quality_review"), "status"), "PASSED") << name;
  }
  EXPECT_EQ(server_.requests().size(), answers.size());
}

// Two processes analysing the same new photo at once both ask the vision
// model, but the inputs keep one task: the second finds the first one's
// under the write lock and answers with it.
TEST_F(ProductEngineCommandsTest, TwoProcessesOnTheSameNewInputsKeepOneTask) {
  ASSERT_NO_FATAL_FAILURE(use_fake_vision());
  put_asset("a.png", png_bytes());
  // Neither reading is answered before both processes asked for one.
  server_.on_request([this](const lumora::testing::CapturedRequest&) -> std::optional<FakeAnswer> {
    lumora::testing::eventually([this] { return server_.request_count() >= 2; }, std::chrono::seconds(60),
                                std::chrono::milliseconds(20));
    return FakeAnswer::chat(R"({"product_name":"不锈钢保温杯"})");
  });
  const std::string input = R"({"input":{"product_name":"保温杯","source_ref":"asset://listing-assets/a.png"}})";
  lumora::testing::ProcessResult first;
  lumora::testing::ProcessResult second;
  std::thread other([&] { second = run("analyze_product_engine", input); });
  first = run("analyze_product_engine", input);
  other.join();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(server_.requests().size(), 2u);
  const auto a = json::parse(first.out);
  const auto b = json::parse(second.out);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(text(*a, "id"), text(*b, "id"));
  EXPECT_EQ(json::to_text(*a), json::to_text(*b));
  EXPECT_EQ(count("product_tasks"), "1\n");
  EXPECT_EQ(count("product_agent_runs"), "1\n");
  EXPECT_EQ(rows("SELECT entity_id FROM audit_events WHERE action = 'product_engine.analyzed'"),
            text(*a, "id") + "\n" + text(*a, "id") + "\n");
}

TEST_F(ProductEngineCommandsTest, ConfirmationKeepsTheOperatorsPlanAndRecordsFeedback) {
  const std::string input = R"({"product_id":"p1","product_name":"保温杯","raw_content":"卖点：保温"})";
  const json::Value task = analyze(input);
  const std::string id = text(task, "id");
  json::Value analysis = result_of(task);
  analysis.as_object()["function"] = json::Value("保温12小时");
  analysis.as_object()["homepage"].as_object()["main_selling_point"] = json::Value("运营改写的卖点");
  const json::Value operators_homepage = *analysis.find("homepage");

  const json::Value confirmed = invoke(
      "confirm_product_engine",
      json::to_text(json::Value::object(
          {{"input", json::Value::object({{"id", json::Value(id)},
                                          {"analysis", analysis},
                                          {"correction_reason", json::Value("  改了首页 \u3000")}})}})));
  EXPECT_EQ(text(confirmed, "status"), "CONFIRMED");
  EXPECT_EQ(text(confirmed, "created_at"), text(task, "created_at"));
  const json::Value& result = result_of(confirmed);
  EXPECT_EQ(*result.find("homepage"), operators_homepage);
  EXPECT_EQ(text(*result.find("strategy"), "product_positioning"), "保温杯：保温12小时，重点突出真实功能和使用场景");
  EXPECT_EQ(text(*result.find("visual_profile"), "source"), "text_only");
  EXPECT_TRUE(result.find("visual_profile")->find("confirmed")->as_bool());
  for (const json::Value& fact : result.find("facts")->as_array()) EXPECT_TRUE(fact.find("confirmed")->as_bool());
  const json::Value& run = *result.find("agent_run");
  EXPECT_EQ(text(run, "current_agent"), "complete");
  EXPECT_EQ(number(*run.find("progress")), 100);
  EXPECT_EQ(text(run.find("steps")->as_array()[4], "status"), "COMPLETED");
  // The confirmation re-plans without the image-plan filler.
  EXPECT_EQ(text(result.find("image_plan")->as_array()[2], "visual_risk"), "所需事实未确认前不得进入生成");

  EXPECT_EQ(rows("SELECT status FROM product_tasks"), "CONFIRMED\n");
  EXPECT_EQ(rows("SELECT current_agent, status, progress FROM product_agent_runs"), "complete|CONFIRMED|100\n");
  EXPECT_EQ(rows("SELECT product_task_id, product_id, feedback_type FROM product_strategy_feedback"),
            id + "|p1|strategy_confirmation\n");
  const std::string after = rows("SELECT after_json FROM product_strategy_feedback");
  EXPECT_TRUE(after.starts_with(R"({"detail_page":{"modules":[)")) << after;
  EXPECT_NE(after.find("运营改写的卖点"), std::string::npos);
  EXPECT_EQ(rows("SELECT agent_name, field_path, correction_reason, instr(original_json, '\"confirmed\":false') > 0, "
                 "instr(corrected_json, '\"confirmed\":true') > 0 FROM product_agent_feedback"),
            "vision|visual_profile|改了首页|1|1\n");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'product_engine.confirmed'"),
            R"({"status":"CONFIRMED"})" "\n");

  // Analysing the same inputs now returns the confirmed task.
  EXPECT_EQ(text(analyze(input), "status"), "CONFIRMED");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'product_engine.analyzed' ORDER BY rowid DESC "
                 "LIMIT 1").find(R"("status":"CONFIRMED")") != std::string::npos,
            true);

  EXPECT_EQ(invoke_error("confirm_product_engine",
                         json::to_text(json::Value::object(
                             {{"input", json::Value::object({{"id", json::Value("nope")}, {"analysis", analysis}})}}))),
            "产品分析任务不存在");
  EXPECT_EQ(count("product_strategy_feedback"), "1\n");
}

// The analysis sent with a confirmation came from another task (a stale or
// mixed-up view): the confirmed task's own run is completed, the other
// task and its waiting run stay exactly as they were.
TEST_F(ProductEngineCommandsTest, ConfirmingWithAnotherTasksAnalysisCompletesOnlyThisTasksRun) {
  const json::Value cup = analyze(R"({"product_name":"甲杯","raw_content":"卖点：保温"})");
  const json::Value ball = analyze(R"({"product_name":"乙球","raw_content":"卖点：弹性"})");
  const std::string ball_before = rows("SELECT * FROM product_tasks WHERE id = ?1", {text(ball, "id")}) +
                                  rows("SELECT * FROM product_agent_runs WHERE product_task_id = ?1", {text(ball, "id")});
  const json::Value confirmed = invoke(
      "confirm_product_engine",
      json::to_text(json::Value::object(
          {{"input", json::Value::object({{"id", *cup.find("id")}, {"analysis", result_of(ball)}})}})));
  const json::Value& run = *result_of(confirmed).find("agent_run");
  EXPECT_EQ(text(run, "id"), text(*result_of(cup).find("agent_run"), "id"));
  EXPECT_EQ(text(run, "product_task_id"), text(cup, "id"));
  EXPECT_EQ(text(run, "status"), "CONFIRMED");
  EXPECT_EQ(rows("SELECT status FROM product_agent_runs WHERE product_task_id = ?1", {text(cup, "id")}),
            "CONFIRMED\n");
  EXPECT_EQ(rows("SELECT * FROM product_tasks WHERE id = ?1", {text(ball, "id")}) +
                rows("SELECT * FROM product_agent_runs WHERE product_task_id = ?1", {text(ball, "id")}),
            ball_before);
  EXPECT_EQ(count("product_agent_runs"), "2\n");
}

// The seller confirms with an edited homepage selling point and image
// description, then confirms again changing only the brand: both edits
// stand, and the second feedback row records no loss of them.
TEST_F(ProductEngineCommandsTest, ASecondConfirmationKeepsTheFirstOnesEdits) {
  const json::Value task = analyze(R"({"product_id":"p1","product_name":"保温杯","raw_content":"卖点：保温"})");
  const std::string id = text(task, "id");
  auto confirm = [&](const json::Value& analysis) {
    return invoke("confirm_product_engine",
                  json::to_text(json::Value::object(
                      {{"input", json::Value::object({{"id", json::Value(id)}, {"analysis", analysis}})}})));
  };
  json::Value analysis = result_of(task);
  analysis.as_object()["homepage"].as_object()["main_selling_point"] = json::Value("运营改写的卖点");
  analysis.as_object()["image_plan"].as_array()[1].as_object()["description"] = json::Value("运营改写的图片说明");
  const json::Value first = result_of(confirm(analysis));
  ASSERT_EQ(text(*first.find("homepage"), "main_selling_point"), "运营改写的卖点");

  json::Value again = first;
  again.as_object()["brand"] = json::Value("象牌");
  const json::Value second = result_of(confirm(again));
  EXPECT_EQ(text(*second.find("homepage"), "main_selling_point"), "运营改写的卖点");
  EXPECT_EQ(text(second.find("image_plan")->as_array()[1], "description"), "运营改写的图片说明");
  EXPECT_EQ(text(second, "brand"), "象牌");
  const std::string last_after =
      rows("SELECT after_json FROM product_strategy_feedback ORDER BY rowid DESC LIMIT 1");
  EXPECT_NE(last_after.find("运营改写的卖点"), std::string::npos);
  EXPECT_NE(last_after.find("运营改写的图片说明"), std::string::npos);

  // Changed a second time, the seller's new text is taken.
  json::Value third = second;
  third.as_object()["homepage"].as_object()["main_selling_point"] = json::Value("第二次改写");
  EXPECT_EQ(text(*result_of(confirm(third)).find("homepage"), "main_selling_point"), "第二次改写");
}

// Two windows opened the same waiting analysis; the seller corrects the
// homepage in one and confirms, then the detail page in the other. The
// second window's analysis is an earlier reading than the stored one: taken
// as it is, every plan it left alone would count as its edit and the first
// window's homepage would be lost. It is refused and nothing changes, as
// is a correction of the reading a new analysis under the task's id
// replaced; a correction of the stored reading still goes through.
TEST_F(ProductEngineCommandsTest, ACorrectionOfAnEarlierReadingLeavesTheStoredOne) {
  const json::Value task = analyze(R"({"product_id":"p1","product_name":"保温杯","raw_content":"卖点：保温"})");
  const std::string id = text(task, "id");
  auto confirm_input = [&](const json::Value& analysis) {
    return json::to_text(json::Value::object(
        {{"input", json::Value::object({{"id", json::Value(id)}, {"analysis", analysis}})}}));
  };
  // Every write moves a time or adds a row.
  auto stored = [&] {
    return rows("SELECT id, status, updated_at FROM product_tasks ORDER BY id") +
           rows("SELECT id, status, updated_at FROM product_agent_runs ORDER BY id") +
           rows("SELECT (SELECT count(*) FROM product_strategy_feedback), "
                "(SELECT count(*) FROM product_agent_feedback), "
                "(SELECT count(*) FROM audit_events WHERE action = 'product_engine.confirmed')");
  };
  json::Value window_a = result_of(task);
  window_a.as_object()["homepage"].as_object()["main_selling_point"] = json::Value("窗口一改的卖点");
  json::Value window_b = result_of(task);
  window_b.as_object()["detail_page"].as_object()["modules"].as_array()[0].as_object()["title"] =
      json::Value("窗口二改的标题");
  const json::Value first = result_of(invoke("confirm_product_engine", confirm_input(window_a)));
  ASSERT_EQ(text(*first.find("homepage"), "main_selling_point"), "窗口一改的卖点");

  json::Value later = first;
  later.as_object()["brand"] = json::Value("象牌");
  const json::Value second = result_of(invoke("confirm_product_engine", confirm_input(later)));
  const std::string before = stored();
  // The waiting reading (window two), and the first confirmation's reading
  // sent again after the second one.
  const json::Value* earlier_readings[] = {&window_b, &first};
  for (const json::Value* earlier : earlier_readings) {
    EXPECT_EQ(invoke_error("confirm_product_engine", confirm_input(*earlier)), kStaleConfirmationText);
    EXPECT_EQ(stored(), before);
  }
  // The stored reading, corrected in window two, goes through with both edits.
  json::Value current = second;
  current.as_object()["detail_page"].as_object()["modules"].as_array()[0].as_object()["title"] =
      json::Value("窗口二改的标题");
  const json::Value third = result_of(invoke("confirm_product_engine", confirm_input(current)));
  EXPECT_EQ(text(*third.find("homepage"), "main_selling_point"), "窗口一改的卖点");
  EXPECT_EQ(text(third.find("detail_page")->find("modules")->as_array()[0], "title"), "窗口二改的标题");
  EXPECT_EQ(text(third, "brand"), "象牌");

  // A waiting task analysed again under its id: the earlier reading's
  // correction is refused, the new reading's is taken.
  const json::Value waiting = analyze(R"({"product_name":"红杯","raw_content":"卖点：保温"})");
  const std::string waiting_id = text(waiting, "id");
  const json::Value redone = analyze(
      fmt::format(R"({{"id":"{}","product_name":"红色陶瓷杯","raw_content":"材质：陶瓷"}})", waiting_id));
  auto confirm_waiting = [&](const json::Value& analysis) {
    return json::to_text(json::Value::object(
        {{"input", json::Value::object({{"id", json::Value(waiting_id)}, {"analysis", analysis}})}}));
  };
  EXPECT_EQ(invoke_error("confirm_product_engine", confirm_waiting(result_of(waiting))), kStaleConfirmationText);
  EXPECT_EQ(rows("SELECT status FROM product_tasks WHERE id = ?1", {waiting_id}), "WAITING_CONFIRM\n");
  EXPECT_EQ(text(result_of(invoke("confirm_product_engine", confirm_waiting(result_of(redone)))), "product_name"),
            "红色陶瓷杯");
}

// A task id given with new inputs analyses a waiting task again in place;
// once the seller confirmed it, the same request is refused before the
// photo is sent and the confirmed task, its product and its run stay.
TEST_F(ProductEngineCommandsTest, AnAnalysisUnderAConfirmedTasksIdLeavesTheConfirmation) {
  ASSERT_NO_FATAL_FAILURE(use_fake_vision());
  put_asset("blue.png", png_bytes());
  const std::string id = text(analyze(R"({"product_id":"p1","product_name":"红杯","raw_content":"卖点：保温"})"), "id");
  const json::Value redone =
      analyze(fmt::format(R"({{"id":"{}","product_id":"p1","product_name":"红色陶瓷杯","raw_content":"材质：陶瓷"}})", id));
  EXPECT_EQ(text(redone, "id"), id);
  EXPECT_EQ(text(result_of(redone), "product_name"), "红色陶瓷杯");
  EXPECT_EQ(count("product_tasks"), "1\n");

  json::Value analysis = result_of(redone);
  analysis.as_object()["brand"] = json::Value("卖家确认的品牌");
  invoke("confirm_product_engine",
         json::to_text(json::Value::object(
             {{"input", json::Value::object({{"id", json::Value(id)}, {"analysis", analysis}})}})));
  const std::string stored = rows("SELECT * FROM product_tasks") + rows("SELECT * FROM product_agent_runs") +
                             count("audit_events");
  ASSERT_NE(stored.find("卖家确认的品牌"), std::string::npos);

  EXPECT_EQ(analyze_error(fmt::format(R"({{"id":"{}","product_id":"p2","product_name":"蓝色玻璃杯",)"
                                      R"("source_ref":"asset://listing-assets/blue.png"}})",
                                      id)),
            kConfirmedTaskKeptText);
  EXPECT_EQ(rows("SELECT * FROM product_tasks") + rows("SELECT * FROM product_agent_runs") + count("audit_events"),
            stored);
  EXPECT_TRUE(server_.requests().empty());

  // Without the id the same inputs make a task of their own.
  server_.enqueue("POST", "/chat/completions", FakeAnswer::chat(R"({"product_name":"蓝色玻璃杯"})"));
  const json::Value own =
      analyze(R"({"product_id":"p2","product_name":"蓝色玻璃杯","source_ref":"asset://listing-assets/blue.png"})");
  EXPECT_NE(text(own, "id"), id);
  EXPECT_EQ(count("product_tasks"), "2\n");
}

// A failing audit write answers an error and leaves nothing of the step:
// no task, run or feedback row, and a confirmed task stays as it was.
TEST_F(ProductEngineCommandsTest, AFailingAuditWriteLeavesNothingOfTheStep) {
  const std::string input = R"({"product_id":"p1","product_name":"保温杯","raw_content":"卖点：保温"})";
  exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  EXPECT_NE(analyze_error(input).find("audit refused"), std::string::npos);
  EXPECT_EQ(count("product_tasks"), "0\n");
  EXPECT_EQ(count("product_agent_runs"), "0\n");
  exec("DROP TRIGGER refuse_audit");

  const json::Value task = analyze(input);
  const std::string before = rows("SELECT * FROM product_tasks") + rows("SELECT * FROM product_agent_runs");
  exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  const std::string error = invoke_error(
      "confirm_product_engine",
      json::to_text(json::Value::object(
          {{"input", json::Value::object({{"id", *task.find("id")}, {"analysis", result_of(task)}})}})));
  EXPECT_NE(error.find("audit refused"), std::string::npos);
  EXPECT_EQ(rows("SELECT * FROM product_tasks") + rows("SELECT * FROM product_agent_runs"), before);
  EXPECT_EQ(count("product_strategy_feedback"), "0\n");
  EXPECT_EQ(count("product_agent_feedback"), "0\n");
}

TEST_F(ProductEngineCommandsTest, ListingNewestFirstAndDeleting) {
  // Only the analysis waits on a service; the others take the short lane.
  const std::pair<std::string_view, command::Lane> lanes[] = {
      {"analyze_product_engine", command::Lane::kOutside},
      {"get_product_engine_tasks", command::Lane::kShort},
      {"confirm_product_engine", command::Lane::kShort},
      {"delete_product_engine_task", command::Lane::kShort},
  };
  for (const auto& [name, lane] : lanes) {
    const command::CommandEntry* spec = nullptr;
    for (const command::CommandEntry& candidate : app::command_table()) {
      if (candidate.name == name) spec = &candidate;
    }
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(command::lane_of(*spec), lane) << name;
  }

  EXPECT_EQ(json::to_text(invoke("get_product_engine_tasks", "{}")), "[]");
  const json::Value first = analyze(R"({"product_name":"甲"})");
  const json::Value second = analyze(R"({"product_name":"乙"})");
  exec("UPDATE product_tasks SET result_json = '{\"id\":' WHERE id = '" + text(first, "id") + "'");
  const json::Value listed = invoke("get_product_engine_tasks", "{}");
  ASSERT_EQ(listed.as_array().size(), 2u);
  EXPECT_EQ(text(listed.as_array()[0], "id"), text(second, "id"));
  EXPECT_EQ(result_of(listed.as_array()[0]), result_of(second));
  EXPECT_TRUE(result_of(listed.as_array()[1]).is_null());
  // That task holds no analysis of its inputs any more: the same inputs are
  // analysed again, as a task of their own, and the damaged row stays.
  const json::Value again = analyze(R"({"product_name":"甲"})");
  EXPECT_NE(text(again, "id"), text(first, "id"));
  EXPECT_EQ(text(again, "input_hash"), text(first, "input_hash"));
  EXPECT_EQ(text(result_of(again), "product_name"), "甲");
  EXPECT_EQ(text(result_of(again), "status"), "WAITING_CONFIRM");
  // From then on they find that task, also beside a damaged row updated later.
  exec("UPDATE product_tasks SET updated_at = '9999' WHERE id = '" + text(first, "id") + "'");
  EXPECT_EQ(json::to_text(analyze(R"({"product_name":"甲"})")), json::to_text(again));
  EXPECT_EQ(count("product_tasks"), "3\n");

  EXPECT_TRUE(invoke("delete_product_engine_task", R"({"taskId":"unknown"})").is_null());
  EXPECT_TRUE(invoke("delete_product_engine_task", fmt::format(R"({{"taskId":"{}"}})", text(first, "id"))).is_null());
  EXPECT_EQ(rows("SELECT id FROM product_tasks ORDER BY created_at, id"),
            text(second, "id") + "\n" + text(again, "id") + "\n");
  EXPECT_EQ(count("product_agent_runs"), "3\n");
}

TEST_F(ProductEngineCommandsTest, PhotoReferenceRefusals) {
  const auto ref = [](std::string_view rest, std::string_view mime = "") {
    return fmt::format(R"({{"product_name":"杯","source_ref":"asset://listing-assets/{}","mime_type":"{}"}})", rest,
                       mime);
  };
  // A fresh home has no asset folder until a photo is imported.
  ASSERT_FALSE(std::filesystem::exists(assets()));
  EXPECT_TRUE(analyze_error(ref("a.png")).starts_with("无法读取本机商品图片目录: "));

  put_asset("a.gif", "GIF89a");
  put_asset("inside.png", png_bytes());
  std::filesystem::create_directories(assets() / "sub");
  lumora::testing::write_bytes(home_.path() / "outside.png", png_bytes());
  std::filesystem::create_symlink(home_.path() / "outside.png", assets() / "link.png");

  struct Case {
    std::string input;
    std::string error;  // the whole text, or its prefix when it ends in ": "
  };
  const Case cases[] = {
      {ref("missing.png"), "找不到已保存的商品图片: "},
      {ref(""), "商品图片引用格式无效"},
      {ref(".."), "商品图片引用格式无效"},
      {ref("."), "商品图片引用格式无效"},
      {ref("sub/inside.png"), "商品图片引用格式无效"},
      {ref(R"(sub\\inside.png)"), "商品图片引用格式无效"},
      {ref("C:"), "商品图片引用格式无效"},
      {ref("sub"), "商品图片引用不在本机受控素材目录内"},
      {ref("link.png"), "商品图片引用不在本机受控素材目录内"},
      {ref("a.gif"), "已保存的商品图片格式不受支持"},
      {ref("a.gif", "image/GIF"), "已保存的商品图片格式不受支持"},
  };
  for (const Case& c : cases) {
    const std::string error = analyze_error(c.input);
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << c.input << " -> " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.input;
    }
  }
  EXPECT_EQ(count("product_tasks"), "0\n");

  // An accepted MIME type is used as given whatever the extension, but the
  // content must still be a whole JPEG, PNG or WebP.
  lumora::testing::write_bytes(assets() / "shot.gif", png_bytes());
  EXPECT_EQ(text(analyze(ref("shot.gif", "image/png")), "input_source"), "PHOTO");
  EXPECT_EQ(analyze_error(ref("a.gif", "image/png")), "照片「a.gif」不是 JPEG、PNG 或 WebP 图片");
}

}  // namespace
}  // namespace lumora::product_engine
