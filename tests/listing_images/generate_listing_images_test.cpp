// The listing image generation command through lumora-invoke on a temporary
// home, against the fake media and text services: drafts planned by the
// real listing-draft commands, the sample run, the seller's confirmation and
// the remaining run; the gate and the automatic repairs as the command
// drives them; the versions an item keeps; and the runs another writer
// overtakes.
#include "listing_images/generate_listing_images.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "common/json/json.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "listing/draft_guard.h"
#include "listing/draft_row_check.h"
#include "listing_images/plan_item_outcome.h"
#include "shell/asset_host.h"
#include "support/listing_images_fixture.h"
#include "support/db_probe.h"
#include "support/detailed_picture.h"
#include "support/file_probe.h"
#include "support/stopped_invoke.h"
#include "support/temp_dir.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::ListingImagesHome;
using testing::passing_review;

class GenerateListingImagesTest : public ListingImagesHome {
 protected:
  // The item's file exists inside listing-assets, carries the item's own
  // name and has exactly the planned size.
  void expect_own_file_of_target_size(const json::Value& item) {
    const std::string label = fmt::format("{}-{:02}", *item.find("kind")->string_if(), *item.find("index")->int_if());
    const json::Value* path = item.find("outputPath");
    ASSERT_TRUE(path != nullptr && path->is_string()) << json::to_text(item);
    // Stored relative to the asset folder, so the home may move.
    EXPECT_TRUE(path->as_string().starts_with("generated/")) << path->as_string();
    const fs::path file = assets_dir() / path->as_string();
    EXPECT_TRUE(file.filename().string().starts_with(label)) << file << " for " << label;
    auto image = imaging::decode_rgba_file(file);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width(), *item.find("width")->int_if()) << label;
    EXPECT_EQ(image->height(), *item.find("height")->int_if()) << label;
  }

  static const json::Value& item_at(const json::Value& plan, std::size_t position) {
    return plan.as_array().at(position);
  }
  static std::string text_of(const json::Value& item, std::string_view key) {
    const json::Value* member = item.find(key);
    return member != nullptr && member->is_string() ? member->as_string() : std::string("<none>");
  }
};

TEST_F(GenerateListingImagesTest, SampleConfirmationAndTheRemainingSetInPlanOrder) {
  const std::string id = make_planned_draft();
  const std::string planned_mode = column(id, "generation_mode");
  const json::Value planned_calls = *workflow_of(id).find("model_calls");
  const std::uint64_t vision_before = *planned_calls.find("vision")->int_if();
  const std::uint64_t copy_before = *planned_calls.find("copy")->int_if();
  const std::uint64_t image_before = *planned_calls.find("image")->int_if();

  // The sample alone; the stage is read trimmed and lower-cased.
  const json::Value answer = generate(id, " Sample ");
  ASSERT_NE(answer.find("listing_drafts"), nullptr) << "the operations snapshot answers";
  EXPECT_EQ(image_requests(), 1u);
  EXPECT_EQ(review_requests(), 1u);
  EXPECT_EQ(column(id, "status"), "SAMPLE_READY");
  EXPECT_EQ(column(id, "generation_mode"), planned_mode + "+SAMPLE:1");
  EXPECT_EQ(column(id, "review_required") + "|" + column(id, "review_reasons_json"), "1|[]");
  json::Value plan = plan_of(id);
  EXPECT_EQ(text_of(item_at(plan, 0), "status"), "GENERATED");
  EXPECT_EQ(text_of(item_at(plan, 0), "qualityGate"), "PASSED");
  EXPECT_EQ(*item_at(plan, 0).find("retryCount"), json::Value(1));
  expect_own_file_of_target_size(item_at(plan, 0));
  for (std::size_t i = 1; i < plan.size(); ++i) EXPECT_EQ(text_of(item_at(plan, i), "status"), "WAITING_FOR_SAMPLE");
  json::Value workflow = workflow_of(id);
  EXPECT_EQ(*workflow.find("stage"), json::Value("SAMPLE_READY"));
  EXPECT_EQ(*workflow.find("next_action"), json::Value("查看并确认首图样片"));
  EXPECT_EQ(*workflow.find("sample_confirmed"), json::Value(false));
  EXPECT_EQ(*workflow.find("last_image_calls"), json::Value(1));
  EXPECT_EQ(*workflow.find("last_successful_image_outputs"), json::Value(1));
  EXPECT_EQ(*workflow.find("last_visual_review_calls"), json::Value(1));
  EXPECT_EQ(audit("listing_images.generated"),
            id + R"(|{"automaticRepairAttempts":0,"generated":1,"generationFailures":0,"hardQualityFailures":0,)"
                 R"("imageModel":"fake-image","imageOutputsReceived":1,"imageRequestsAttempted":1,)"
                 R"("localRepairOutputs":0,"platformCall":false,"scheduled":1,"stage":"sample",)"
                 R"("status":"SAMPLE_READY","visionModel":"fake-vision","visualReviewAttemptErrors":0,)"
                 R"("visualReviewCalls":1,"visualReviewErrors":0})"
                 "\n");

  call("confirm_listing_sample",
       json::to_text(json::Value::object({{"input", json::Value::object({{"draft_id", id}})}})));
  ASSERT_EQ(column(id, "status"), "SAMPLE_CONFIRMED");

  // The rest of the set: the first answers of each batch come last, so the
  // workers finish out of order; the fake never holds more than three.
  media_.reset_most_in_flight();
  delay_images([](std::size_t arrival) { return (2 - (arrival - 1) % 3) * 150ms; });
  generate(id, "remaining");
  EXPECT_EQ(image_requests(), 8u);
  EXPECT_EQ(media_.most_in_flight(), 3u);
  EXPECT_EQ(review_requests(), 8u);
  EXPECT_EQ(column(id, "status"), "READY_FOR_REVIEW") << column(id, "review_reasons_json");
  EXPECT_EQ(column(id, "generation_mode"), planned_mode + "+SAMPLE:1+SET:7");
  EXPECT_EQ(column(id, "review_reasons_json"), "[]");
  plan = plan_of(id);
  ASSERT_EQ(plan.size(), 8u);
  for (const json::Value& item : plan.as_array()) {
    EXPECT_EQ(text_of(item, "status"), "GENERATED") << json::to_text(item);
    EXPECT_EQ(text_of(item, "qualityGate"), "PASSED") << text_of(item, "kind") << text_of(item, "index");
    EXPECT_EQ(*item.find("qualityWarnings"), json::Value::array()) << "the fake's pictures pass the local checks";
    expect_own_file_of_target_size(item);
  }
  EXPECT_EQ(text_of(item_at(plan, 1), "generationRoute"), "REFERENCE_EDIT_UNCONTROLLED");
  EXPECT_EQ(*item_at(plan, 0).find("retryCount"), json::Value(1)) << "a passed sample is not drawn again";
  workflow = workflow_of(id);
  EXPECT_EQ(*workflow.find("stage"), json::Value("READY_FOR_REVIEW"));
  EXPECT_EQ(*workflow.find("next_action"), json::Value("检查整套素材并最终确认"));
  EXPECT_EQ(*workflow.find("sample_confirmed"), json::Value(true));
  EXPECT_EQ(*workflow.find("model_calls"),
            json::Value::object({{"copy", copy_before}, {"image", image_before + 8}, {"vision", vision_before + 8}}));
  EXPECT_EQ(*workflow.find("last_image_calls"), json::Value(7));
  EXPECT_EQ(*workflow.find("last_successful_image_outputs"), json::Value(7));
  EXPECT_EQ(*workflow.find("sample_review")->find("status"), json::Value("CONFIRMED")) << "other members stay";
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'listing_images.generated' ORDER BY rowid "
                 "DESC LIMIT 1"),
            R"({"automaticRepairAttempts":0,"generated":7,"generationFailures":0,"hardQualityFailures":0,)"
            R"("imageModel":"fake-image","imageOutputsReceived":7,"imageRequestsAttempted":7,)"
            R"("localRepairOutputs":0,"platformCall":false,"scheduled":7,"stage":"remaining",)"
            R"("status":"READY_FOR_REVIEW","visionModel":"fake-vision","visualReviewAttemptErrors":0,)"
            R"("visualReviewCalls":7,"visualReviewErrors":0})"
            "\n");
  // Nothing is left for another remaining run.
  EXPECT_EQ(generate_error(id, "remaining"), "请先在软件中确认通过硬质检的首图样片，再生成剩余图片");
}


