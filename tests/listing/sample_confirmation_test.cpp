// The sample confirmation through lumora-invoke on seeded drafts: the
// operator and autopilot cases, every refusal with nothing written, the plan
// left byte for byte, the draft's guard; and the body run without the
// command layer, as product creative runs it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/application.h"
#include "common/json/json.h"
#include "listing/draft_guard.h"
#include "listing/sample_confirmation.h"
#include "stores/invoked_home.h"
#include "support/bad_photos.h"
#include "support/file_probe.h"

namespace lumora::listing {
namespace {

// The detail entry comes first and shares index 1 with the main picture, so a lookup by position
// or by index alone would land on an entry still waiting. The main entry's outputPath names the
// x.png that SetUp writes.
constexpr std::string_view kPassedPlan =
    R"([{"kind":"detail","index":1,"status":"WAITING_FOR_SAMPLE"},)"
    R"({"kind":"main","index":1,"status":"GENERATED","qualityGate":"PASSED","outputPath":"x.png",)"
    R"("outputRef":"asset://listing-assets/x.png"}])";

// Gives each test a home with one store and three picture files, plus helpers to seed a draft,
// build the command's input and read back the workflow. Tests seed their own drafts, because the
// state a draft starts in is what they vary.
class SampleConfirmation : public stores::InvokedHome {
 protected:
  void SetUp() override {
    stores::InvokedHome::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the statements below would run on a home that was not set up.
    if (HasFatalFailure()) return;
    // The operator and autopilot test expects three audit rows with identical detail, so the
    // repeat window is set to zero before anything is confirmed.
    exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
    exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't')");
    // The sample's picture, and pictures as a crash or a copy of the home leave them.
    std::filesystem::create_directories(paths_.listing_assets_dir());
    // One valid PNG serves twice: whole as x.png, and cut to its first half as cut.png. The cut
    // file exists and isn't empty, so a check of presence or size alone would accept it.
    const std::string whole = testing::whole_photo("png");
    testing::write_bytes(paths_.listing_assets_dir() / "x.png", whole);
    testing::write_bytes(paths_.listing_assets_dir() / "empty.png", "");
    testing::write_bytes(paths_.listing_assets_dir() / "cut.png", whole.substr(0, whole.size() / 2));
  }

