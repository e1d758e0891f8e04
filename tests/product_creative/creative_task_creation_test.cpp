// Creating creative tasks: the builder's mapping of an analysis onto the
// task, its plan and its image tasks; its refusals in order; and the create
// command through lumora-invoke from a confirmed analysis and an imported
// photo, with every refusal of the arguments, the builder and the photo
// check, and nothing stored after any of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "product_creative/creative_task_creation.h"
#include "product_creative/creative_commands_home.h"
#include "product_engine/product_analysis_result.h"

namespace lumora::product_creative {
namespace {

namespace fs = std::filesystem;
using product_engine::ImagePlan;
using product_engine::ProductAnalysisResult;
using product_engine::ProductEngineStatus;
using product_engine::ProductFact;
using product_engine::ProductQualityIssue;

// Derives purpose and scene from the type, so "main" gives "purpose-main" and "scene-main". A
// number of 0 stands for an item without its own number, which the builder then numbers by its
// place. The required fact is the label of the capacity fact in the analysis below.
ImagePlan plan_item(std::uint32_t number, std::string type, std::vector<std::string> forbidden = {}) {
  ImagePlan item;
  item.image_number = number;
  item.image_type = std::move(type);
  // Reads the stored type, not the parameter: the parameter was moved from one line earlier and
  // its content can no longer be relied on.
  item.purpose = "purpose-" + item.image_type;
  item.scene = "scene-" + item.image_type;
  item.camera_angle = "45度";
  item.text_area = "top";
  item.forbidden_elements = std::move(forbidden);
  item.required_facts = {"容量"};
  return item;
}

// Builds an analysis that passes each of the builder's refusals, given a store. Tests copy it and
// spoil one or two fields, so a value changed here also changes the texts they expect. It has no
// material fact, unlike the JSON analysis that the command tests work on.
ProductAnalysisResult confirmed_analysis() {
  ProductAnalysisResult analysis;
  analysis.status = ProductEngineStatus::kConfirmed;
  analysis.product_id = "analysis-product";
  analysis.product_name = "保温杯";
  analysis.category = "杯具";
  // The colour holds only an ASCII space and a full-width one, so it counts as blank and is
  // dropped. The capacity keeps its padding to show that trimming serves only the blank check. The
  // last flag differs between the two kept facts, yet both must come out confirmed.
  analysis.facts = {
      ProductFact{"brand", "品牌", "象牌", "text", 0.9, false},
      ProductFact{"color", "颜色", " \u3000", "text", 0.5, true},
      ProductFact{"capacity", "容量", " 500ml ", "text", 0.8, true},
  };
  analysis.strategy.selling_point_priority = {"长效保温", "轻"};
  analysis.visual_style.style = "清爽";
  analysis.homepage.recommended_copy_direction = "突出保温";
  // The numbers 7, 0, 0, 7 must become 7, 2, 3, 7: a zero takes the item's place counted from one,
  // and the repeated 7 is left alone. "main" and "Main" differ only in case, to show that the goal
  // lookup is case-sensitive. Only the first item adds a forbidden element.
  analysis.image_plan = {plan_item(7, "main", {"水印"}), plan_item(0, "scene"), plan_item(0, "feature"),
                         plan_item(7, "Main")};
  return analysis;
}

// Calls the builder directly, with no command, store table or asset folder behind it. What needs
// the photo's bytes, such as its fingerprint, is therefore expected only in the command tests.
TEST(CreativeTaskBuilderTest, TheTaskCarriesTheConfirmedAnalysisAsAProductionOrder) {
  const ProductAnalysisResult analysis = confirmed_analysis();
  // The padded photo reference and store must come back trimmed. The product id is blank, so the
  // task falls back to the analysis's own id, "analysis-product".
  auto built = build_creative_task(analysis, " asset://listing-assets/a.png ", "  ", " store-1 ");
  // The streamed error is evaluated only when the check fails, so error() is not read on a result
  // that holds a task. The check has to be an ASSERT because the next line dereferences the
  // result.
  ASSERT_TRUE(built) << built.error();
  const ProductCreativeTask& task = *built;

  EXPECT_TRUE(task.task_id.starts_with("creative-task-"));
  // The prefix "creative-task-" is 14 characters long, which leaves 32 for the part that tells one
  // task from another.
  EXPECT_EQ(task.task_id.size(), 14u + 32u);
  EXPECT_EQ(task.product_id, "analysis-product");
  EXPECT_EQ(task.store_id, "store-1");
  EXPECT_EQ(task.source_image, "asset://listing-assets/a.png");
  EXPECT_EQ(task.status, ProductCreativeStatus::kWaitingConfirm);
  EXPECT_EQ(task.approval_status, ProductCreativeApprovalStatus::kPending);
  EXPECT_EQ(task.created_at, task.updated_at);
  EXPECT_TRUE(task.created_at.ends_with("+00:00")) << task.created_at;
  // Three optional fields in one check: a new task has no execution draft, no sample confirmation
  // and no error, and any one of them being set fails the line.
  EXPECT_FALSE(task.execution_draft_id || task.sample_confirmed_at || task.last_error);
  EXPECT_EQ(task.strategy_plan, analysis.strategy);

  // The blank fact is left out; the kept ones are confirmed, values untrimmed.
  ASSERT_EQ(task.product_facts.size(), 2u);
  EXPECT_EQ(task.product_facts[0].key, "brand");
  EXPECT_EQ(task.product_facts[1].value, " 500ml ");
  for (const ProductFact& fact : task.product_facts) EXPECT_TRUE(fact.confirmed) << fact.key;

  // The DNA is built around the photo but not yet checked against the folder.
  const auto& images = task.product_dna.visual_identity.original_images;
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].asset_ref, "asset://listing-assets/a.png");
  EXPECT_TRUE(images[0].primary);
  // The builder leaves this false even with a photo. The command's result has it true, together
  // with the photo's digest, and the preconditions for generating images require both.
  EXPECT_FALSE(task.product_dna.confirmed);