// A review answer: the passing one with some members replaced.
FakeAnswer review(std::string_view replaced_members) {
  json::Value verdict = *json::parse(passing_review());
  const json::Value replaced = *json::parse(replaced_members);
  for (const auto& [key, value] : replaced.as_object()) verdict[key] = value;
  return FakeAnswer::chat(json::to_text(verdict));
}

// The seller confirms a front and a side reference of the researched
// candidates: every item of the standard plan is still made from the
// seller's own photo, none waits for a reference, and the sample is drawn.
// The set's pictures come back out of order (the first of each batch last)
// and each is a different picture: every item keeps the picture drawn for
// its own prompt, as its model layer, and its finished image is made from
// that picture.
TEST_F(GenerateListingImagesTest, EveryItemKeepsThePictureDrawnForItsOwnPrompt) {
  answer_images(800, 800);
  const std::string id = make_confirmed_draft();
  delay_images([](std::size_t arrival) { return (2 - (arrival - 1) % 3) * 120ms; });
  generate(id, "remaining");
  ASSERT_EQ(column(id, "status"), "READY_FOR_REVIEW") << column(id, "review_reasons_json");

  const json::Value plan = plan_of(id);
  std::set<std::string> pictures;
  for (const json::Value& item : plan.as_array()) {
    const std::string label = fmt::format("{}-{:02}", text_of(item, "kind"), *item.find("index")->int_if());
    SCOPED_TRACE(label);
    const std::string answered = image_answered_for(text_of(item, "prompt"));
    ASSERT_FALSE(answered.empty()) << "no image request carried the item's prompt";
    pictures.insert(answered);
    auto drawn = imaging::decode_image_bytes(answered);
    ASSERT_TRUE(drawn) << drawn.error();
    auto kept = imaging::decode_rgba_file(assets_dir() / text_of(item, "modelLayerPath"));
    ASSERT_TRUE(kept) << kept.error();
    // A picture of another shape than the item's is fitted to it.
    auto expected = imaging::cover_fit_rgba(drawn->get(), kept->width(), kept->height());
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_TRUE(kept->bytes() == expected->bytes()) << "the model layer is another item's picture";
    // The finished image is the picture with its copy set on it: most of it
    // is still that picture, far more than any other answer's.
    auto finished = imaging::decode_rgba_file(assets_dir() / text_of(item, "outputPath"));
    ASSERT_TRUE(finished) << finished.error();
    ASSERT_EQ(finished->bytes().size(), expected->bytes().size());
    std::size_t same = 0;
    for (std::size_t i = 0; i < expected->bytes().size(); ++i) same += finished->bytes()[i] == expected->bytes()[i];
    EXPECT_GT(same * 2, expected->bytes().size()) << "the finished image is not made from the item's picture";
  }
  EXPECT_GT(pictures.size(), 3u) << "the items' pictures should differ";
}

