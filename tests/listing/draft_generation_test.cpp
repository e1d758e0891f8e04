// The draft generation command through lumora-invoke on a temporary home,
// against the fake AI service: identify (recognition, cache row, cache hit
// without a vision request), correct, plan (copy, image plan, generation
// mode), the blocked plan of rule mode without keys, the ordered refusals,
// and the runs that another writer overtakes: a draft deleted during an
// identify stays deleted, a change written during a plan is kept.
#include "listing/draft_generation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/application.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "fakes/fixture_page_server.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "listing/draft_guard.h"
#include "stores/invoked_home.h"
#include "support/bad_photos.h"
#include "support/file_probe.h"

namespace lumora::listing {
namespace {

using lumora::testing::FakeAnswer;
using namespace std::chrono_literals;

// Two whole photos: a step reads only whole pictures.
std::string photo_bytes() { return lumora::testing::whole_photo("png", 1); }
std::string other_photo_bytes() { return lumora::testing::whole_photo("png", 2); }

// The blanks and the empty entry in uncertain_fields are deliberate: the review reason expected
// below names 容量 trimmed, and nothing for the empty one.
constexpr std::string_view kRecognition =
    R"({"product_name":"保温杯","category":"杯具","manufacturer":"象牌厂","brand":"象牌","model":"X3",)"
    R"("product_type":"真空保温杯","materials":"316不锈钢","visible_facts":["容量500ml"],)"
    R"("visible_text":["XIANG"],"uncertain_fields":[" 容量 ",""]})";

// A file that cannot be opened gives an empty string and no error, so it shows up as a mismatch in
// the comparison that uses it.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(LUMORA_TEST_DATA_DIR) + "/listing/golden/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  // Drops one final line break, as column() does, so that a golden file may end with a newline
  // while the stored JSON does not.
  if (content.ends_with('\n')) content.pop_back();
  return content;
}

// Builds the copy model's answer with main_count briefs of kind main followed by detail_count of
// kind detail. The title has outer blanks, a run of blanks and a tab escape, so a stored "象牌 保温杯
// X3" shows that white space was trimmed and collapsed. The doubled braces are fmt's escape for
// the single ones of JSON.
std::string copy_answer(int main_count, int detail_count) {
  std::string briefs;
  // The index starts again at 1 for each kind and the headline carries six times the index:
  // copy_answer(2, 1) gives headlines with 6 and 12 for the main briefs and 6 for the detail
  // brief.
  auto add = [&](std::string_view kind, int index) {
    if (!briefs.empty()) briefs += ",";
    briefs += fmt::format(R"({{"kind":"{}","index":{},"goal":"目标{}","scene":"厨房台面","composition":"居中",)"
                          R"("visual_focus":"杯身","headline":"保温{}小时"}})",
                          kind, index, index, index * 6);
  };
  for (int i = 1; i <= main_count; ++i) add("main", i);
  for (int i = 1; i <= detail_count; ++i) add("detail", i);
  return fmt::format(R"({{"title":"  象牌   保温杯\tX3 ","selling_points":["12小时保温","316内胆","一键开盖"],)"
                     R"("detail_description":" 真空双层结构。 ","image_briefs":[{}]}})",
                     briefs);
}

// Gives each test a home with two stores, a product and two photos. Commands go in as JSON through
// the invoke helpers, and results are read back from the database, not just from the answer. No
// service or key is set up here; a test that wants them calls use_fake_services() first, and the
// tests of the paths without a key rely on their absence.
class DraftGenerationTest : public stores::InvokedHome {
 protected:
  void SetUp() override {
    stores::InvokedHome::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so it has to be looked
    // for here before the home is used.
    if (HasFatalFailure()) return;
    exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
    // The platform of the store named blank is two spaces, which the refusal test needs for a
    // store whose platform cannot be matched. The product p1 belongs to s1.
    exec(R"(INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES
            ('s1', 'jd', 'S', 't', 't'), ('blank', '  ', 'B', 't', 't');
            INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) VALUES ('p1', 's1', 'pp1', '杯', 't', 't');)");
    std::filesystem::create_directories(paths_.listing_assets_dir());
    lumora::testing::write_bytes(paths_.listing_assets_dir() / "a.png", photo_bytes());
    lumora::testing::write_bytes(paths_.listing_assets_dir() / "b.png", other_photo_bytes());
  }

  // The fake service as the media and the text service, with both keys.
  void use_fake_services() {
    // Media and text get different path prefixes on one server, so requests_to() can tell vision
    // calls from copy calls. The blanks around fake-vision are kept in the setting on purpose: the
    // audit of an identify shows both the configured text and the trimmed name that was used.
    exec(
        fmt::format("UPDATE settings SET media_base_url = '{}', vision_model = ' fake-vision ', "
                    "ai_provider = 'openai_compatible', ai_base_url = '{}', ai_model = 'fake-text' WHERE id = 1",
                    server_.base_url("/media"), server_.base_url("/text")));
    // The keys go through the application's own functions, as the settings columns written above
    // hold only addresses and names.
    auto opened = app::open_application(paths_);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(command::save_media_api_key(*opened->state, "media-test-key"));
    ASSERT_TRUE(command::apply_key_change(*opened->state, command::ApiKeyKind::kModel, {.new_key = "text-test-key"}));
    // The recognition a test gets unless it registers another answer for this path; the later
    // registration replaces this one, and several tests below build on that.
    server_.on("POST", "/media/chat/completions", FakeAnswer::chat(kRecognition));
  }

  // `input` is JSON text and is inserted as it stands: `{"id":"a"}` becomes
  // `{"input":{"id":"a"}}`. This helper gives the parsed answer of a call that is expected to
  // succeed.
  json::Value generate(std::string_view input) {
    return invoke("generate_listing_draft", fmt::format(R"({{"input":{}}})", input));
  }
  // Gives the raw process result, for the tests that run the command on a second thread and look
  // at the exit code and error output after the join.
  testing::ProcessResult run_generate(std::string_view input) {
    return run("generate_listing_draft", fmt::format(R"({{"input":{}}})", input));
  }
  // For a call that is expected to be refused. The text comes without the final line break that
  // `err` of run_generate() still has, as the expectations below show.
  std::string generate_error(std::string_view input) {
    return invoke_error("generate_listing_draft", fmt::format(R"({{"input":{}}})", input));
  }