  // Only the first selling point, "长效保温", goes into the sentence; the second one, "轻", does not
  // appear.
  EXPECT_EQ(task.creative_plan.main_image_strategy, "首图突出长效保温，主体保持真实比例，文字由本地排版");
  // The count is the number of planned items, so both items numbered 7 are counted.
  EXPECT_EQ(task.creative_plan.image_bundle_strategy, "根据商品事实生成 4 个旁路图片生产任务");
  EXPECT_EQ(task.creative_plan.copy_direction, "突出保温");
  EXPECT_EQ(task.creative_plan.visual_style, "清爽");

  // Numbers: the item's when given, else the place; equal numbers stay.
  struct Expected {
    std::uint32_t number;
    std::string usage;
    std::string goal;
  };
  // The goal depends on the exact type text. "Main" does not match "main" and gets the general
  // goal, while its usage keeps the capital letter.
  const std::vector<Expected> expected = {{7, "main", "第一眼理解商品价值"},
                                          {2, "scene", "代入真实使用场景"},
                                          {3, "feature", "相信功能有证据支撑"},
                                          {7, "Main", "减少购买疑问"}};
  ASSERT_EQ(task.image_tasks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ProductCreativeImageTask& image = task.image_tasks[i];
    // The id is built from the place in the list, not from the image number. The two items
    // numbered 7 therefore end in "-image-1" and "-image-4", where ids made from the number would
    // collide.
    EXPECT_EQ(image.image_task_id, task.task_id + "-image-" + std::to_string(i + 1));
    EXPECT_EQ(image.image_number, expected[i].number) << i;
    EXPECT_EQ(image.usage, expected[i].usage) << i;
    EXPECT_EQ(image.user_psychology_goal, expected[i].goal) << i;
    EXPECT_EQ(image.status, "WAITING_CONFIRM");
    EXPECT_EQ(image.visual_style, "清爽");
    EXPECT_EQ(image.text_safe_area, "top");
    EXPECT_EQ(image.product_position, "商品主体保持完整、比例真实，避免被道具遮挡");
    EXPECT_EQ(image.required_facts, std::vector<std::string>{"容量"});
  }
  // Four fixed prohibitions come first and the item's own follow, in that order. The first image
  // has five with its "水印"; the second adds none and stays at four.
  EXPECT_EQ(task.image_tasks[0].forbidden_elements,
            (std::vector<std::string>{"错误品牌或型号", "虚构参数或功能", "不存在的配件", "模型生成中文、Logo或数字",
                                      "水印"}));
  EXPECT_EQ(task.image_tasks[1].forbidden_elements.size(), 4u);
  EXPECT_FALSE(task.image_tasks[1].generated_asset || task.image_tasks[1].verification_status);
  EXPECT_EQ(task.image_tasks[1].repair_count, 0);

