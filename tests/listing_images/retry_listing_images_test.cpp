// The batch retry of an older listing draft (made before the sample-first
// workflow) through lumora-invoke: which items go back to the image model,
// the reasons it replaces and keeps, the draft's status, the generation
// mode and the audit event.
#include "listing_images/retry_listing_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "support/file_probe.h"
#include "support/listing_images_fixture.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;
using testing::FakeAnswer;
using testing::ListingImagesHome;

// The base fixture supplies the home, the fake image service and the readers of draft rows. The
// two helpers here keep the tests to seeding a draft, retrying it and reading back its columns and
// plan.
class RetryListingImagesTest : public ListingImagesHome {
 protected:
  json::Value retry(std::string_view draft_id) {
    return call("retry_listing_images", json::to_text(json::Value::object({{"draftId", draft_id}})));
  }
  static std::string status_of(const json::Value& plan, std::size_t position) {
    return std::string(plan.as_array().at(position).find("status")->string_if().value_or("<none>"));
  }
};

TEST_F(RetryListingImagesTest, FailedWaitingAndModelItemsAreDrawnAgain) {
  configure_media();
  // Positions 0 to 2 hold the statuses a retry draws again, and positions 3 to 5 hold ones it must
  // leave alone. The first item carries an error and a retry count, so the test can see the error
  // cleared and the count kept.
  const std::string plan = "[" + plan_item("main", 1, "FAILED", R"("error":"上次失败","retryCount":5)") + "," +
                           plan_item("main", 2, "MODEL_REQUIRED") + "," + plan_item("main", 3, "READY_TO_GENERATE") +
                           "," + plan_item("main", 4, "GENERATED", R"("outputPath":"kept.png")") + "," +
                           plan_item("detail", 1, "HUMAN_FACTS_REQUIRED") + "," +
                           plan_item("detail", 2, "GENERATING") + "]";
  // In the first draft each reason comes from image work, so a successful retry drops them and the
  // draft returns to DRAFT with no review. In the second only the time-out reason goes; the
  // request to check the specification stays and holds the draft in NEEDS_REVIEW.
  const struct {
    std::string id;
    std::string mode;
    std::string reasons;
    std::string expected_status;  // status|review_required|reasons
  } cases[] = {
      {"only-failure-reasons", "LOCAL_RULES",
       R"(["有 2 张图片生成失败，已保留具体错误，可修正模型配置后再次重试","生图模型未配置","本次重试图片有 1 项电商素材质检提醒，请在发布前人工确认"])",
       "DRAFT|0|[]"},
      {"another-reason", "TEXT_MODEL", R"(["请人工核对规格","视觉/生图 API 超时"])",
       "NEEDS_REVIEW|1|[\"请人工核对规格\"]"},
  };
  // The fake service's counter runs on across both drafts, so the expected total does too: 3 after
  // the first retry, 6 after the second.
  std::size_t requests = 0;
  for (const auto& c : cases) {
    seed_draft(c.id, "NEEDS_REVIEW", R"({"source_images":[],"image_model":" fake-image-2 "})", plan, c.reasons,
               c.mode);
    const json::Value answer = retry(c.id);
    ASSERT_NE(answer.find("listing_drafts"), nullptr);
    requests += 3;
    EXPECT_EQ(image_requests(), requests) << c.id;
    EXPECT_EQ(column(c.id, "status") + "|" + column(c.id, "review_required") + "|" +
                  column(c.id, "review_reasons_json"),
              c.expected_status);
    // The number after IMAGE_RETRY counts the pictures made, not those asked for; the test of
    // failing images below ends with 0 although two were requested.
    EXPECT_EQ(column(c.id, "generation_mode"), c.mode + "+IMAGE_RETRY:3");
    const json::Value retried = plan_of(c.id);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(status_of(retried, i), "GENERATED") << c.id << " item " << i;
      // The error key stays in the item with a JSON null as its value; were the key removed, this
      // line would dereference a null pointer.
      EXPECT_EQ(*retried.as_array()[i].find("error"), json::Value(nullptr));
    }
    EXPECT_EQ(*retried.as_array()[0].find("retryCount"), json::Value(5)) << "the retry leaves the count";
    EXPECT_EQ(*retried.as_array()[3].find("outputPath"), json::Value("kept.png"));
    EXPECT_EQ(status_of(retried, 4), "HUMAN_FACTS_REQUIRED");
    EXPECT_EQ(status_of(retried, 5), "GENERATING");
    EXPECT_EQ(retried.as_array()[0].find("previousVersions"), nullptr) << "no version is kept";
    // The stored input keeps the model name with its spaces. The trimming shows just in the
    // request and in the audit event.
    EXPECT_EQ(column(c.id, "raw_input_json"), R"({"source_images":[],"image_model":" fake-image-2 "})");
  }
  // One line is expected per retry, in the order they ran, each opening with the draft's id. The
  // three requested pictures split into generated and failed ones.
  EXPECT_EQ(audit("listing_images.retried"),
            "only-failure-reasons|{\"failed\":0,\"generated\":3,\"imageModel\":\"fake-image-2\",\"platformCall\":false,"
            "\"qualityWarnings\":0,\"requested\":3}\n"
            "another-reason|{\"failed\":0,\"generated\":3,\"imageModel\":\"fake-image-2\",\"platformCall\":false,"
            "\"qualityWarnings\":0,\"requested\":3}\n");
  // This is the sixth request, the third picture of the second draft.
  const auto edit = media_.last_request();
  ASSERT_TRUE(edit.path.ends_with("/images/edits")) << edit.path;
  ASSERT_NE(edit.part("model"), nullptr);
  EXPECT_EQ(edit.part("model")->data, "fake-image-2") << "the draft's own image model, trimmed";
}