// Two drafts drawn at once by two processes, the service answering out of
// order and failing one request: each item keeps the picture drawn for its
// own prompt, the failed item alone is drawn again by the next run of its
// draft, and every other item of both drafts keeps its picture.
TEST_F(GenerateListingImagesTest, TwoDraftsDrawnAtOnceKeepTheirOwnPicturesAndARetryRedrawsOnlyTheFailedItem) {
  answer_images(800, 800);
  const std::string first = make_confirmed_draft({.id = "draft-a", .main_images = 3, .detail_images = 1});
  const std::string second = make_confirmed_draft({.id = "draft-b", .main_images = 3, .detail_images = 1});
  // The second draft's prompts carry a word of their own, so each answer
  // tells which draft asked for it.
  exec("UPDATE listing_drafts SET image_plan_json = replace(image_plan_json, '厨房台面', '乙稿台面') "
       "WHERE id = 'draft-b'");
  const json::Value marked = plan_of(second);
  for (const json::Value& item : marked.as_array()) {
    ASSERT_NE(text_of(item, "prompt").find("乙稿"), std::string::npos) << json::to_text(item);
  }
  delay_images([](std::size_t arrival) { return (3 - arrival % 4) * 90ms; });
  queue_image_answer(FakeAnswer::error(500, "生图服务暂时不可用"));

  {
    std::jthread a([&] { generate(first, "remaining"); });
    std::jthread b([&] { generate(second, "remaining"); });
  }
  const auto own_pictures = [&](std::string_view id) -> std::pair<std::map<std::string, std::string>, std::size_t> {
    std::map<std::string, std::string> outputs;  // kind-index -> outputPath
    std::size_t failed = 0;
    const json::Value plan = plan_of(id);
    for (const json::Value& item : plan.as_array()) {
      const std::string label = fmt::format("{}-{:02}", text_of(item, "kind"), *item.find("index")->int_if());
      SCOPED_TRACE(std::string(id) + " " + label);
      if (text_of(item, "status") == "FAILED") {
        ++failed;
        continue;
      }
      outputs[label] = text_of(item, "outputPath");
      const std::string prompt = text_of(item, "prompt");
      EXPECT_EQ(prompt.find("乙稿") != std::string::npos, id == "draft-b");
      // The samples were drawn one after the other, before the drafts' prompts differed.
      if (label == "main-01") continue;
      const std::string answered = image_answered_for(prompt);
      EXPECT_FALSE(answered.empty()) << "no image request carried the item's prompt";
      auto drawn = imaging::decode_image_bytes(answered);
      auto kept = imaging::decode_rgba_file(assets_dir() / text_of(item, "modelLayerPath"));
      if (!drawn || !kept) {
        ADD_FAILURE() << "unreadable picture";
        continue;
      }
      auto expected = imaging::cover_fit_rgba(drawn->get(), kept->width(), kept->height());
      EXPECT_TRUE(expected && kept->bytes() == expected->bytes()) << "the model layer is another request's picture";
    }
    return {outputs, failed};
  };
  auto [outputs_a, failed_a] = own_pictures(first);
  auto [outputs_b, failed_b] = own_pictures(second);
  ASSERT_EQ(failed_a + failed_b, 1u) << "the one failed answer fails one item";

  const std::string& failing = failed_a == 1 ? first : second;
  const auto before = failed_a == 1 ? outputs_a : outputs_b;
  EXPECT_EQ(column(failing, "status"), "QUALITY_BLOCKED");
  generate(failing, "remaining");
  EXPECT_EQ(column(failing, "status"), "READY_FOR_REVIEW") << column(failing, "review_reasons_json");
  const auto [after, failed_after] = own_pictures(failing);
  EXPECT_EQ(failed_after, 0u);
  EXPECT_EQ(after.size(), before.size() + 1);
  for (const auto& [label, path] : before) EXPECT_EQ(after.at(label), path) << label << " was drawn again";
}