  // A product id that is given wins over the analysis's own. A missing photo is no refusal here:
  // the task is built with no original images, and it is the command that turns such a request
  // down.
  auto other = build_creative_task(analysis, std::nullopt, "p-2", "s");
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(other->task_id, task.task_id);
  EXPECT_EQ(other->product_id, "p-2");
  EXPECT_FALSE(other->source_image);
  EXPECT_TRUE(other->product_dna.visual_identity.original_images.empty());
}

// Separates the two kinds of fallback: the main image sentence falls back only when the list of
// selling points is empty, while the plan's style falls back when the text is blank.
TEST(CreativeTaskBuilderTest, PlanDefaultsFollowWhatTheAnalysisLeavesEmpty) {
  // The plan's style and the images' style are separate columns because only the plan gets a
  // default. With a style of " " the plan shows the default text and the image tasks keep the
  // space as it is.
  struct Case {
    std::string name;
    std::function<void(ProductAnalysisResult&)> change;
    std::string main_image_strategy;
    std::string plan_style;
    std::string image_style;
  };
  // In the first case the leading selling point is a space. It is neither skipped in favour of "轻"
  // nor replaced by the default, so the sentence reads "首图突出", a space, then the comma.
  const std::vector<Case> cases = {
      {"blank first selling point",
       [](auto& a) { a.strategy.selling_point_priority = {" ", "轻"}; },
       "首图突出 ，主体保持真实比例，文字由本地排版", "清爽", "清爽"},
      {"no selling points",
       [](auto& a) { a.strategy.selling_point_priority.clear(); },
       "首图突出商品核心价值，主体保持真实比例，文字由本地排版", "清爽", "清爽"},
      {"blank style", [](auto& a) { a.visual_style.style = " "; },
       "首图突出长效保温，主体保持真实比例，文字由本地排版", "真实商品、商业摄影、无字视觉底图", " "},
  };
  for (const Case& c : cases) {
    ProductAnalysisResult analysis = confirmed_analysis();
    c.change(analysis);
    auto task = build_creative_task(analysis, std::nullopt, "", "s");
    ASSERT_TRUE(task) << c.name << ": " << task.error();
    EXPECT_EQ(task->creative_plan.main_image_strategy, c.main_image_strategy) << c.name;
    EXPECT_EQ(task->creative_plan.visual_style, c.plan_style) << c.name;
    EXPECT_EQ(task->image_tasks[0].visual_style, c.image_style) << c.name;
  }

  // An empty image plan is accepted: the task is built with no image tasks and its plan says 0.
  // Refusing to run such a task is left to the generation preconditions.
  ProductAnalysisResult no_images = confirmed_analysis();
  no_images.image_plan.clear();
  auto task = build_creative_task(no_images, std::nullopt, "", "s");
  ASSERT_TRUE(task) << task.error();
  EXPECT_TRUE(task->image_tasks.empty());
  EXPECT_EQ(task->creative_plan.image_bundle_strategy, "根据商品事实生成 0 个旁路图片生产任务");
}