  // The column name is formatted into the statement because SQL cannot bind an identifier; the id
  // is bound. rows() ends a row with a line break, which is removed so that the value can be
  // compared or parsed as it was stored.
  std::string column(std::string_view id, std::string_view name) {
    std::string value = rows(fmt::format("SELECT {} FROM listing_drafts WHERE id = ?1", name), {id});
    if (value.ends_with('\n')) value.pop_back();
    return value;
  }
  // Reads the stage record that the command keeps inside the draft's saved input. It returns a
  // copy, since the parsed document ends with this function, and a default value when the member
  // is absent. The check is EXPECT because gtest's ASSERT macros need a function that returns
  // void.
  json::Value workflow(std::string_view id) {
    auto raw = json::parse(column(id, "raw_input_json"));
    EXPECT_TRUE(raw);
    const json::Value* state = raw ? raw->find("_listing_workflow") : nullptr;
    return state ? *state : json::Value();
  }
  // Counts by exact path, so the vision and the copy endpoint are counted apart.
  std::size_t requests_to(std::string_view path) {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path ? 1 : 0;
    return count;
  }
  // One line per event, "entity_id|detail_json", in the order of writing. The JSON is compared as
  // text, so the expectations depend on its keys being in alphabetical order.
  std::string audit(std::string_view action) {
    return rows("SELECT entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid", {action});
  }
  // Everything a refused call must leave alone.
  std::string written_state() {
    // Drafts and cached recognitions are taken with their full content, audit events and tasks by
    // number.
    return rows("SELECT * FROM listing_drafts ORDER BY id") + rows("SELECT * FROM listing_recognition_cache") +
           rows("SELECT count(*) FROM audit_events WHERE entity_type = 'listing_draft'") +
           rows("SELECT count(*) FROM tasks");
  }