TEST_F(RetryListingImagesTest, ImagesThatFailAgainAreCountedAndKeepTheDraftInReview) {
  configure_media();
  // The service answers with bytes that cannot be read as a picture, so the failure arises when
  // the answer is taken in and not from a refused request.
  answer_image_bytes("this is no image");
  // The draft starts with no reasons, so the one found afterwards was written by this retry. Its
  // input names no image model, and the audit event then shows "fake-image".
  seed_draft("d", "NEEDS_REVIEW", "{}",
             "[" + plan_item("main", 1, "FAILED") + "," + plan_item("main", 2, "FAILED") + "]",
             "[]", "LOCAL_RULES");
  retry("d");
  EXPECT_EQ(column("d", "status") + "|" + column("d", "review_required"), "NEEDS_REVIEW|1");
  // The count in the reason is that of this retry: two items drawn, two failed.
  EXPECT_EQ(column("d", "review_reasons_json"), R"(["有 2 张图片生成失败，已保留具体错误，可修正模型配置后再次重试"])");
  EXPECT_EQ(column("d", "generation_mode"), "LOCAL_RULES+IMAGE_RETRY:0");
  const json::Value plan = plan_of("d");
  EXPECT_EQ(status_of(plan, 0), "FAILED");
  const json::Value* error = plan.as_array()[0].find("error");
  ASSERT_TRUE(error != nullptr && error->is_string());
  // Just the opening of the message is fixed here; what follows it may vary.
  EXPECT_TRUE(error->as_string().starts_with("模型返回内容不是可用图片")) << error->as_string();
  EXPECT_EQ(audit("listing_images.retried"),
            "d|{\"failed\":2,\"generated\":0,\"imageModel\":\"fake-image\",\"platformCall\":false,"
            "\"qualityWarnings\":0,\"requested\":2}\n");
}

// The draft's folder keeps only pictures its row names: a retry whose write
// is refused (the disk full, the draft changed or removed meanwhile) takes
// away the pictures it drew, and a retry takes away what one killed before
// its write left; then a retry that lands leaves only its own.
TEST_F(RetryListingImagesTest, TheDraftsFolderKeepsOnlyPicturesItsRowNames) {
  configure_media();
  seed_draft("d", "NEEDS_REVIEW", "{}", "[" + plan_item("main", 1, "FAILED") + "]", "[]", "LOCAL_RULES");
  const fs::path folder = assets_dir() / "generated" / "d";
  fs::create_directories(folder);
  // This file stands for a leftover: it lies in the draft's folder, but the seeded row does not
  // mention it.
  lumora::testing::write_bytes(folder / "main-01-drawn-by-a-killed-retry.png", "picture");
  // Lists the files whose names appear nowhere in the text of the draft's row. It reads the row
  // and the folder anew on each call, so the same check serves after the refused retry and after
  // the one that lands.
  const auto unnamed = [&] {
    const std::string named = whole_row("d");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (named.find(entry.path().filename().string()) == std::string::npos) {
        files.push_back(entry.path().filename().string());
      }
    }
    return files;
  };

  const std::string before = whole_row("d");
  // SQLite runs this trigger before an update of the table and aborts the statement with the given
  // message. The retry can thus read the draft and draw its picture, and fails just when it writes
  // the result.
  exec("CREATE TRIGGER full_disk BEFORE UPDATE ON listing_drafts "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  EXPECT_EQ(call_error("retry_listing_images", R"({"draftId":"d"})"), "database or disk is full");
  // The one request proves that a picture was asked for before the write failed, so the empty list
  // below covers the new picture as well as the planted leftover.
  EXPECT_EQ(image_requests(), 1u);
  EXPECT_EQ(whole_row("d"), before);
  EXPECT_EQ(unnamed(), std::vector<std::string>{});
  // The trigger has to go before the second retry, whose write is meant to succeed.
  exec("DROP TRIGGER full_disk");

  retry("d");
  EXPECT_EQ(status_of(plan_of("d"), 0), "GENERATED");
  EXPECT_EQ(unnamed(), std::vector<std::string>{});
  // Without this check an empty folder would also pass: no file unnamed, but the generated picture
  // lost too.
  EXPECT_FALSE(fs::is_empty(folder));
}

}  // namespace
}  // namespace lumora::listing_images