// The finished picture is opaque wherever a shop page shows it: the copy
// typeset on a drawn picture leaves no speck to see through at the edges of
// its letters, and a picture the model answered on a transparent ground is
// laid on white before anything else, so the model layer the later repairs
// start from is white where the model left nothing.
TEST_F(GenerateListingImagesTest, TheFinishedPictureIsOpaque) {
  const struct {
    std::string name;
    imaging::RgbaImage drawn;
  } cases[] = {
      {"drawn", lumora::testing::detailed_picture(1024, 1024, 2)},
      {"transparent-ground", lumora::testing::detailed_picture_on_transparent_ground(1024, 1024, 200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = make_planned_draft({.id = c.name});
    const auto drawn = imaging::encode_png(c.drawn);
    ASSERT_TRUE(drawn) << drawn.error();
    answer_image_bytes(*drawn);
    generate(id, "sample");

    const json::Value sample = item_at(plan_of(id), 0);
    auto finished = imaging::decode_rgba_file(assets_dir() / text_of(sample, "outputPath"));
    ASSERT_TRUE(finished) << finished.error() << " " << json::to_text(sample);
    std::size_t see_through = 0;
    for (std::size_t at = 3; at < finished->bytes().size(); at += 4) see_through += finished->bytes()[at] != 255;
    EXPECT_EQ(see_through, 0u);
    auto layer = imaging::decode_rgba_file(assets_dir() / text_of(sample, "modelLayerPath"));
    ASSERT_TRUE(layer) << layer.error();
    const imaging::Rgba edge = layer->at(4, layer->height() / 2);
    if (c.drawn.at(0, c.drawn.height() / 2).a == 0) {
      EXPECT_EQ(edge, (imaging::Rgba{255, 255, 255, 255}));
    }
  }
}

// Ids the folder name cannot tell apart (every Chinese character and every
// punctuation mark turns to "_"): each draft's run keeps the other's
// pictures, each item still names a file of its own, and a run whose write
// is refused takes away only the pictures it drew.
TEST_F(GenerateListingImagesTest, DraftsWhoseIdsMakeTheSameFolderNameKeepEachOthersPictures) {
  answer_images(800, 800);
  const std::string first = make_confirmed_draft({.id = "茶杯", .main_images = 2, .detail_images = 1});
  const std::string second = make_planned_draft({.id = "茶壶", .main_images = 2, .detail_images = 1});
  const fs::path folder = assets_dir() / "generated" / "__";
  const auto named_by_a_row = [&](const std::string& name) {
    for (const std::string& id : {first, second}) {
      if (whole_row(id).find(name) != std::string::npos) return true;
    }
    return false;
  };

  exec("CREATE TRIGGER full_disk BEFORE UPDATE ON listing_drafts WHEN OLD.id = '茶壶' "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  EXPECT_EQ(generate_error(second, "sample"), "database or disk is full");
  exec("DROP TRIGGER full_disk");
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_TRUE(named_by_a_row(entry.path().filename().string())) << entry.path() << " was left by the refused run";
  }

  generate(second, "sample");
  call("confirm_listing_sample", R"({"input":{"draft_id":"茶壶"}})");
  generate(first, "remaining");
  generate(second, "remaining");
  std::set<std::string> files;
  for (const std::string& id : {first, second}) {
    ASSERT_EQ(column(id, "status"), "READY_FOR_REVIEW") << id << column(id, "review_reasons_json");
    const json::Value plan = plan_of(id);
    for (const json::Value& item : plan.as_array()) {
      for (std::string_view key : {"outputPath", "modelLayerPath"}) {
        const std::string path = text_of(item, key);
        SCOPED_TRACE(id + " " + path);
        EXPECT_TRUE(fs::is_regular_file(assets_dir() / path)) << "a later run removed this draft's picture";
        EXPECT_TRUE(files.insert(path).second) << "two items name one file";
      }
    }
  }
}

TEST_F(GenerateListingImagesTest, ConfirmingReferencesThenTheSampleDrawsTheSample) {
  const std::string id = make_planned_draft();
  fs::create_directories(assets_dir() / "references" / id);
  fs::copy_file(assets_dir() / "photo.png", assets_dir() / "references" / id / "front.png");
  fs::copy_file(assets_dir() / "photo.png", assets_dir() / "references" / id / "side.png");
  auto candidate = [&](std::string_view number, std::string_view angle) {
    return fmt::format(
        R"({{"id":"reference-{0}","title":"象牌保温杯","pageUrl":"https://shop.example/{0}",)"
        R"("imageUrl":"https://shop.example/{0}.png","sourceDomain":"shop.example",)"
        R"("resourceRef":"asset://listing-assets/references/{1}/{2}.png","localPath":"{3}","angle":"{2}",)"
        R"("sameProduct":true,"confidence":0.95,"observedBrand":"象牌","observedModel":"X3","issues":[]}})",
        number, id, angle, (assets_dir() / "references" / id / (std::string(angle) + ".png")).string());
  };
  exec(fmt::format(
      "UPDATE listing_drafts SET raw_input_json = json_set(raw_input_json, '$._listing_workflow.reference_research', "
      "json('{{\"status\":\"REVIEW\",\"candidates\":[{},{}]}}')) WHERE id = '{}'",
      candidate("1", "front"), candidate("2", "side"), id));
  call("confirm_listing_references",
       json::to_text(json::Value::object({{"input", json::Value::object({
                                                        {"draft_id", json::Value(id)},
                                                        {"candidate_ids", json::Value::array({json::Value("reference-1"),
                                                                                              json::Value("reference-2")})},
                                                        {"usage_rights_confirmed", json::Value(true)},
                                                    })}})));
  ASSERT_EQ(column(id, "status"), "STRATEGY_READY");
  const json::Value confirmed = plan_of(id);
  ASSERT_EQ(confirmed.size(), 8u);
  for (const json::Value& item : confirmed.as_array()) {
    EXPECT_EQ(text_of(item, "status"), "NOT_REQUESTED") << json::to_text(item);
    EXPECT_EQ(text_of(item, "sourceRef"), testing::kSellerPhotoRef);
    EXPECT_EQ(text_of(item, "sourceOrigin"), "OPERATOR_UPLOAD");
  }

  generate(id, "sample");
  EXPECT_EQ(column(id, "status"), "SAMPLE_READY");
  const json::Value plan = plan_of(id);
  EXPECT_EQ(text_of(item_at(plan, 0), "status"), "GENERATED");
  expect_own_file_of_target_size(item_at(plan, 0));
}

TEST_F(GenerateListingImagesTest, AFailedSampleIsRedrawnAsACompositeThenRetypesetLocally) {
  const std::string id = make_planned_draft();
  const std::string planned_mode = column(id, "generation_mode");
  queue_review(review(R"({"same_product":false})"));   // the product was redrawn: composite the seller's pixels
  queue_review(review(R"({"unexpected_text":true})"));  // stray text: typeset again on this machine
  generate(id, "sample");

  EXPECT_EQ(column(id, "status"), "SAMPLE_READY") << column(id, "review_reasons_json");
  EXPECT_EQ(column(id, "generation_mode"), planned_mode + "+SAMPLE:2");
  EXPECT_EQ(image_requests(), 2u);
  EXPECT_EQ(review_requests(), 3u);
  const json::Value sample = plan_of(id).as_array().at(0);
  EXPECT_EQ(text_of(sample, "qualityGate"), "PASSED") << text_of(sample, "error");
  EXPECT_EQ(*sample.find("automaticRepairCount"), json::Value(2));
  std::string actions;
  for (const json::Value& entry : sample.find("automaticRepairHistory")->as_array()) {
    actions += text_of(entry, "action") + ";";
  }
  EXPECT_EQ(actions, "SWITCH_TO_SOURCE_COMPOSITE;RETYPESSET_LOCALLY;");
  EXPECT_EQ(text_of(sample, "generationRoute"), "SOURCE_COMPOSITE");
  EXPECT_EQ(text_of(sample, "preservationMode"), "SOURCE_COMPOSITE");
  EXPECT_TRUE(text_of(sample, "outputPath").ends_with("-local-repair.png")) << text_of(sample, "outputPath");
  ASSERT_EQ(sample.find("previousVersions")->size(), 2u) << "each repair keeps the failed image";
  expect_own_file_of_target_size(sample);
  const json::Value workflow = workflow_of(id);
  EXPECT_EQ(*workflow.find("last_image_calls"), json::Value(2));
  EXPECT_EQ(*workflow.find("last_successful_image_outputs"), json::Value(3));
  EXPECT_EQ(*workflow.find("last_visual_review_calls"), json::Value(3));
  EXPECT_EQ(audit("listing_images.generated"),
            id + R"(|{"automaticRepairAttempts":2,"generated":2,"generationFailures":0,"hardQualityFailures":0,)"
                 R"("imageModel":"fake-image","imageOutputsReceived":2,"imageRequestsAttempted":2,)"
                 R"("localRepairOutputs":1,"platformCall":false,"scheduled":1,"stage":"sample",)"
                 R"("status":"SAMPLE_READY","visionModel":"fake-vision","visualReviewAttemptErrors":0,)"
                 R"("visualReviewCalls":3,"visualReviewErrors":0})"
                 "\n");
}

TEST_F(GenerateListingImagesTest, WithoutTheCutOutModelTheCompositeSaysItsBackgroundCannotBeCheckedAndDrawsNothing) {
  const std::string id = make_planned_draft();
  fs::remove(resources_ / "models" / "u2netp.onnx");
  queue_review(review(R"({"same_product":false})"));  // the product was redrawn: composite the seller's pixels
  generate(id, "sample");

  // The first drawing only: the composite's background is never asked for.
  EXPECT_EQ(image_requests(), 1u);
  EXPECT_NE(column(id, "status"), "SAMPLE_READY");
  const json::Value sample = plan_of(id).as_array().at(0);
  EXPECT_NE(text_of(sample, "qualityGate"), "PASSED");
  const std::string error = text_of(sample, "error");
  EXPECT_NE(error.find("生图背景需先做前景商品检查，但检查无法运行，未调用生图服务"), std::string::npos) << error;
  EXPECT_NE(error.find("u2netp.onnx"), std::string::npos) << error;
}

TEST_F(GenerateListingImagesTest, ASampleThatKeepsFailingStopsAfterTwoRepairsAndTwoRuns) {
  const std::string id = make_planned_draft();
  exec("UPDATE listing_drafts SET review_reasons_json = '[\"图片阶段：旧原因\",\"请人工核对规格\"]' WHERE id = 'draft-1'");
  answer_reviews(review(R"({"same_product":false})"));
  generate(id, "sample");
  EXPECT_EQ(column(id, "status"), "SAMPLE_BLOCKED");
  EXPECT_EQ(column(id, "review_reasons_json"), R"(["请人工核对规格","图片阶段：有 1 张未通过硬质检"])");
  EXPECT_EQ(*workflow_of(id).find("next_action"), json::Value("查看失败原因并调整单张分镜"));
  EXPECT_EQ(image_requests(), 3u) << "the first drawing and two regenerations";
  EXPECT_EQ(review_requests(), 3u);
  json::Value sample = plan_of(id).as_array().at(0);
  EXPECT_EQ(text_of(sample, "qualityGate"), "FAILED");
  EXPECT_EQ(*sample.find("automaticRepairCount"), json::Value(2));
  const std::string first_audit = audit("listing_images.generated");
  EXPECT_NE(first_audit.find(R"("automaticRepairAttempts":2,)"), std::string::npos) << first_audit;
  EXPECT_NE(first_audit.find(R"("hardQualityFailures":1,)"), std::string::npos) << first_audit;
  EXPECT_NE(first_audit.find(R"("status":"SAMPLE_BLOCKED",)"), std::string::npos) << first_audit;

  // A second run draws the sample once more and no repair follows.
  generate(id, "sample");
  EXPECT_EQ(image_requests(), 4u);
  EXPECT_EQ(review_requests(), 4u);
  sample = plan_of(id).as_array().at(0);
  EXPECT_EQ(*sample.find("retryCount"), json::Value(2));
  EXPECT_EQ(text_of(sample, "automaticRepairAction"), "STOP");
  EXPECT_EQ(text_of(sample, "automaticRepairReason"), "已达到最多两次自动修复上限");
  const json::Array& versions = sample.find("previousVersions")->as_array();
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(text_of(versions.back(), "instruction"), "阶段重做前自动保存");

  // The third is refused and writes nothing.
  const std::string before = whole_row(id);
  EXPECT_EQ(generate_error(id, "sample"), "首图样片已达到最多两次生成上限，请调整资料或分镜后再开始新版本");
  EXPECT_EQ(whole_row(id), before);
  EXPECT_EQ(image_requests(), 4u);
}

// Queueing keeps ten versions at most; a sample run leaves the items that
// wait for facts or for a confirmed reference as they are, and leaves
// values that are no items alone.
TEST_F(GenerateListingImagesTest, TheSampleRunQueuesOnlyTheSampleAndKeepsTenVersions) {
  configure_media();
  std::string versions;
  for (int v = 1; v <= 10; ++v) versions += fmt::format(R"({}{{"instruction":"v{}"}})", v == 1 ? "" : ",", v);
  const std::string plan =
      "[" +
      plan_item("main", 1, "QUALITY_FAILED",
                R"("outputPath":"old-sample.png","qualityGate":"FAILED","qualityChecks":{"x":1},"retryCount":1,)"
                R"("error":"旧错误","previousVersions":[)" +
                    versions + "]") +
      "," + plan_item("main", 2, "REFERENCE_REQUIRED") + "," + plan_item("main", 3, "NOT_REQUESTED") + "," +
      plan_item("detail", 1, "HUMAN_FACTS_REQUIRED") + ",7]";
  seed_draft("d", "SAMPLE_BLOCKED", workflow_raw_input(), plan, "[]", "TEXT_MODEL");
  generate("d", "sample");

  EXPECT_EQ(column("d", "status"), "SAMPLE_READY");
  EXPECT_EQ(column("d", "generation_mode"), "TEXT_MODEL+SAMPLE:1");
  const json::Value after = plan_of("d");
  const json::Value& sample = after.as_array()[0];
  EXPECT_EQ(*sample.find("retryCount"), json::Value(2));
  EXPECT_EQ(text_of(sample, "qualityGate"), "PASSED");
  const json::Array& kept = sample.find("previousVersions")->as_array();
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(text_of(kept.front(), "instruction"), "v2");
  EXPECT_EQ(text_of(kept.back(), "instruction"), "阶段重做前自动保存");
  EXPECT_EQ(text_of(kept.back(), "outputPath"), "old-sample.png");
  EXPECT_EQ(text_of(kept.back(), "qualityGate"), "FAILED");
  EXPECT_EQ(text_of(after.as_array()[1], "status"), "REFERENCE_REQUIRED") << "never drawn without its reference";
  EXPECT_EQ(text_of(after.as_array()[2], "status"), "WAITING_FOR_SAMPLE");
  EXPECT_EQ(text_of(after.as_array()[3], "status"), "HUMAN_FACTS_REQUIRED");
  EXPECT_EQ(after.as_array()[4], json::Value(7));
  EXPECT_EQ(image_requests(), 1u);
}

// The remaining run takes what is not finished: a passed image stays, a
// failed one is drawn again after its version is kept, items waiting for a
// reference or at their limit stay, and an item queued twice already turns
// to its limit. A draft without photos or research may make its set.
TEST_F(GenerateListingImagesTest, TheRemainingRunDrawsOnlyWhatIsNotFinished) {
  configure_media();
  const std::string plan =
      "[" + plan_item("main", 1, "GENERATED", R"("qualityGate":"PASSED","outputPath":"sample.png")") + "," +
      plan_item("main", 2, "GENERATED", R"("qualityGate":"PASSED","outputPath":"passed.png")") + "," +
      plan_item("main", 3, "QUALITY_FAILED", R"("qualityGate":"FAILED","outputPath":"failed.png","retryCount":1)") +
      "," + plan_item("main", 4, "REFERENCE_REQUIRED") + "," + plan_item("main", 5, "RETRY_LIMIT_REACHED") + "," +
      plan_item("detail", 1, "WAITING_FOR_SAMPLE") + "," + plan_item("detail", 2, "FAILED", R"("retryCount":2)") +
      "]";
  seed_draft("d", "SAMPLE_CONFIRMED",
             R"({"source_images":[],"_listing_workflow":{"facts_confirmed":true,)"
             R"("sample_review":{"status":"AUTO_QUALITY_ACCEPTED"},)"
             R"("model_calls":{"image":"3","copy":2,"vision":-1,"extra":1}}})",
             plan, R"(["图片阶段：有 2 张生成失败","请人工核对规格"])", "TEXT_MODEL+SAMPLE:1");
  generate("d", "remaining");

  EXPECT_EQ(image_requests(), 2u);
  EXPECT_EQ(column("d", "status"), "READY_FOR_REVIEW");
  EXPECT_EQ(column("d", "generation_mode"), "TEXT_MODEL+SAMPLE:1+SET:2");
  EXPECT_EQ(column("d", "review_reasons_json"), R"(["请人工核对规格"])");
  const json::Value after = plan_of("d");
  std::string statuses;
  for (const json::Value& item : after.as_array()) statuses += text_of(item, "status") + ";";
  EXPECT_EQ(statuses, "GENERATED;GENERATED;GENERATED;REFERENCE_REQUIRED;RETRY_LIMIT_REACHED;GENERATED;"
                      "RETRY_LIMIT_REACHED;");
  EXPECT_EQ(text_of(item_at(after, 1), "outputPath"), "passed.png");
  const json::Value& redrawn = item_at(after, 2);
  EXPECT_EQ(*redrawn.find("retryCount"), json::Value(2));
  ASSERT_EQ(redrawn.find("previousVersions")->size(), 1u);
  EXPECT_EQ(text_of(redrawn.find("previousVersions")->as_array()[0], "outputPath"), "failed.png");
  EXPECT_EQ(text_of(redrawn.find("previousVersions")->as_array()[0], "instruction"), "阶段重做前自动保存");
  EXPECT_EQ(item_at(after, 5).find("previousVersions"), nullptr) << "nothing to keep without an image";
  EXPECT_EQ(text_of(item_at(after, 6), "error"), "<none>") << "an item at its limit is not touched further";
  // Calls of earlier steps that are no counts count as none; other members go.
  EXPECT_EQ(*workflow_of("d").find("model_calls"),
            json::Value::object({{"copy", 2}, {"image", 2}, {"vision", 2}}));
}

// What blocks a sample besides a failed review, as the draft's reasons and
// the audit detail report it.
TEST_F(GenerateListingImagesTest, FailedDrawingsAndIncompleteReviewsBlockTheSample) {
  const struct {
    std::string id;
    std::function<void()> arrange;
    std::string reasons;
    std::string audit_members;  // a part of the audit detail
  } cases[] = {
      {"no-image", [&] { answer_image_bytes("this is no image"); },
       R"(["图片阶段：有 1 张生成失败"])", R"("generated":0,"generationFailures":1,"hardQualityFailures":0,)"},
      {"review-down", [&] { answer_images(1024, 1024); answer_reviews(FakeAnswer::error(500, "vision down")); },
       R"(["图片阶段：有 1 张未通过硬质检","图片阶段：有 1 张无法完成视觉核验，已阻止放行"])",
       R"("visualReviewAttemptErrors":1,"visualReviewCalls":1,"visualReviewErrors":1})"},
  };
  for (const auto& c : cases) {
    make_planned_draft({.id = c.id});
    c.arrange();
    generate(c.id, "sample");
    EXPECT_EQ(column(c.id, "status"), "SAMPLE_BLOCKED") << c.id;
    EXPECT_EQ(column(c.id, "review_reasons_json"), c.reasons) << c.id;
    const std::string detail = rows("SELECT detail_json FROM audit_events WHERE action = 'listing_images.generated' "
                                    "AND entity_id = ?1",
                                    {c.id});
    EXPECT_NE(detail.find(c.audit_members), std::string::npos) << c.id << ": " << detail;
    EXPECT_EQ(*workflow_of(c.id).find("next_action"), json::Value("查看失败原因并调整单张分镜")) << c.id;
  }
}

// The run holds the draft: another command is refused while it works, and
// a write that went round the guard meanwhile is kept, the run's result
// dropped; for the sample run and for the retry of an older draft alike.
TEST_F(GenerateListingImagesTest, ARowChangedDuringTheRunIsNeverOverwritten) {
  const std::string planned = make_planned_draft();
  seed_draft("older", "NEEDS_REVIEW", R"({"source_images":[]})", "[" + plan_item("main", 1, "FAILED") + "]");
  const struct {
    std::string draft_id;
    std::string command;
    std::string arguments;
    std::string audit_action;
  } runs[] = {
      {planned, "generate_listing_images", stage_input(planned, "sample"), "listing_images.generated"},
      {"older", "retry_listing_images", R"({"draftId":"older"})", "listing_images.retried"},
  };
  delay_images([](std::size_t) { return 1500ms; });
  for (const auto& r : runs) {
    lumora::testing::ProcessResult run;
    std::thread working([&] { run = run_command(r.command, r.arguments); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (media_.in_flight() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const bool drawing = media_.in_flight() > 0;
    const std::string busy =
        call_error("confirm_listing_sample",
                   json::to_text(json::Value::object({{"input", json::Value::object({{"draft_id", r.draft_id}})}})));
    lumora::testing::exec_statement(
        db_, "UPDATE listing_drafts SET review_note = '另一进程的复核', updated_at = 't9' WHERE id = ?1", {r.draft_id});
    const std::string changed = whole_row(r.draft_id);
    working.join();

    EXPECT_TRUE(drawing) << r.command;
    EXPECT_EQ(busy, listing::draft_busy_text(r.draft_id)) << r.command;
    EXPECT_EQ(run.exit_code, 1) << r.command << ": " << run.out;
    EXPECT_EQ(run.err, std::string(listing::kDraftChangedMeanwhile) + "\n") << r.command;
    EXPECT_EQ(whole_row(r.draft_id), changed) << r.command;
    EXPECT_EQ(audit(r.audit_action), "") << r.command;
  }
}


// A run whose one write meets a full disk answers the failure, leaves the
// row as it was and no picture that no row names.
TEST_F(GenerateListingImagesTest, ASampleWhoseWriteIsRefusedChangesNothingAndLeavesNoPicture) {
  const std::string draft = make_planned_draft();
  const std::string before = whole_row(draft);
  exec("CREATE TRIGGER full_disk BEFORE UPDATE ON listing_drafts "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");

  EXPECT_EQ(generate_error(draft, "sample"), "database or disk is full");
  EXPECT_GT(image_requests(), 0u) << "the picture was drawn before the write";
  EXPECT_EQ(whole_row(draft), before);
  std::error_code error;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(assets_dir() / "generated" / draft, error)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The store removed while the draft's sample waits on its review: the purge
// deletes the draft's row but leaves its folder to the run holding the
// draft; the picture the run draws again after that and its write find the
// row gone, and the next opening takes the folder away with everything in
// it, never an orphan folder no row and no record names.
TEST_F(GenerateListingImagesTest, AStoreRemovedWhileItsDraftIsDrawnLeavesNoPictureFolderBehind) {
  const std::string draft = make_planned_draft();
  exec("INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
       "VALUES ('acct-s1', 's1', 'jd', 'a', 'profile-s1', 't', 't')");
  std::mutex held_mutex;
  std::condition_variable held_changed;
  bool drawing = false;
  bool released = false;
  // The sample's first review is answered only once the store is gone, and
  // fails it: the run draws it again, as a composite.
  queue_review(review(R"({"same_product":false})"));
  delay_reviews([&](std::size_t arrival) {
    if (arrival != 0) return 0ms;
    std::unique_lock lock(held_mutex);
    drawing = true;
    held_changed.notify_all();
    held_changed.wait_for(lock, 30s, [&] { return released; });
    return 0ms;
  });
  const fs::path folder = assets_dir() / "generated" / draft;

  lumora::testing::ProcessResult run;
  {
    std::jthread working([&] { run = run_command("generate_listing_images", stage_input(draft, "sample")); });
    {
      std::unique_lock lock(held_mutex);
      ASSERT_TRUE(held_changed.wait_for(lock, 30s, [&] { return drawing; }));
    }
    // lumora-invoke ends once the purge it started has.
    const auto removed = run_command("remove_platform_account", R"({"accountId":"acct-s1"})");
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(rows("SELECT count(*) FROM listing_drafts"), "0\n");
    EXPECT_EQ(rows("SELECT kind, item_id FROM store_purge_files"), fmt::format("listing_draft|{}\n", draft));
    std::lock_guard lock(held_mutex);
    released = true;
    held_changed.notify_all();
  }
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_EQ(run.err, std::string(listing::kDraftChangedMeanwhile) + "\n");

  const auto reopened = run_command("bootstrap_operations", "{}");
  ASSERT_EQ(reopened.exit_code, 0) << reopened.err;
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_EQ(rows("SELECT kind, item_id FROM store_purge_files"), "");
}

// The remaining run killed at random instants: the kill delay is drawn from
// a seed the trace names, spread over the time one run left alone takes. The
// draft is written once, at the end, so the next opening finds it as the
// sample's confirmation left it, byte for byte, or finished; the same
// command then finishes it, the confirmed sample is kept, and the draft's
// folder holds only pictures its row names.
TEST_F(GenerateListingImagesTest, ARemainingRunKilledAnywhereIsFinishedByTheSameCommand) {
  constexpr int kRounds = 4;
  const std::string id = make_confirmed_draft();
  const std::string confirmed = whole_row(id);
  const std::string sample_path = text_of(item_at(plan_of(id), 0), "outputPath");
  exec("CREATE TABLE confirmed_draft AS SELECT * FROM listing_drafts WHERE id = 'draft-1'");
  const auto put_back = [&] {
    exec("DELETE FROM listing_drafts WHERE id = 'draft-1'; INSERT INTO listing_drafts SELECT * FROM confirmed_draft");
    ASSERT_EQ(whole_row(id), confirmed);
  };
  const auto unnamed_pictures = [&] {
    const std::string named = column(id, "image_plan_json") + column(id, "raw_input_json");
    std::vector<std::string> unnamed;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(assets_dir() / "generated" / id, error)) {
      if (named.find(entry.path().filename().string()) == std::string::npos) {
        unnamed.push_back(entry.path().filename().string());
      }
    }
    return unnamed;
  };

  const auto started = std::chrono::steady_clock::now();
  generate(id, "remaining");
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(column(id, "status"), "READY_FOR_REVIEW");

  ::setenv("LUMORA_RESOURCE_DIR", resources_.c_str(), 1);
  lumora::testing::RandomKillDelays delays(span);
  for (int round = 0; round < kRounds; ++round) {
    const auto draw = delays.next(round);
    SCOPED_TRACE(draw.trace);
    ASSERT_NO_FATAL_FAILURE(put_back());
    const auto ended = lumora::testing::kill_invoke_after(home_.path(), "generate_listing_images",
                                                          stage_input(id, "remaining"), overrides_, draw.delay);
    ASSERT_TRUE(ended.started);
    ASSERT_TRUE(ended.killed || ended.exit_code == 0) << ended.exit_code;
    const auto reopened = run_command("bootstrap_operations", "{}");
    ASSERT_EQ(reopened.exit_code, 0) << reopened.err;

    if (column(id, "status") == "READY_FOR_REVIEW") {
      EXPECT_EQ(unnamed_pictures(), std::vector<std::string>{});
      continue;  // the run ended before the kill
    }
    EXPECT_EQ(whole_row(id), confirmed);
    generate(id, "remaining");
    EXPECT_EQ(column(id, "status"), "READY_FOR_REVIEW") << column(id, "review_reasons_json");
    EXPECT_EQ(text_of(item_at(plan_of(id), 0), "outputPath"), sample_path) << "the confirmed sample is kept";
    EXPECT_EQ(unnamed_pictures(), std::vector<std::string>{});
  }
}

// The sample on a disk that fills at one point or another of the run (the
// program's file size limited, its signal ignored, the write-ahead log
// emptied first). The draft is written once, with its audit record, so a
// refusal leaves the row as it was, byte for byte; wherever the disk filled,
// every picture in the draft's folder is whole and named by the row.
TEST_F(GenerateListingImagesTest, ASampleOnAFullDiskLeavesNoPartOfAPicture) {
  const std::string id = make_planned_draft();
  exec("CREATE TABLE planned_draft AS SELECT * FROM listing_drafts WHERE id = 'draft-1'");
  for (int blocks : {2, 64, 1024, 2072, 2080, 2088, 4096}) {
    SCOPED_TRACE(fmt::format("a file size limit of {} blocks", blocks));
    exec("DELETE FROM listing_drafts WHERE id = 'draft-1'; INSERT INTO listing_drafts SELECT * FROM planned_draft");
    fs::remove_all(assets_dir() / "generated" / id);
    const std::string before = whole_row(id);
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const auto result = lumora::testing::run_process(
        {"/bin/sh", "-c", fmt::format("trap '' XFSZ; ulimit -f {}; exec \"$0\" \"$@\"", blocks),
         LUMORA_INVOKE_PATH, "--home", home_.path().string(), "generate_listing_images", stage_input(id, "sample")},
        {"LUMORA_SERVICE_OVERRIDES=" + overrides_.string(), "LUMORA_RESOURCE_DIR=" + resources_.string()});
    ASSERT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.exit_code << result.err;
    if (result.exit_code == 1) {
      EXPECT_EQ(whole_row(id), before) << result.err;
    }
    const std::string named = column(id, "image_plan_json") + column(id, "raw_input_json");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(assets_dir() / "generated" / id, error)) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(named.find(name), std::string::npos) << name << " is named by no row";
      EXPECT_TRUE(imaging::decode_rgba_file(entry.path())) << name << " is not a whole picture";
    }
  }
}

// A home whose set was made, then moved to another folder (the old one
// gone): every picture is still found, by the stored relative paths and by
// an older row's absolute path below "listing-assets", for the set export,
// the single export, the window's picture addresses and the creative
// summary of each item.
TEST_F(GenerateListingImagesTest, AHomeMovedAfterItsSetIsMadeShowsAndExportsEveryImage) {
  const std::string id = make_confirmed_draft();
  generate(id, "remaining");
  ASSERT_EQ(column(id, "status"), "READY_FOR_REVIEW") << column(id, "review_reasons_json");
  const std::string kept = text_of(item_at(plan_of(id), 1), "outputPath");
  // A row written before paths were stored relative names the home's old place.
  const std::string old_absolute = (assets_dir() / kept).string();
  exec(fmt::format("UPDATE listing_drafts SET image_plan_json = json_set(image_plan_json, '$[1].outputPath', '{}') "
                   "WHERE id = '{}'",
                   old_absolute, id));

  lumora::testing::TempDir elsewhere;
  const fs::path moved = elsewhere.path() / "moved-home";
  fs::copy(home_.path(), moved, fs::copy_options::recursive);
  fs::rename(assets_dir(), home_.path() / "assets-gone");
  const fs::path moved_assets = fs::path(moved) / fs::relative(assets_dir(), home_.path());
  ASSERT_TRUE(fs::is_directory(moved_assets)) << moved_assets;
  auto on_moved = [&](std::string_view command, const json::Value& arguments) {
    return lumora::testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", moved.string(), std::string(command), json::to_text(arguments)},
        invoke_environment_);
  };

  const fs::path exports = elsewhere.path() / "exports";
  fs::create_directories(exports);
  const auto set = on_moved("export_listing_image_set", json::Value::object({{"draftId", id},
                                                                              {"destinationDirectory", exports.string()}}));
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(*json::parse(set.out)->find("exported_count"), json::Value(8u)) << set.out;
  EXPECT_EQ(lumora::testing::read_bytes(exports / "主图-02.png"), lumora::testing::read_bytes(moved_assets / kept));

  const fs::path single = exports / "single.png";
  const auto one = on_moved("export_listing_image", json::Value::object({{"sourcePath", old_absolute},
                                                                          {"destinationPath", single.string()}}));
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(lumora::testing::read_bytes(single), lumora::testing::read_bytes(moved_assets / kept));

  const auto shown = shell::serve_asset(moved_assets, "/" + old_absolute);
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body, lumora::testing::read_bytes(moved_assets / kept));

  db::DbConnection moved_db = lumora::testing::open_file(fs::path(moved) / fs::relative(paths_.database_path, home_.path()));
  const json::Value plan = *json::parse(lumora::testing::dump_joined_rows(
      moved_db, "SELECT image_plan_json FROM listing_drafts WHERE id = ?1", {db::SqlValue(id)}));
  std::uint32_t number = 0;
  for (const json::Value& item : plan.as_array()) {
    const ListingPlanItemOutcome outcome = read_plan_item_outcome(item, ++number, moved_assets);
    EXPECT_TRUE(outcome.real_file) << outcome.output_path;
  }
}

// A service that answers no usable picture at HTTP 200 (a real 8 x 8
// thumbnail; a picture cut short, its Content-Length that of the bytes sent)
// draws no sample: the sample is failed in words, never passed, nothing
// partly grey is filed, and the seller's next sample run, once the service
// answers real pictures, makes it.
TEST_F(GenerateListingImagesTest, AnUnusablePictureFromTheServiceFailsTheSampleInWords) {
  const std::string thumbnail = *imaging::encode_png(lumora::testing::detailed_picture(8, 8, 1));
  const std::string whole = *imaging::encode_png(lumora::testing::detailed_picture(1024, 1024, 1));
  struct Case {
    const char* draft;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"draft-thumbnail", thumbnail,
       "模型返回内容不是可用图片: 图片只有 8×8，要放大四倍以上才够 800×800，放大后会模糊失真"},
      {"draft-cut", whole.substr(0, whole.size() * 2 / 3), "模型返回内容不是可用图片: 图片已损坏或格式不受支持，无法读取"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draft);
    const std::string id = make_planned_draft({.id = c.draft});
    const std::size_t reviews_before = review_requests();
    answer_image_bytes(c.bytes);
    generate(id, "sample");
    EXPECT_EQ(column(id, "status"), "SAMPLE_BLOCKED");
    EXPECT_EQ(column(id, "review_reasons_json"), R"(["图片阶段：有 1 张生成失败"])");
    const json::Value failed = item_at(plan_of(id), 0);
    EXPECT_EQ(text_of(failed, "status"), "FAILED");
    EXPECT_EQ(text_of(failed, "error"), c.error);
    EXPECT_EQ(text_of(failed, "outputPath"), "<none>");
    EXPECT_EQ(review_requests(), reviews_before) << "no review of a picture that was never made";

    answer_images(1024, 1024);
    generate(id, "sample");
    EXPECT_EQ(column(id, "status"), "SAMPLE_READY") << column(id, "review_reasons_json");
    EXPECT_EQ(text_of(item_at(plan_of(id), 0), "qualityGate"), "PASSED");
  }
}

// One image the service fails blocks the set; the next remaining run draws
// only that image again and the set goes on to review and approval.
TEST_F(GenerateListingImagesTest, AnImageTheServiceFailedIsDrawnAgainByTheNextRemainingRun) {
  const std::string id = make_confirmed_draft();
  queue_image_answer(FakeAnswer::error(500, "image service down"));
  generate(id, "remaining");
  ASSERT_EQ(column(id, "status"), "QUALITY_BLOCKED") << column(id, "review_reasons_json");
  EXPECT_EQ(column(id, "review_reasons_json"), R"(["图片阶段：有 1 张生成失败"])");
  const std::size_t before = image_requests();

  generate(id, "remaining");
  EXPECT_EQ(image_requests(), before + 1) << "only the failed image is drawn again";
  EXPECT_EQ(column(id, "status"), "READY_FOR_REVIEW") << column(id, "review_reasons_json");
  EXPECT_EQ(column(id, "review_reasons_json"), "[]");
  call("review_listing_draft",
       json::to_text(json::Value::object({{"input", json::Value::object({{"id", id}, {"decision", "approve"}})}})));
  EXPECT_EQ(column(id, "status"), "APPROVED");
}

}  // namespace
}  // namespace lumora::listing_images