// The order is status, name, blocking conflict, store. It shows through cases that break several
// rules at once, where the error names the earliest one broken.
TEST(CreativeTaskBuilderTest, RefusalsComeInTheirOrderAndTheStoreLast) {
  // The two variants differ only in the blocking flag, so a different outcome can come from
  // nothing else.
  auto conflict = [](bool blocking) { return ProductQualityIssue{"SOURCE_CONFLICT", "high", "冲突", "facts", blocking}; };
  struct Case {
    std::string name;
    std::function<void(ProductAnalysisResult&)> change;
    std::string store;
    std::string error;  // empty: built
  };
  // The blank check trims, full-width space included, but the placeholder is compared as it
  // stands, so " 待确认商品" with a leading space is built. The conflict code is compared exactly too:
  // lower-case "source_conflict" does not refuse the task even when it blocks.
  const std::vector<Case> cases = {
      {"waiting analysis with a blank name",
       [](auto& a) {
         a.status = ProductEngineStatus::kWaitingConfirm;
         a.product_name = " ";
       },
       "", "商品事实尚未人工确认，不能创建创作任务"},
      {"blank name", [](auto& a) { a.product_name = "\u3000"; }, "", "商品名称尚未确认，不能创建创作任务"},
      {"placeholder name", [](auto& a) { a.product_name = "待确认商品"; }, "", "商品名称尚未确认，不能创建创作任务"},
      {"placeholder with a leading space", [](auto& a) { a.product_name = " 待确认商品"; }, "s", ""},
      {"blocking conflict before a blank store",
       [&](auto& a) { a.quality_review.issues = {conflict(false), conflict(true)}; }, "",
       "商品资料与图片存在冲突，请先修正并确认"},
      {"conflict that does not block", [&](auto& a) { a.quality_review.issues = {conflict(false)}; }, "s", ""},
      {"blocking issue of another code",
       [](auto& a) { a.quality_review.issues = {ProductQualityIssue{"source_conflict", "", "", "", true}}; }, "s", ""},
      {"blank store", [](auto&) {}, " \t", "必须选择店铺后才能建立可执行创作任务"},
  };
  for (const Case& c : cases) {
    // A fresh analysis for each case, so that one case's damage does not carry over into the next.
    ProductAnalysisResult analysis = confirmed_analysis();
    c.change(analysis);
    auto task = build_creative_task(analysis, std::nullopt, "", c.store);
    if (c.error.empty()) {
      EXPECT_TRUE(task) << c.name << ": " << task.error();
    } else {
      ASSERT_FALSE(task) << c.name;
      EXPECT_EQ(task.error(), c.error) << c.name;
    }
  }
}

// Adds nothing to the shared home; it exists so that these tests run under a suite name of their
// own, since the fixture's class name is the suite's name.
class CreateCreativeTaskCommandTest : public testing::CreativeCommandsHome {};

TEST_F(CreateCreativeTaskCommandTest, AConfirmedAnalysisAndAnImportedPhotoMakeAWaitingTask) {
  const json::Value analysis = confirmed_analysis();
  // The photo has to be imported before the command runs, because the command checks the
  // referenced file and refuses a request whose asset folder is not there yet.
  const std::string photo = import_photo();
  // The padding around the photo and the store checks that the command trims both before it uses
  // and stores them. The blank product id makes the task take the analysis's "p-1".
  const json::Value task =
      invoke("create_product_creative_task", create_arguments(analysis, json::Value(" " + photo + " "), "", " s1 "));
  const std::string id = text(task, "task_id");
  EXPECT_TRUE(id.starts_with("creative-task-")) << id;
  EXPECT_EQ(text(task, "status"), "WAITING_CONFIRM");
  EXPECT_EQ(text(task, "approval_status"), "PENDING");
  EXPECT_EQ(text(task, "store_id"), "s1");
  EXPECT_EQ(text(task, "product_id"), "p-1");
  EXPECT_EQ(text(task, "source_image"), photo);
  EXPECT_EQ(text(task, "product_name"), "保温杯");

  // One image task per planned image, all waiting.
  const auto& plan = analysis.find("image_plan")->as_array();
  const auto& images = task.find("image_tasks")->as_array();
  ASSERT_FALSE(plan.empty());
  ASSERT_EQ(images.size(), plan.size());
  for (const json::Value& image : images) EXPECT_EQ(text(image, "status"), "WAITING_CONFIRM");

  // The DNA is confirmed and carries the photo's fingerprint.
  const json::Value& dna = *task.find("product_dna");
  EXPECT_TRUE(dna.find("confirmed")->as_bool());
  const json::Value& identity = *dna.find("visual_identity");
  // The same digest is expected in two places, as the primary image's hash and on the first
  // original image, so a change that fills only one of them fails here.
  EXPECT_EQ(text(identity, "primary_image_hash"), photo_digest());
  EXPECT_EQ(text(identity.find("original_images")->as_array().at(0), "sha256"), photo_digest());
  for (const json::Value& fact : task.find("product_facts")->as_array()) {
    EXPECT_TRUE(fact.find("confirmed")->as_bool()) << json::to_text(fact);
  }

  // Reads the row itself, so the command cannot pass by returning a task it did not store. The
  // fingerprint is taken out of the stored DNA JSON, not from a column of its own.
  EXPECT_EQ(rows("SELECT id, status, approval_status, store_id, json_extract(product_dna_json, "
                 "'$.visual_identity.primary_image_hash') FROM product_creative_tasks"),
            fmt::format("{}|WAITING_CONFIRM|PENDING|s1|{}\n", id, photo_digest()));
  // Expects exactly one audit row, tied to the task's id, with the image count matching the number
  // of image tasks returned.
  EXPECT_EQ(audit_rows("product_engine.creative_task_created"),
            fmt::format("product_creative_task|{}|{{\"imageCount\":{},\"status\":\"WAITING_CONFIRM\"}}\n", id,
                        images.size()));

  // Each creation makes a new task, listed newest first.
  const json::Value again = invoke("create_product_creative_task", create_arguments(analysis, json::Value(photo)));
  EXPECT_NE(text(again, "task_id"), id);
  const json::Value listed = invoke("get_product_creative_tasks", "{}");
  EXPECT_EQ(texts(listed, "task_id"), (std::vector<std::string>{text(again, "task_id"), id}));
  // The older task is second in the list. Comparing the whole JSON text shows that reading it back
  // from the store loses or changes nothing against what creation returned.
  EXPECT_EQ(json::to_text(listed.as_array()[1]), json::to_text(task));
}