  // With the defaults a draft can be confirmed, so a refusal test changes just the part it is
  // about. The reviewer 'r', the note 'n', review_required 0 and the time 't0' are markers: a
  // confirmation must replace them all, and a refusal must leave them.
  void seed(std::string_view id, std::string_view raw_input, std::string_view plan = kPassedPlan,
            std::string_view status = "SAMPLE_READY") {
    testing::exec_statement(db_,
                            "INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, "
                            "image_plan_json, status, review_required, reviewer, review_note, created_at, updated_at) "
                            "VALUES (?1, 's1', '杯', ?2, ?3, ?4, 0, 'r', 'n', 't0', 't0')",
                            {id, raw_input, plan, status});
  }
  static std::string input(std::string_view id) {
    // The id goes through the JSON writer, so quotes or unusual spaces in it can't break the
    // input. Doubled braces are literal ones in fmt.
    return fmt::format(R"({{"input":{{"draft_id":{}}}}})", json::to_text(json::Value(id)));
  }
  json::Value workflow_of(std::string_view id) {
    const auto raw = json::parse(rows("SELECT raw_input_json FROM listing_drafts WHERE id = ?1", {id}));
    // Gives a null value both when the stored text doesn't parse and when it has no workflow, so a
    // caller that dereferences find() on the result relies on the confirmation having written one.
    const json::Value* workflow = raw ? raw->find("_listing_workflow") : nullptr;
    return workflow ? *workflow : json::Value();
  }
};

TEST_F(SampleConfirmation, OperatorAndAutopilotCases) {
  seed("plain", R"({"product_name":"杯"})");
  seed("auto", R"({"_listing_workflow":{"autopilot":{"enabled":true},"stage":"SAMPLE_READY","x":1,)"
               R"("sample_review":{"status":"OLD","extra":1}}})");
  // Here enabled is the text "true", not a boolean. It must not count as autopilot, so this draft
  // ends as CONFIRMED like the plain one.
  seed("auto-text", R"({"_listing_workflow":{"autopilot":{"enabled":"true"}}})");

  // The id carries an ideographic space in front and an ASCII space behind; both are trimmed
  // before the lookup.
  const json::Value answer = invoke("confirm_listing_sample", input("\u3000plain "));
  ASSERT_TRUE(item_with_id(*answer.find("listing_drafts"), "plain"));
  // The plan is compared inside SQL with the seeded text, so the fifth column is 1 only when it is
  // unchanged. ifnull spells out NULL, so a cleared reviewer can't be mistaken for an empty one.
  EXPECT_EQ(rows("SELECT status, review_required, ifnull(reviewer, 'NULL'), ifnull(review_note, 'NULL'), "
                 "image_plan_json = ?1, updated_at != 't0' FROM listing_drafts WHERE id = 'plain'",
                 {kPassedPlan}),
            "SAMPLE_CONFIRMED|1|NULL|NULL|1|1\n");
  const json::Value plain = workflow_of("plain");
  // This draft had no workflow, so the new one holds just stage, next_action and sample_review.
  EXPECT_EQ(plain.size(), 3u) << json::to_text(plain);
  EXPECT_EQ(*plain.find("stage"), json::Value("SAMPLE_CONFIRMED"));
  EXPECT_EQ(*plain.find("next_action"), json::Value("已确认首图样片；可以生成剩余整套图片"));
  const json::Value& review = *plain.find("sample_review");
  EXPECT_EQ(*review.find("status"), json::Value("CONFIRMED"));
  EXPECT_EQ(*review.find("confirmation"), json::Value("OPERATOR_CONFIRMED"));
  // The review and the row must carry the same time. rows() ends its text with a line feed, and
  // taking 24 characters leaves that off.
  EXPECT_EQ(*review.find("confirmedAt"),
            json::Value(rows("SELECT updated_at FROM listing_drafts WHERE id = 'plain'").substr(0, 24)));

  invoke("confirm_listing_sample", input("auto"));
  const json::Value automatic = workflow_of("auto");
  EXPECT_EQ(*automatic.find("sample_review")->find("status"), json::Value("AUTO_QUALITY_ACCEPTED"));
  EXPECT_EQ(*automatic.find("sample_review")->find("confirmation"), json::Value("AUTOPILOT_AFTER_HARD_QUALITY_GATE"));
  // The review is replaced as a whole, so the seeded "extra" is gone and three members remain. The
  // workflow around it is merged instead: its unknown member x survives, as checked below.
  EXPECT_EQ(automatic.find("sample_review")->size(), 3u);
  EXPECT_EQ(*automatic.find("next_action"), json::Value("首图样片已通过硬质检，自动继续生成剩余整套图片"));
  EXPECT_EQ(*automatic.find("x"), json::Value(1));

  invoke("confirm_listing_sample", input("auto-text"));
  EXPECT_EQ(*workflow_of("auto-text").find("sample_review")->find("status"), json::Value("CONFIRMED"));

  // The same detail in both cases.
  EXPECT_EQ(rows("SELECT DISTINCT detail_json FROM audit_events WHERE action = 'listing_sample.confirmed'"),
            "{\"confirmation\":\"OPERATOR_CONFIRMED\",\"platformCall\":false,\"status\":\"SAMPLE_CONFIRMED\"}\n");
  // DISTINCT above would hide a missing event, so the count proves that each of the three
  // confirmations wrote its own.
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'listing_sample.confirmed'"), "3\n");
}

TEST_F(SampleConfirmation, RefusalsWriteNothing) {
  seed("confirmed", "{}", kPassedPlan, "SAMPLE_CONFIRMED");
  // The index must be the JSON integer 1. Neither 1.0 nor "1" matches, so these drafts are refused
  // for having no sample at all, not for a sample that failed.
  seed("float-index", "{}", R"([{"kind":"main","index":1.0,"status":"GENERATED","qualityGate":"PASSED"}])");
  seed("text-index", "{}", R"([{"kind":"main","index":"1","status":"GENERATED","qualityGate":"PASSED"}])");
  seed("object-plan", "{}", R"({"kind":"main","index":1})");
  seed("gate-failed", "{}", R"([{"kind":"main","index":1,"status":"GENERATED","qualityGate":"FAILED"}])");
  seed("no-gate", "{}", R"([{"kind":"main","index":1,"status":"GENERATED"}])");
  seed("not-generated", "{}", R"([{"kind":"main","index":1,"status":"FAILED","qualityGate":"PASSED"}])");
  seed("bad-raw", "{x");
  seed("bad-plan", "{}", "[");
  // A workflow that is present but null is refused, while a missing one is fine: the draft "twice"
  // below has raw input {} and is confirmed.
  seed("null-workflow", R"({"_listing_workflow":null})");
  seed("array-raw", "[]");
  // A sample whose picture went from the disk would be confirmed unseen.
  const auto sample_at = [](std::string_view members) {
    return fmt::format(R"([{{"kind":"main","index":1,"status":"GENERATED","qualityGate":"PASSED",{}}}])", members);
  };
  seed("picture-gone", "{}", sample_at(R"("outputPath":"gone.png")"));
  // The reference alone names no picture the set export would take.
  seed("reference-only", "{}", sample_at(R"("outputRef":"asset://listing-assets/x.png")"));
  // The reference points to the intact x.png, yet the draft is refused, because the file named by
  // outputPath decides.
  seed("picture-empty", "{}", sample_at(R"("outputPath":"empty.png","outputRef":"asset://listing-assets/x.png")"));
  seed("picture-cut", "{}", sample_at(R"("outputPath":"cut.png")"));
  seed("no-picture", "{}", sample_at(R"("prompt":"p")"));
  constexpr std::string_view kPictureGone = "「主图-01」的图片文件已不在本机或已损坏，未确认；请重新生成或单独调整这张图片后再确认";
  const struct {
    std::string_view id;
    std::string_view error;  // a prefix for the JSON reader's texts
  } cases[] = {
      {" \u3000", "商品草稿 ID不能为空"},
      {"nope", "商品草稿不存在"},
      {"confirmed", "当前状态为 SAMPLE_CONFIRMED，只有通过硬质检的首图样片才能确认"},
      {"float-index", "首图样片不存在"},
      {"text-index", "首图样片不存在"},
      {"object-plan", "首图样片不存在"},
      {"gate-failed", kSampleNotPassed},
      {"no-gate", kSampleNotPassed},
      {"not-generated", kSampleNotPassed},
      {"bad-raw", "商品草稿资料无法读取: "},
      {"bad-plan", "商品草稿视觉策划无法读取: "},
      {"null-workflow", "商品草稿工作流状态格式错误"},
      {"array-raw", "商品草稿原始资料格式错误"},
      {"picture-gone", kPictureGone},
      {"reference-only", kPictureGone},
      {"picture-empty", kPictureGone},
      {"picture-cut", kPictureGone},
      {"no-picture", kPictureGone},
  };
  // Taken after the last refusal draft is seeded and before the first call. It covers all columns,
  // so even a changed updated_at would show.
  const std::string before = rows("SELECT * FROM listing_drafts ORDER BY id");
  for (const auto& c : cases) {
    // (the image library's own warning may stand before a picture's refusal)
    const std::string error = invoke_error("confirm_listing_sample", input(c.id));
    if (c.error == kPictureGone) {
      EXPECT_EQ(testing::last_line(error), c.error) << c.id << ": " << error;
    } else {
      EXPECT_TRUE(error.starts_with(c.error)) << c.id << ": " << error;
    }
  }
  EXPECT_EQ(rows("SELECT * FROM listing_drafts ORDER BY id"), before);
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE entity_type = 'listing_draft'"), "0\n");

  // A second confirmation finds the first one's status.
  seed("twice", "{}");
  // Seeded only after the snapshot was compared, since this first call does write. The draft is
  // then refused for its status, though its plan and picture still pass.
  invoke("confirm_listing_sample", input("twice"));
  EXPECT_EQ(invoke_error("confirm_listing_sample", input("twice")),
            "当前状态为 SAMPLE_CONFIRMED，只有通过硬质检的首图样片才能确认");

  seed("held", "{}");
  // The guard stays held until the test ends. The draft could otherwise be confirmed, so the
  // refusal can come only from the guard, and the status must still be SAMPLE_READY.
  auto held = DraftGuard::take(paths_.local_data_dir, "held");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(invoke_error("confirm_listing_sample", input("held")), "商品草稿 held 正在处理中，请稍后再试");
  EXPECT_EQ(rows("SELECT status FROM listing_drafts WHERE id = 'held'"), "SAMPLE_READY\n");
}

TEST_F(SampleConfirmation, RunsWithoutTheCommandLayer) {
  seed("bound", "{}");
  auto opened = app::open_application(paths_);
  ASSERT_TRUE(opened) << opened.error();
  // Called directly, the body still trims the id, and below it still refuses a second run with the
  // same text. Both therefore belong to the body and don't depend on the command layer.
  auto answer = confirm_listing_sample_in_home(*opened->state, ConfirmListingSampleInput{" bound "});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(rows("SELECT status FROM listing_drafts WHERE id = 'bound'"), "SAMPLE_CONFIRMED\n");
  auto again = confirm_listing_sample_in_home(*opened->state, ConfirmListingSampleInput{"bound"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "当前状态为 SAMPLE_CONFIRMED，只有通过硬质检的首图样片才能确认");
}

}  // namespace
}  // namespace lumora::listing