  // Waits up to 10 s for the fake service's first request.
  bool wait_for_a_request() {
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    // The condition is met by any earlier request too, so a test must not have caused one before:
    // both callers first create their draft from a typed name without a photo, which asks no
    // service.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server_.request_count() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // gtest builds a new fixture object for each test, so the answers and the request count start
  // afresh.
  lumora::testing::FakeOpenAiServer server_;
};

// Takes one draft through the stages in order, each starting from what the one before saved. A
// step moved or left out changes the facts, counts and texts expected later.
TEST_F(DraftGenerationTest, IdentifyCorrectAndPlanThroughTheFakeServices) {
  use_fake_services();
  // The blanks around the store and the reference are to be trimmed and the empty second reference
  // ignored. No id is given, so the command makes one.
  const json::Value identified =
      generate(R"({"store_id":" s1 ","source_images":[" asset://listing-assets/a.png ",""],"manufacturers":["甲厂"]})");
  // Refers into `identified`, which therefore has to stay alive.
  const json::Value& drafts = *identified.find("listing_drafts");
  ASSERT_EQ(drafts.size(), 1u);
  const std::string id(*drafts.as_array()[0].find("id")->string_if());
  EXPECT_TRUE(id.starts_with("listing-draft-")) << id;

  // The form's manufacturer and the recognised one are joined in one list. The name and category
  // come from the photo, and there is no title or image plan before the plan stage.
  EXPECT_EQ(rows("SELECT source_kind, source_product_name, category, status, generation_mode, manufacturers_json, "
                 "review_required, title, image_plan_json FROM listing_drafts"),
            "PHOTO_ONLY|保温杯|杯具|FACTS_READY|VISION_IDENTIFICATION|[\"甲厂\",\"象牌厂\"]|1||[]\n");
  EXPECT_EQ(
      column(id, "review_reasons_json"),
      R"(["随拍图中这些字段无法可靠识别：容量","请核对商品名称、品牌、型号、规格与可见事实；确认后才会调用文案模型"])");
  EXPECT_EQ(json::to_text(workflow(id)), golden("identify_workflow.json"));
  EXPECT_EQ(requests_to("/media/chat/completions"), 1u);
  // The cache row holds the same photo hash as the draft's workflow and the trimmed model name.
  // The identity column is null here: the photo gave a model, X3, while the identity discovery
  // test at the end starts from a photo that gave none.
  EXPECT_EQ(rows("SELECT source_sha256, vision_model, prompt_version, identity_discovery_json FROM "
                 "listing_recognition_cache"),
            std::string(*workflow(id).find("recognition_cache")->find("sourceSha256")->string_if()) +
                "|fake-vision|recognition-and-identity-v1|null\n");
  // copyCalls and imageCalls are 0 because an identify must not spend calls on copy or pictures.
  EXPECT_EQ(
      audit("listing_facts.identified"),
      id + R"(|{"configuredVisionModel":" fake-vision ","copyCalls":0,"imageCalls":0,"platformCall":false,)"
           R"("recognitionCacheHit":false,"recognitionError":null,"status":"FACTS_READY","visionModel":"fake-vision"})"
           "\n");
  EXPECT_EQ(rows("SELECT id, source FROM tasks"), "task-product-" + id + "|listing_facts.identified\n");

  // The same photo again: the cache answers, the vision model is not asked.
  generate(fmt::format(
      R"({{"id":"{}","store_id":"s1","product_name":"我的杯","source_images":["asset://listing-assets/a.png"]}})", id));
  // Still the one request of the first identify, although a name was typed this time: the hit
  // depends on the photo.
  EXPECT_EQ(requests_to("/media/chat/completions"), 1u);
  const json::Value again = workflow(id);
  // The workflow says so as well: the hit is marked, and model_calls covers this run alone, so
  // vision is back to 0.
  EXPECT_EQ(*again.find("recognition_cache")->find("hit"), json::Value(true));
  EXPECT_EQ(*again.find("model_calls"), json::parse(R"({"copy":0,"image":0,"vision":0})").value());
  EXPECT_EQ(*again.find("identity_source"), json::Value("VISION_CONFIRMED"));
  EXPECT_EQ(column(id, "source_product_name"), "我的杯") << "a typed name is never replaced";
  EXPECT_EQ(column(id, "source_kind"), "FORM_AND_PHOTO");
  EXPECT_EQ(column(id, "review_reasons_json"),
            R"(["已复用相同随拍图的商品识别与型号核验结果，本次未调用视觉模型","随拍图中这些字段无法可靠识别：容量",)"
            R"("请核对商品名称、品牌、型号、规格与可见事实；确认后才会调用文案模型"])");

  // The operator's correction.
  generate(fmt::format(
      R"({{"id":"{}","store_id":"s1","workflow_action":" Correct ","category":" 杯 ",)"
      R"("source_images":["asset://listing-assets/a.png"],"fact_corrections":{{"product_name":" 象牌保温杯 ",)"
      R"("brand":"","model":"X3","product_type":"保温杯","facts":[" ","500ml"," 500ml ","单手开盖"]}}}})",
      id));
  // The form sends the category 杯 and the correction the product type 保温杯; the stored category is
  // that of the correction. The reasons left by the identify are replaced by the single note about
  // the correction.
  EXPECT_EQ(
      rows("SELECT source_product_name, category, status, generation_mode, review_reasons_json FROM listing_drafts"),
      "象牌保温杯|保温杯|FACTS_READY|OPERATOR_CORRECTION|[\"人工修正已保存；确认后才会调用文案模型\"]\n");
  const json::Value corrected = workflow(id);
  EXPECT_EQ(*corrected.find("schema_version"), json::Value(3));
  // The four facts sent shrink to two, as the blank one is dropped and " 500ml " equals "500ml"
  // once trimmed. The model and the product type follow as facts of their own; the empty brand
  // adds none.
  EXPECT_EQ(json::to_text(*corrected.find("recognized_facts")),
            R"(["500ml","单手开盖","可见型号：X3","商品类型：保温杯"])");
  // An empty string in a correction clears the field, while a field the correction does not
  // mention, such as materials, keeps what was recognised. The list of uncertain fields is
  // emptied, since the operator has now decided.
  EXPECT_EQ(*corrected.find("recognized_product")->find("brand"), json::Value(""));
  EXPECT_EQ(*corrected.find("recognized_product")->find("materials"), json::Value("316不锈钢"));
  EXPECT_EQ(corrected.find("recognized_product")->find("uncertain_fields")->size(), 0u);
  EXPECT_EQ(audit("listing_facts.corrected"),
            id + R"(|{"copyCalls":0,"imageCalls":0,"platformCall":false,"visionCalls":0})"
                 "\n");

  // The plan: the copy model's answer and the image plan built from it.
  server_.on("POST", "/text/chat/completions", FakeAnswer::chat(copy_answer(2, 1)));
  // facts_confirmed is what lets a plan start; without it the call is refused, as the refusal test
  // shows. The counts asked for match the two main briefs and the one detail brief of the answer
  // registered above.
  generate(
      fmt::format(R"({{"id":"{}","store_id":"s1","workflow_action":"plan","facts_confirmed":true,)"
                  R"("product_name":"象牌保温杯","category":"保温杯","source_images":["asset://listing-assets/a.png"],)"
                  R"("main_image_count":2,"detail_image_count":1,"scene_image_count":1,"requested_by":"小王"}})",
                  id));
  EXPECT_EQ(requests_to("/text/chat/completions"), 1u);
  // The title and the description are stored with their white space cleaned, and the reason left
  // by the correction is gone.
  EXPECT_EQ(rows("SELECT status, generation_mode, title, selling_points_json, detail_description, review_reasons_json "
                 "FROM listing_drafts"),
            "STRATEGY_READY|AI:openai_compatible|象牌 保温杯 "
            "X3|[\"12小时保温\",\"316内胆\",\"一键开盖\"]|真空双层结构。|[]\n");
  EXPECT_EQ(column(id, "image_plan_json"), golden("plan_image_plan.json"));
  const json::Value planned = workflow(id);
  EXPECT_EQ(*planned.find("stage"), json::Value("STRATEGY_READY"));
  // Two main images, one detail image and one scene image make 4.
  EXPECT_EQ(*planned.find("estimated_image_calls"), json::Value(4));
  // Planning reads the confirmed facts but must not alter them.
  EXPECT_EQ(*planned.find("recognized_facts"), *corrected.find("recognized_facts"));
  // targetPlatform is that of the store, as the form named none. The generated counts are 0, since
  // a plan prepares pictures without making them. visionModel is the configured text with its
  // blanks here, unlike in the event of the identify.
  EXPECT_EQ(
      audit("listing_draft.generated"),
      id +
          R"(|{"detailImageCount":1,"failedImageCount":0,"generatedImageCount":0,)"
          R"("generationMode":"AI:openai_compatible","imageGenerationAvailable":true,"imageModel":"Kwai-Kolors/Kolors",)"
          R"("mainImageCount":2,"model":"fake-text","platformCall":false,"provider":"openai_compatible",)"
          R"("providerError":null,"qualityWarnings":0,"requestedBy":"小王","reviewRequired":false,)"
          R"("sourceKind":"FORM_AND_PHOTO","targetPlatform":"jd","visionModel":" fake-vision "})"
          "\n");
}

// Covers the three ways to end without a usable recognition: no key, a service that fails, and an
// answer without a product name. Each saves a draft that is blocked from planning, and the reasons
// tell the seller which it was.
TEST_F(DraftGenerationTest, IdentifyWithoutARecognitionWaitsForTheSeller) {
  const struct {
    // Must carry an id, because the loop reads it back out of this text to find the draft.
    std::string input;
    std::string row;  // name, status, mode, reasons
    std::string identity_source;
  } without_key[] = {
      {R"({"id":"a","store_id":"s1","source_images":["asset://listing-assets/a.png"]})",
       "待识别商品|IDENTIFICATION_BLOCKED|MANUAL_IDENTIFICATION|"
       "[\"随拍图自动识别未完成：尚未在系统设置配置视觉/生图 API 密钥；需要人工补充或重新生成\"]\n",
       "UNRESOLVED"},
      {R"({"id":"b","store_id":"s1","product_name":"杯","source_images":["asset://listing-assets/a.png"]})",
       "杯|IDENTIFICATION_BLOCKED|MANUAL_IDENTIFICATION|[]\n", "MANUAL_INPUT"},
  };
  const std::string query =
      "SELECT source_product_name, status, generation_mode, review_reasons_json FROM listing_drafts WHERE id = ?1";
  // Without a typed name the draft gets the placeholder and a reason; with one it keeps that name,
  // has no reason and counts as MANUAL_INPUT. A typed name does not lift the block, because the
  // photo has still not been checked against it.
  for (const auto& c : without_key) {
    // Copied into a string at once, as the parsed document is a temporary that ends with this
    // statement.
    const std::string id(*json::parse(c.input)->find("id")->string_if());
    generate(c.input);
    EXPECT_EQ(rows(query, {id}), c.row) << c.input;
    EXPECT_EQ(*workflow(id).find("identity_source"), json::Value(c.identity_source)) << c.input;
  }
  EXPECT_EQ(server_.request_count(), 0u);

  use_fake_services();
  server_.on("POST", "/media/chat/completions", FakeAnswer::error(500, "vision down"));
  generate(R"({"id":"c","store_id":"s1","product_name":"杯","source_images":["asset://listing-assets/a.png"]})");
  // The error is read from the workflow and put into the expected reason below. That holds the
  // sentence around it exactly, but of the message itself only that it passes on the service's own
  // words.
  const std::string error(*workflow("c").find("recognition_error")->string_if());
  EXPECT_NE(error.find("vision down"), std::string::npos) << error;
  EXPECT_EQ(column("c", "review_reasons_json"),
            json::to_text(json::Value::array(
                {"已保留手工商品名，但随拍图识别失败：" + error + "；确认商品与图片一致前不会进入策划或生图"})));
  EXPECT_EQ(column("c", "status"), "IDENTIFICATION_BLOCKED");
  EXPECT_EQ(rows("SELECT count(*) FROM listing_recognition_cache"), "0\n") << "a failed recognition is not cached";

  // A recognition without a name keeps the placeholder and blocks.
  server_.on("POST", "/media/chat/completions", FakeAnswer::chat(R"({"brand":"象牌","model":"X3"})"));
  // The same photo as draft c, whose failure was not cached, so the service is asked again and the
  // new answer is used.
  generate(R"({"id":"d","store_id":"s1","source_images":["asset://listing-assets/a.png"]})");
  // The mode is VISION_IDENTIFICATION because an answer did arrive, and the source below is
  // VISION_CONFIRMED for the same reason. The missing name alone is what blocks this draft.
  EXPECT_EQ(rows(query, {"d"}),
            "待识别商品|IDENTIFICATION_BLOCKED|VISION_IDENTIFICATION|"
            "[\"随拍图没有识别出明确商品名称，需要人工补充或重新生成\"]\n");
  EXPECT_EQ(*workflow("d").find("identity_source"), json::Value("VISION_CONFIRMED"));
  EXPECT_EQ(*workflow("d").find("next_action"), json::Value("修复识别模型或补充明确商品名称"));
}

// No key is saved in this test, so the plan has no copy model and must stop with a rule-made title
// and its reasons, without a request or a picture plan.
TEST_F(DraftGenerationTest, RuleModeWithoutKeysBlocksThePlanWithTheFallbacks) {
  const std::string form =
      R"("id":"d1","store_id":"s1","product_name":"感冒灵颗粒","category":"药品","target_audience":"成人",)"
      R"("variants":{"variants":[{"厂家":"甲"},{"manufacturer":"乙"}]},"manufacturers":["乙"," 丙 "])";
  // A typed name without a photo is enough for FACTS_READY, and the facts are then made from the
  // form's own name and category.
  generate("{" + form + "}");
  EXPECT_EQ(rows("SELECT status, generation_mode, source_kind FROM listing_drafts"),
            "FACTS_READY|MANUAL_IDENTIFICATION|FORM\n");
  EXPECT_EQ(json::to_text(*workflow("d1").find("recognized_facts")),
            R"(["用户确认商品名称：感冒灵颗粒","用户确认商品类目：药品"])");

  // The highest counts, an alias of the store's platform and a 2048-byte reference after the first photo pass.
  generate("{" + form +
           R"(,"workflow_action":"plan","facts_confirmed":true,"main_image_count":10,)"
           R"("detail_image_count":20,"scene_image_count":5,"target_platform":" 京东 ",)"
           R"("source_images":["asset://listing-assets/a.png",")" +
           std::string(2048, 'z') + R"("]})");
  EXPECT_EQ(server_.request_count(), 0u);
  // The fallback title joins the name, the category and the audience with 适用 after it. The
  // manufacturers come from the form and from both spellings of the key in the variants; 乙 is
  // named twice and kept once. The order is that of the code points, U+4E19, U+4E59 and U+7532,
  // and not that of the input.
  EXPECT_EQ(rows("SELECT status, generation_mode, title, image_plan_json, manufacturers_json FROM listing_drafts"),
            "STRATEGY_BLOCKED|STRATEGY_BLOCKED|感冒灵颗粒 药品 成人适用|[]|[\"丙\",\"乙\",\"甲\"]\n");
  EXPECT_EQ(
      column("d1", "review_reasons_json"),
      R"(["多规格涉及不同厂家，需要人工确认规格与厂家映射","部分规格缺少厂家信息，需要人工补充",)"
      R"("药品或医疗相关商品缺少已核验功效、成分、适用范围或资质资料，禁止模型自行补写",)"
      R"("文案与视觉策划模型调用失败：未配置文字策划模型；请在系统设置保存文字模型 Key，或配置硅基流动视觉/生图 Key 作为zezo策划备用通道；已停止，未创建生图任务"])");
  const json::Value detail =
      *json::parse(rows("SELECT detail_json FROM audit_events WHERE action = 'listing_draft.generated'"));
  // The audit event has the bare provider error, while the review reason above wraps the same text
  // in what failed and what was not created.
  EXPECT_EQ(*detail.find("providerError"),
            json::Value(
                "未配置文字策划模型；请在系统设置保存文字模型 Key，或配置硅基流动视觉/生图 Key 作为zezo策划备用通道"));
  EXPECT_EQ(*detail.find("provider"), json::Value("rules"));
  EXPECT_EQ(*detail.find("reviewRequired"), json::Value(true));
  EXPECT_EQ(*workflow("d1").find("next_action"), json::Value("修复文字模型后重试策划"));
  // The highest counts together: 10 main, 20 detail and 5 scene images.
  EXPECT_EQ(*workflow("d1").find("estimated_image_calls"), json::Value(35));
  // The event has the platform as the form wrote it, trimmed, and not the store's own jd, although
  // the two are matched as the same platform.
  EXPECT_EQ(*detail.find("targetPlatform"), json::Value("京东"));
  EXPECT_EQ(*detail.find("sourceKind"), json::Value("FORM_AND_PHOTO"));
}

// A plan whose copy says what the draft never gave the model stops before
// any image: a contact or a link, a price or a certification that no text of
// the draft names, or copy with no Chinese in it. The same words are kept when
// the seller's notes or the confirmed facts name them.
TEST_F(DraftGenerationTest, CopyTheDraftDoesNotSupportBlocksThePlan) {
  use_fake_services();
  // The identify and the correction come first because a plan needs saved facts. The correction is
  // also what puts 500ml and the SGS test among the confirmed facts, which the first accepted case
  // relies on.
  generate(R"({"id":"d1","store_id":"s1","product_name":"象牌保温杯","source_images":["asset://listing-assets/a.png"]})");
  generate(R"({"id":"d1","store_id":"s1","workflow_action":"correct","source_images":["asset://listing-assets/a.png"],)"
           R"("fact_corrections":{"product_name":"象牌保温杯","brand":"象牌","model":"X3","product_type":"保温杯",)"
           R"("facts":["容量500ml","通过SGS食品级检测"]}})");
  // Makes an answer with one main brief, to match the single main image that the loop asks for.
  // The four texts are placed in the JSON without escaping, so they must not contain quotes or
  // backslashes.
  auto answer = [](std::string_view title, std::string_view point, std::string_view detail, std::string_view headline) {
    return fmt::format(R"({{"title":"{}","selling_points":["{}","316内胆","一键开盖"],"detail_description":"{}",)"
                       R"("image_briefs":[{{"kind":"main","index":1,"goal":"g","scene":"s","composition":"c",)"
                       R"("visual_focus":"v","headline":"{}"}}]}})",
                       title, point, detail, headline);
  };
  struct Case {
    std::string copy;
    // Further members of the input, inserted before its closing brace; a text that is not empty
    // therefore begins with a comma.
    std::string more_input;
    std::string refusal;  // empty: the plan stands
  };
  // The refused cases put the unsupported text in a different place in turn: a selling point, the
  // description, the title and the headline of a brief, followed by an answer wholly in English.
  // The two accepted ones use the title with 59元 that was refused before. The first is covered by
  // the seller's notes and the second by the number 59 as a variant's price, which also supports
  // the spelling ¥59.
  const Case cases[] = {
      {answer("象牌保温杯X3", "加微信xiang888领券", "真空双层结构。", ""), "",
       "商品文案模型写入了联系方式或站外链接：“加微信xiang888领券”"},
      {answer("象牌保温杯X3", "12小时保温", "详情见 https://shop.example.com", ""), "", "商品文案模型写入了联系方式或站外链接：“详情见 https://shop.example.com”"},
      {answer("象牌保温杯X3 到手价59元", "12小时保温", "真空双层结构。", ""), "", "商品文案模型写入了资料中没有的价格：“象牌保温杯X3 到手价59元”"},
      {answer("象牌保温杯X3", "12小时保温", "真空双层结构。", "FDA认证"), "", "商品文案模型写入了资料中没有的认证或资质：“FDA认证”"},
      {R"({"title":"Vacuum flask X3","selling_points":["Keeps hot 12h","316 steel","One-touch lid"],)"
       R"("detail_description":"Double wall steel.","image_briefs":[{"kind":"main","index":1,"goal":"g",)"
       R"("scene":"s","composition":"c","visual_focus":"v","headline":""}]})",
       "", "商品文案模型没有用中文撰写标题、卖点和详情"},
      {answer("象牌保温杯X3 到手价59元", "SGS食品级检测", "真空双层结构。", "500ml"), R"(,"extra_notes":"活动价59元")", ""},
      {answer("象牌保温杯X3 到手价59元", "12小时保温", "真空双层结构。", "¥59"),
       R"(,"variants":[{"name":"500ml","price":59,"manufacturer":"象牌厂"}])", ""},
  };
  // The cases share draft d1, so each plan after the first starts from the state the previous one
  // left. A blocked plan must therefore allow another try once the copy or the input has changed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy + c.more_input);
    server_.on("POST", "/text/chat/completions", FakeAnswer::chat(c.copy));
    generate(fmt::format(R"({{"id":"d1","store_id":"s1","workflow_action":"plan","facts_confirmed":true,)"
                         R"("product_name":"象牌保温杯","source_images":["asset://listing-assets/a.png"],)"
                         R"("main_image_count":1,"detail_image_count":0{}}})",
                         c.more_input));
    if (c.refusal.empty()) {
      // The model's title is kept as written, price included.
      EXPECT_EQ(rows("SELECT status, title FROM listing_drafts"), "STRATEGY_READY|象牌保温杯X3 到手价59元\n");
      EXPECT_NE(column("d1", "image_plan_json"), "[]");
      continue;
    }
    // Nothing of the refused copy may remain: the title is the product's name again and the image
    // plan is empty.
    EXPECT_EQ(rows("SELECT status, generation_mode, title, image_plan_json FROM listing_drafts"),
              "STRATEGY_BLOCKED|STRATEGY_BLOCKED|象牌保温杯|[]\n");
    EXPECT_EQ(column("d1", "review_reasons_json"),
              json::to_text(json::Value(json::Array{json::Value("文案与视觉策划模型调用失败：" + c.refusal +
                                                                "；已停止，未创建生图任务")})));
    EXPECT_EQ(*workflow("d1").find("stage"), json::Value("STRATEGY_BLOCKED"));
  }
}

// A photo-only draft whose photo named the product keeps that name when it is
// planned with the same photo-only form: the copy model is asked about the
// product, not about the placeholder, and no note says the photo named none.
TEST_F(DraftGenerationTest, APhotoOnlyPlanKeepsTheNameTheFactStageFound) {
  use_fake_services();
  const std::string form = R"("id":"d1","store_id":"s1","source_images":["asset://listing-assets/a.png"])";
  generate("{" + form + "}");
  // The name comes from the photo, since the form has none. The rest of the test depends on it,
  // hence the fatal check.
  ASSERT_EQ(rows("SELECT source_product_name, status FROM listing_drafts"), "保温杯|FACTS_READY\n");

  server_.on("POST", "/text/chat/completions", FakeAnswer::chat(copy_answer(1, 0)));
  // The form again has no product_name, so the plan has to take the name from what the identify
  // saved.
  generate("{" + form + R"(,"workflow_action":"plan","facts_confirmed":true,"main_image_count":1,"detail_image_count":0})");
  EXPECT_EQ(rows("SELECT source_product_name, source_kind, status, review_reasons_json FROM listing_drafts"),
            "保温杯|PHOTO_ONLY|STRATEGY_READY|[]\n");
  std::string copy_request;
  for (const auto& request : server_.requests()) {
    // Keeps the last copy request; there has been one so far. Had there been none, the text would
    // stay empty and the search for the product name would fail.
    if (request.path == "/text/chat/completions") copy_request = request.body;
  }
  EXPECT_NE(copy_request.find("产品名称：保温杯"), std::string::npos) << copy_request;
  EXPECT_EQ(copy_request.find("待识别商品"), std::string::npos);

  // A draft an earlier plan left under the placeholder gets its recognised name back.
  exec("UPDATE listing_drafts SET source_product_name = '待识别商品'");
  generate("{" + form + R"(,"workflow_action":"plan","facts_confirmed":true,"main_image_count":1,"detail_image_count":0})");
  // The statement above overwrote the name column alone, so the name cannot have come from there.
  EXPECT_EQ(rows("SELECT source_product_name, review_reasons_json FROM listing_drafts"), "保温杯|[]\n");
}

// The product creative pipeline calls the body without the command layer:
// identify, correct and plan for its own draft id, each answering the
// snapshot that holds the draft.
TEST_F(DraftGenerationTest, TheBodyRunsWithoutTheCommandLayer) {
  // `opened` owns the state passed to the calls below, so it has to live until the end of the
  // test.
  auto opened = app::open_application(paths_);
  ASSERT_TRUE(opened) << opened.error();
  GenerateListingDraftInput input;
  input.id = "creative-execution-1";
  input.store_id = "s1";
  input.product_name = "保温杯";
  input.generate_images = false;
  input.requested_by = "product_engine_v5";
  ListingFactCorrections corrections;
  corrections.product_name = "象牌保温杯";
  for (const std::string_view action : {"identify", "correct", "plan"}) {
    input.workflow_action = std::string(action);
    // `input` is one object for all three rounds and keeps what was set before: the corrections
    // given for "correct" are still there during "plan". The confirmation is computed anew each
    // time, so it is true for the plan alone.
    input.facts_confirmed = action == "plan";
    if (action == "correct") input.fact_corrections = corrections;
    auto snapshot = run_listing_draft_generation(*opened->state, WebReferenceServices{}, input);
    ASSERT_TRUE(snapshot) << action << ": " << snapshot.error();
    // The fixed id makes the three calls work on one draft, so the snapshot still holds one after
    // the last of them.
    ASSERT_EQ(snapshot->listing_drafts.size(), 1u);
    EXPECT_EQ(snapshot->listing_drafts[0].id, "creative-execution-1");
  }
  // The plan's input still says 保温杯, and that typed name is stored over the corrected 象牌保温杯. The
  // plan is blocked because this home has no key for a copy model.
  EXPECT_EQ(rows("SELECT source_product_name, status FROM listing_drafts"), "保温杯|STRATEGY_BLOCKED\n");
  input.workflow_action = "publish";
  auto refused = run_listing_draft_generation(*opened->state, WebReferenceServices{}, input);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "zezo动作只能是识别商品、修正事实或生成策划");
}

// Many inputs break two rules at once, and the expected message shows which check comes first.
// Moving a check in the command therefore fails a case here even when each rule still holds.
TEST_F(DraftGenerationTest, RefusalsComeInOrderAndWriteNothing) {
  // The drafts stand at the points where a stage must be refused: blocked before the facts were
  // ready, past them at SAMPLE_CONFIRMED, and with a saved input that is not JSON. The last shows
  // that FACTS_READY in the status column does not suffice. The draft named ready passes the stage
  // check, so its case gets as far as the missing photo, and theirs belongs to another store.
  exec(R"(INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, status, created_at, updated_at)
          VALUES ('blocked', 's1', '杯', '{"_listing_workflow":{"stage":"IDENTIFICATION_BLOCKED"}}', 'IDENTIFICATION_BLOCKED', 't', 't'),
                 ('broken', 's1', '杯', 'not json', 'FACTS_READY', 't', 't'),
                 ('sampled', 's1', '杯', '{"_listing_workflow":{"stage":"SAMPLE_CONFIRMED"}}', 'SAMPLE_CONFIRMED', 't', 't'),
                 ('ready', 's1', '杯', '{"_listing_workflow":{"stage":"FACTS_READY"}}', 'FACTS_READY', 't', 't');
          INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s2', 'jd', 'T', 't', 't');
          INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, status, created_at, updated_at)
          VALUES ('theirs', 's2', '杯', '{"_listing_workflow":{"stage":"FACTS_READY"}}', 'FACTS_READY', 't', 't');)");
  // One byte above the longest reference that the test of rule mode sends successfully.
  const std::string long_ref(2049, 'a');
  // Valid members without braces, so that a case can append the one it is about.
  const std::string ok = R"("store_id":"s1","product_name":"杯")";
  const struct {
    // The order can be read from the pairs. A wrong action comes before an empty store; an unknown
    // store before a main count of 0; a foreign platform before that same count; a detail count of
    // 21 before a scene count of 6; and that scene count before an unknown product.
    std::string input;
    // Some texts also show how input is read. PLAN in capitals is taken as the plan action and
    // DATA: with a blank before it as inline image data. The ideographic space U+3000 counts as
    // blank in a name or a store id. A product id is not trimmed, so the message for " p1" has two
    // blanks in a row.
    std::string error;
  } cases[] = {
      {R"({"store_id":"","workflow_action":"publish"})", "zezo动作只能是识别商品、修正事实或生成策划"},
      {R"({)" + ok + R"(,"workflow_action":" "})", "zezo动作只能是识别商品、修正事实或生成策划"},
      {R"({"store_id":"","workflow_action":"correct"})", "请提交需要保存的商品事实修正"},
      {R"({"store_id":"","workflow_action":"correct","fact_corrections":{"product_name":"\u3000"}})",
       "修正后的商品名称不能为空"},
      {R"({"store_id":"","workflow_action":"PLAN"})", "请先核对并确认商品身份与可见事实，再生成文案和视觉策划"},
      {R"({"store_id":"","source_images":[" DATA:image/png;base64,AAAA"]})",
       "source_images 只能保存图片路径、URL 或文件引用，不能保存图片二进制"},
      {R"({"store_id":"","source_images":[")" + long_ref + R"("]})",
       "source_images 只能保存图片路径、URL 或文件引用，不能保存图片二进制"},
      {R"({"store_id":"nope","product_name":" "})", "产品名称不能为空；如仅有随拍图，请至少提供一个图片引用"},
      {R"({"store_id":" \u3000","product_name":"杯"})", "店铺 ID不能为空"},
      {R"({"store_id":"nope","product_name":"杯","main_image_count":0})", "店铺 nope 不存在"},
      {R"({"store_id":"blank","product_name":"杯"})", "账号平台必须与已绑定店铺的平台一致"},
      {R"({)" + ok + R"(,"target_platform":"淘宝","main_image_count":0})", "目标平台 淘宝 与所选店铺平台 jd 不一致"},
      {R"({)" + ok + R"(,"main_image_count":0})", "主图数量必须在 1 到 10 张之间"},
      {R"({)" + ok + R"(,"main_image_count":11})", "主图数量必须在 1 到 10 张之间"},
      {R"({)" + ok + R"(,"main_image_count":-1})", "主图数量必须在 1 到 10 张之间"},
      {R"({)" + ok + R"(,"detail_image_count":21,"scene_image_count":6})", "详情图数量必须在 0 到 20 张之间"},
      {R"({)" + ok + R"(,"detail_image_count":-1})", "详情图数量必须在 0 到 20 张之间"},
      {R"({)" + ok + R"(,"scene_image_count":6,"product_id":"nope"})", "场景图数量必须在 0 到 5 张之间"},
      {R"({)" + ok + R"(,"scene_image_count":-1})", "场景图数量必须在 0 到 5 张之间"},
      {R"({)" + ok + R"(,"product_id":" p1"})", "商品  p1 不存在或不属于店铺 s1"},
      // A draft's folder is never the studio's, and a draft stays in its store.
      {R"({)" + ok + R"(,"id":"image-studio"})", "商品草稿 ID image-studio 与系统保留的素材目录同名，请换一个草稿 ID"},
      {R"({)" + ok + R"(,"id":"theirs"})", "商品草稿 theirs 属于其他店铺，不能用于店铺 s1"},
      {R"({)" + ok + R"(,"workflow_action":"correct","id":"broken","fact_corrections":{"product_name":"杯"}})",
       "必须先完成商品识别，才能保存人工修正"},
      {R"({)" + ok + R"(,"workflow_action":"correct","fact_corrections":{"product_name":"杯"}})",
       "必须先完成商品识别，才能保存人工修正"},
      {R"({)" + ok + R"(,"workflow_action":"plan","facts_confirmed":true,"id":"blocked"})",
       "必须先完成并保存商品识别，不能跳过事实阶段直接生成策划"},
      {R"({)" + ok + R"(,"workflow_action":"plan","facts_confirmed":true,"id":"sampled"})",
       "必须先完成并保存商品识别，不能跳过事实阶段直接生成策划"},
      {R"({)" + ok +
           R"(,"workflow_action":"plan","facts_confirmed":true,"id":"ready","source_images":["asset://listing-assets/missing.png"]})",
       "商品图片引用已失效: 文件或文件夹不存在，请检查它是否已被移动或删除"},
  };
  // Taken once before the cases and compared once after them, so the whole run of refusals has to
  // leave the tables alone.
  const std::string before = written_state();
  for (const auto& c : cases) EXPECT_EQ(generate_error(c.input), c.error) << c.input;
  EXPECT_EQ(written_state(), before);
}

TEST_F(DraftGenerationTest, ADraftDeletedDuringAnIdentifyStaysDeleted) {
  use_fake_services();
  // Creates the draft without a photo, so that no request reaches the service yet and the wait
  // below ends with the request of the second identify.
  generate(R"({"id":"d1","store_id":"s1","product_name":"杯"})");
  // The delay holds the command between reading the draft and saving its result, which is when the
  // row is deleted.
  server_.on("POST", "/media/chat/completions", FakeAnswer::chat(kRecognition).delayed(1500ms));
  // Declared before the thread that writes to it through the reference, and read only after
  // join(), so the two threads do not use it at the same time.
  testing::ProcessResult identify;
  std::thread caller([&] {
    identify = run_generate(R"({"id":"d1","store_id":"s1","source_images":["asset://listing-assets/b.png"]})");
  });
  // Not an ASSERT: returning early would destroy a thread that has not been joined, which ends the
  // whole test program.
  EXPECT_TRUE(wait_for_a_request()) << "the call never reached the service";
  exec("DELETE FROM listing_drafts WHERE id = 'd1'");
  caller.join();
  EXPECT_EQ(identify.exit_code, 1) << identify.out;
  EXPECT_EQ(identify.err, "商品草稿已被其他操作修改，本次结果未保存\n");
  // Saving must not insert the row again. The one event counted below is that of the first
  // identify, which finished before the deletion.
  EXPECT_EQ(rows("SELECT count(*) FROM listing_drafts"), "0\n");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'listing_facts.identified'"), "1\n");
  // The recognition itself is kept for the next identify of that photo.
  EXPECT_EQ(rows("SELECT count(*) FROM listing_recognition_cache"), "1\n");
}

TEST_F(DraftGenerationTest, AChangeWrittenDuringAPlanIsKeptAndThePlanFails) {
  use_fake_services();
  generate(R"({"id":"d1","store_id":"s1","product_name":"杯"})");
  // A longer delay than in the test before, because a whole further command has to start and be
  // refused while this answer is pending.
  server_.on("POST", "/text/chat/completions", FakeAnswer::chat(copy_answer(1, 0)).delayed(3000ms));
  testing::ProcessResult plan;
  std::thread caller([&] {
    plan = run_generate(R"({"id":"d1","store_id":"s1","product_name":"杯","workflow_action":"plan",)"
                        R"("facts_confirmed":true,"main_image_count":1,"detail_image_count":0})");
  });
  // As above, a failed wait must not return before the thread is joined.
  EXPECT_TRUE(wait_for_a_request()) << "the call never reached the service";
  // Another command of this program is refused while the plan holds the draft.
  EXPECT_EQ(generate_error(R"({"id":"d1","store_id":"s1","product_name":"杯","workflow_action":"correct",)"
                           R"("fact_corrections":{"product_name":"新杯"}})"),
            "商品草稿 d1 正在处理中，请稍后再试");
  // A writer that does not take the guard changes the row meanwhile.
  exec("UPDATE listing_drafts SET title = '别人的标题', updated_at = '2099-01-01T00:00:00.000Z' WHERE id = 'd1'");
  // From here on the plan has received its answer, tried to save it and ended, so its result and
  // the tables can be read.
  caller.join();
  EXPECT_EQ(plan.exit_code, 1) << plan.out;
  EXPECT_EQ(plan.err, "商品草稿已被其他操作修改，本次结果未保存\n");
  // The draft has the other writer's title together with the status and the empty image plan from
  // before, so no part of the plan was saved.
  EXPECT_EQ(rows("SELECT status, title, image_plan_json FROM listing_drafts"), "FACTS_READY|别人的标题|[]\n");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'listing_draft.generated'"), "0\n");
}

// A photo whose recognition read no model number: identity discovery
// searches the web, downloads at most eight distinct results from the
// loopback HTTPS host and takes a model only at 0.92 or more with a title
// that names it; of two equal candidates the later wins.
TEST_F(DraftGenerationTest, IdentityDiscoveryVerifiesAModelAndTheCacheKeepsIt) {
  // Two servers take part: server_ answers the search and the vision model, and a second one
  // serves the pictures under a host name of its own.
  use_fake_services();
  constexpr std::string_view kImageHost = "images.example.test";
  lumora::testing::FixturePageServer pictures({std::string(kImageHost)});
  // The seller's photo goes to the verification beside the candidates.
  auto photo = imaging::encode_png(imaging::RgbaImage(160, 160, imaging::Rgba{30, 30, 200, 255}));
  ASSERT_TRUE(photo) << photo.error();
  // Replaces the b.png of SetUp. It differs from the candidates in colour and size, so it cannot
  // be taken for one of them.
  lumora::testing::write_bytes(paths_.listing_assets_dir() / "b.png", *photo);
  std::string attributes;
  // Nine results are offered, one more than may be fetched. The widths run from 121 to 129, which
  // makes each picture different from the others.
  for (int n = 1; n <= 9; ++n) {
    auto png = imaging::encode_png(imaging::RgbaImage(120 + n, 120, imaging::Rgba{200, 40, 40, 255}));
    ASSERT_TRUE(png) << png.error();
    pictures.set_page(fmt::format("/{}.png", n), {.content_type = "image/png", .body = *png});
    // Result 8 names X9 in its title, and its verdict below names X9 too. Title and model agree,
    // so its confidence alone has to rule it out.
    const std::string title = n == 8 ? "Acme X9 电动牙刷" : fmt::format("Acme X3 Pro 电动牙刷 图{}", n);
    // The search page carries each result as JSON inside an HTML attribute, so the quotes are
    // written as &quot; and must be unescaped before parsing.
    attributes +=
        fmt::format(R"(<a m="{{&quot;t&quot;:&quot;{}&quot;,&quot;purl&quot;:&quot;https://shop.example.test/{}&quot;,)"
                    R"(&quot;murl&quot;:&quot;https://{}:{}/{}.png&quot;}}"></a>)",
                    title, n, kImageHost, pictures.port(), n);
  }
  server_.on("GET", "/images/search", FakeAnswer::text(200, "<html>" + attributes + "</html>"));
  // The model is a blank, which has to count as not read; otherwise no discovery would start. X3
  // Pro stands only in the visible text and reaches the search through that.
  server_.on("POST", "/media/chat/completions",
             FakeAnswer::chat(R"({"product_name":"电动牙刷","brand":"Acme","model":" ","product_type":"电动牙刷",)"
                              R"("category":"个护","visible_text":["X3 Pro"]})"));
  std::string verdicts;
  // Eight verdicts, since the ninth picture is not downloaded and so is not judged.
  for (int n = 1; n <= 8; ++n) {
    // 3 and 5 tie at the threshold; 8 is below it with another model.
    const double confidence = n == 3 || n == 5 ? 0.92 : n == 8 ? 0.9199 : 0.5;
    // The brand carries the candidate's number, so the stored brand tells which one won. Between 3
    // and 5, both at 0.92, that is ACME5; 0.9199 falls just short of the threshold.
    verdicts += fmt::format(R"({}{{"id":"identity-candidate-{}","same_product":true,"confidence":{},)"
                            R"("observed_brand":"ACME{}","observed_model":"{}","angle":"front","issues":[]}})",
                            n == 1 ? "" : ",", n, confidence, n, n == 8 ? "X9" : "X3 Pro");
  }
  // Recognition and verification use the same path. A request whose body contains this phrase gets
  // the verdicts, and the others get the recognition registered above.
  server_.on_body("/media/chat/completions", "网络搜索候选", FakeAnswer::chat(R"({"candidates":[)" + verdicts + "]}"));
  const std::filesystem::path overrides = home_.path() / "overrides.json";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a command reads it.
  std::ofstream(overrides) << json::to_text(
      json::Value::object({{"webImageSearchBase", server_.url("/bing")},
                           {"referenceDownloadCaFile", pictures.certificate_file().string()},
                           {"referenceDownloadHostPins", std::string(kImageHost) + "=127.0.0.1"}}));
  // Starts the program directly because the overrides are handed over in an environment variable.
  // id_member is either a whole member with its comma or empty, in which case the command makes a
  // new draft.
  auto identify = [&](std::string_view id_member) {
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "generate_listing_draft",
         fmt::format(R"({{"input":{{{}"store_id":"s1","source_images":["asset://listing-assets/b.png"]}}}})",
                     id_member)},
        {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  };

  auto first = identify(R"("id":"d1",)");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const json::Value state = workflow("d1");
  EXPECT_EQ(*state.find("identity_source"), json::Value("VISION_AND_WEB_VERIFIED"));
  // The brand is taken from the winning candidate along with the model and replaces the recognised
  // "Acme".
  EXPECT_EQ(*state.find("recognized_product")->find("brand"), json::Value("ACME5"));
  EXPECT_EQ(*state.find("recognized_product")->find("model"), json::Value("X3 Pro"));
  const json::Value& discovery = *state.find("identity_discovery");
  EXPECT_EQ(*discovery.find("status"), json::Value("VERIFIED_MODEL")) << json::to_text(discovery);
  // Brand, product type, category and visible text, followed by fixed search words. The product
  // name equals the type here, and 电动牙刷 stands in the query once.
  EXPECT_EQ(discovery.find("query")->as_string(), "Acme 电动牙刷 个护 X3 Pro 商品型号 多角度图");
  EXPECT_EQ(*discovery.find("candidateCount"), json::Value(8));
  EXPECT_EQ(*discovery.find("selectedModel"), json::Value("X3 Pro"));
  // Exactly the threshold, which shows that 0.92 itself is enough.
  EXPECT_EQ(*discovery.find("confidence"), json::Value(0.92));
  EXPECT_EQ(column("d1", "review_reasons_json"),
            R"(["已用实物图与网络候选交叉核验型号；请确认后再调用文案和生图",)"
            R"("请核对商品名称、品牌、型号、规格与可见事实；确认后才会调用文案模型"])");
  // Counted at the picture server by host name, so this is what was really fetched and not what
  // the command reports.
  std::size_t downloads = 0;
  for (const auto& request : pictures.requests()) downloads += request.host == kImageHost ? 1 : 0;
  EXPECT_EQ(downloads, 8u) << "the ninth result is never fetched";
  // The discovery is stored beside the recognition, which is what spares the next draft the search
  // as well.
  const auto cached = json::parse(rows("SELECT identity_discovery_json FROM listing_recognition_cache"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached->find("selectedModel"), json::Value("X3 Pro"));

  // Another draft of the same photo: everything from the cache, no request.
  const std::size_t requests_before = server_.request_count();
  auto second = identify("");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // Covers the search, the recognition and the verification together, since server_ answers all
  // three.
  EXPECT_EQ(server_.request_count(), requests_before);
  // Both drafts are verified, but the first was not a cache hit, so the two conditions together
  // match the second draft alone.
  EXPECT_EQ(rows("SELECT count(*) FROM listing_drafts WHERE raw_input_json LIKE '%VISION_AND_WEB_VERIFIED%' AND "
                 "raw_input_json LIKE '%\"hit\":true%'"),
            "1\n");
}

}  // namespace
}  // namespace lumora::listing