// Sends one bad request after another into the same home and checks the tables at the end, so a
// single leftover row from any of them fails the test.
TEST_F(CreateCreativeTaskCommandTest, EveryRefusalLeavesNothingStored) {
  const json::Value analysis = confirmed_analysis();
  // Changes a copy of the confirmed analysis, so the original stays good for the cases that need a
  // valid one.
  auto with = [&](std::function<void(json::Object&)> change) {
    json::Value changed = analysis;
    change(changed.as_object());
    return changed;
  };
  // Breaks the status and the name together. Its case below also sends an empty store, and the
  // error must still be the one about the status.
  const json::Value waiting = with([](auto& a) {
    a["status"] = json::Value("WAITING_CONFIRM");
    a["product_name"] = json::Value(" ");
  });
  const json::Value placeholder = with([](auto& a) { a["product_name"] = json::Value("待确认商品"); });
  const json::Value conflicting = with([](auto& a) {
    a["quality_review"]["issues"] = json::Value::array({json::Value::object(
        {{"code", "SOURCE_CONFLICT"}, {"severity", "high"}, {"message", "冲突"}, {"field_path", "facts"},
         {"blocking", true}})});
  });
  const std::string ref = "asset://listing-assets/seller.png";

  struct Case {
    std::string name;
    std::string arguments;
    std::string error;
    bool prefix = false;  // the error continues with the cause
    bool held = false;    // the error holds the text (the image library may warn first)
  };
  // Has to run before import_photo, while there is no asset folder. The reference itself is well
  // formed, so the folder is the only thing left to complain about.
  auto cases_before_import = std::vector<Case>{
      {"no asset folder yet", create_arguments(analysis, json::Value(ref)), "商品素材目录不可用：", true},
  };
  for (const Case& c : cases_before_import) {
    const std::string error = invoke_error("create_product_creative_task", c.arguments);
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
  }

  const std::string imported = import_photo();
  // The link's name lies inside the asset folder but its target lies outside. It is refused only
  // if the check follows the link; comparing the path as written would let it through.
  fs::create_symlink(outside_.path() / "seller.png", paths_.listing_assets_dir() / "linked.png");
  // Under a picture's name in the asset folder, but no whole picture.
  lumora::testing::write_bytes(paths_.listing_assets_dir() / "notes.png", "货号 A-17，不是图片");
  const std::string photo = testing::photo_bytes();
  // Half of the bytes keeps the start of the picture, so the file is still taken for an image and
  // fails as damaged. That is a different refusal from the one for notes.png, which is not an
  // image at all.
  lumora::testing::write_bytes(paths_.listing_assets_dir() / "cut.png", photo.substr(0, photo.size() / 2));
  // The arguments are read first: a missing store key is an error there, while a missing photo key
  // equals null and ends as a missing main photo. The builder's refusals are sent with the
  // imported photo, so the photo cannot be the cause. The unknown store " s9 " is named trimmed in
  // its error.
  const std::vector<Case> cases = {
      {"no store key",
       json::to_text(json::Value::object({{"analysis", analysis}, {"productId", json::Value("")}})),
       "invalid args `storeId` for command `create_product_creative_task`: "
       "command create_product_creative_task missing required key storeId"},
      {"a number as the photo",
       json::to_text(json::Value::object({{"analysis", analysis},
                                          {"sourceImage", json::Value(3)},
                                          {"productId", json::Value("")},
                                          {"storeId", json::Value("s")}})),
       "invalid args `sourceImage` for command `create_product_creative_task`: ", true},
      {"analysis not confirmed", create_arguments(waiting, json::Value(imported), "", ""),
       "商品事实尚未人工确认，不能创建创作任务"},
      {"placeholder name", create_arguments(placeholder, json::Value(imported), "", ""),
       "商品名称尚未确认，不能创建创作任务"},
      {"blocking conflict", create_arguments(conflicting, json::Value(imported), "", ""),
       "商品资料与图片存在冲突，请先修正并确认"},
      {"blank store", create_arguments(analysis, json::Value(imported), "", " "), "必须选择店铺后才能建立可执行创作任务"},
      // Refused at once, not after the seller approved it and started the sample.
      {"a store that is not there", create_arguments(analysis, json::Value(imported), "", " s9 "), "店铺 s9 不存在"},
      {"no photo key",
       json::to_text(json::Value::object(
           {{"analysis", analysis}, {"productId", json::Value("")}, {"storeId", json::Value("s")}})),
       "Product DNA 缺少主商品图"},
      {"null photo", create_arguments(analysis, json::Value()), "Product DNA 缺少主商品图"},
      {"blank photo", create_arguments(analysis, json::Value("  ")), "Product DNA 缺少主商品图"},
      {"no asset reference", create_arguments(analysis, json::Value("seller.png")),
       "Product DNA 商品图不是受控素材引用"},
      {"climbing out", create_arguments(analysis, json::Value("asset://listing-assets/../seller.png")),
       "Product DNA 商品图引用包含非法路径"},
      {"no such file", create_arguments(analysis, json::Value("asset://listing-assets/gone.png")),
       "Product DNA 商品源图不可读取：", true},
      {"a link out of the folder", create_arguments(analysis, json::Value("asset://listing-assets/linked.png")),
       "Product DNA 商品源图不在受控素材目录"},
      {"a text under a picture's name", create_arguments(analysis, json::Value("asset://listing-assets/notes.png")),
       "照片「notes.png」不是 JPEG、PNG 或 WebP 图片"},
      {"a cut-off picture", create_arguments(analysis, json::Value("asset://listing-assets/cut.png")),
       "照片「cut.png」已损坏或不完整，", false, true},
  };
  // Compares the whole text unless the case says otherwise. Errors that end in a cause are matched
  // by their start, and the damaged picture by a part of the text, since other output may come
  // before it.
  for (const Case& c : cases) {
    const std::string error = invoke_error("create_product_creative_task", c.arguments);
    if (c.prefix) {
      EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    } else if (c.held) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
  // Checked once after all the cases, which also covers the request sent before the import.
  EXPECT_EQ(count("product_creative_tasks"), "0\n");
  EXPECT_EQ(audit_rows("product_engine.creative_task_created"), "");

  // A failing audit write takes the task with it.
  refuse_audit_writes();
  EXPECT_EQ(invoke_error("create_product_creative_task", create_arguments(analysis, json::Value(imported))),
            "audit refused");
  EXPECT_EQ(count("product_creative_tasks"), "0\n");
}

}  // namespace
}  // namespace lumora::product_creative

namespace lumora::product_creative {
namespace {

// The analysis a task is made from is the one the seller's confirmation
// stored: a copy read before another window confirmed the task again, or a
// copy of a reading nobody confirmed, makes no task.
TEST_F(CreateCreativeTaskCommandTest, OnlyTheStoredConfirmationOfAnAnalysisMakesATask) {
  const std::string photo = import_photo();
  // Kept unchanged through the test as the first window's copy; it goes stale once the second
  // confirmation below is stored.
  const json::Value first_window = confirmed_analysis();

  // A second window corrects the material and confirms again.
  json::Value corrected = first_window;
  // Only the material's value changes. The id stays the same, so confirming it again replaces the
  // confirmation of the same analysis instead of adding another analysis.
  for (json::Value& fact : corrected.as_object()["facts"].as_array()) {
    if (text(fact, "key") == "material") fact.as_object()["value"] = json::Value("316不锈钢");
  }
  // The result must be copied, not bound by reference: find points into the value returned by
  // invoke, which is destroyed at the end of this statement.
  const json::Value second_window = *invoke("confirm_product_engine",
                                            json::to_text(json::Value::object(
                                                {{"input", json::Value::object({{"id", *first_window.find("id")},
                                                                                {"analysis", corrected}})}})))
                                         .find("result");

  // A reading analysed but never confirmed, sent as if it were.
  json::Value unconfirmed = *invoke("analyze_product_engine",
                                    R"({"input":{"product_id":"p-2","product_name":"台灯","category":"灯具",)"
                                    R"("raw_content":"品牌：光牌\n材质：铝合金"}})")
                                 .find("result");
  // The status is changed only in the copy that is sent. It gets past a check of the sent status,
  // so the refusal has to come from what is stored for this reading.
  unconfirmed.as_object()["status"] = json::Value("CONFIRMED");

  struct Case {
    std::string name;
    // A reference, so the analyses must outlive the cases; both are locals declared before the
    // list.
    const json::Value& analysis;
    std::string error;
  };
  // The two refusals have separate texts: one copy was confirmed but has been overtaken by a later
  // confirmation, the other was not confirmed at all.
  const std::vector<Case> refused = {
      {"the first window's copy", first_window, std::string(kStaleAnalysisText)},
      {"an unconfirmed reading", unconfirmed, std::string(kAnalysisNotConfirmedText)},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(invoke_error("create_product_creative_task", create_arguments(c.analysis, json::Value(photo))), c.error)
        << c.name;
  }
  EXPECT_EQ(count("product_creative_tasks"), "0\n");
  EXPECT_EQ(audit_rows("product_engine.creative_task_created"), "");

  // The latest confirmation makes the task, with the corrected material,
  // also from a copy that carries its stamp but facts edited on the way:
  // the task holds what the seller confirmed, not what was sent.
  json::Value edited = second_window;
  for (json::Value& fact : edited.as_object()["facts"].as_array()) {
    if (text(fact, "key") == "material") fact.as_object()["value"] = json::Value("钛合金");
  }
  edited.as_object()["product_name"] = json::Value("钛合金保温杯");
  // The element type is spelled out because one address is to a const value and the other is not,
  // and a bare braced list of the two would not compile.
  for (const json::Value* sent : std::initializer_list<const json::Value*>{&second_window, &edited}) {
    const json::Value task = invoke("create_product_creative_task", create_arguments(*sent, json::Value(photo)));
    // Collects each material fact, so a missing or doubled one fails the comparison as surely as a
    // wrong value does.
    std::vector<std::string> materials;
    for (const json::Value& fact : task.find("product_facts")->as_array()) {
      if (text(fact, "key") == "material") materials.push_back(text(fact, "value"));
    }
    EXPECT_EQ(materials, std::vector<std::string>{"316不锈钢"}) << json::to_text(*sent->find("product_name"));
    EXPECT_EQ(text(task, "product_name"), "保温杯");
    // Looks the name up in the table as well: with the edited copy, neither the reply nor the
    // stored row may show "钛合金保温杯".
    EXPECT_EQ(rows("SELECT product_name FROM product_creative_tasks WHERE id = ?1", {text(task, "task_id")}),
              "保温杯\n");
  }
}

}  // namespace
}  // namespace lumora::product_creative
