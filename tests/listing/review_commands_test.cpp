// The review and version-restore commands through lumora-invoke on a
// temporary home with drafts seeded by SQL: every verdict and refusal, the
// argument errors, a restore swapped back by a second one, a draft held by
// another process, and an approval racing a status change (in this
// process, to see it wait).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "app/application.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/text.h"
#include "listing/draft_guard.h"
#include "listing/review_commands.h"
#include "stores/invoked_home.h"
#include "support/bad_photos.h"
#include "support/busy_wait_probe.h"
#include "support/file_probe.h"

namespace lumora::listing {
namespace {

// A plan of two items; main 1 has two archived versions.
constexpr std::string_view kPlan = R"([
  {"kind":"main","index":1,"status":"QUALITY_FAILED","error":"bad","outputRef":"asset://listing-assets/generated/c.png",
   "prompt":"current","qualityGate":"FAILED","generationRoute":"SOURCE_COMPOSITE","lastAdjustment":"亮一点",
   "previousVersions":[
     {"outputRef":"asset://listing-assets/generated/a.png","prompt":"first","qualityGate":"PASSED","instruction":"阶段重做前自动保存","archivedAt":"2026-01-01T00:00:00.000Z"},
     {"outputRef":"asset://listing-assets/generated/b.png","prompt":"second","qualityGate":"PASSED","qualityScore":91,"instruction":"更亮","archivedAt":"2026-01-02T00:00:00.000Z"}]},
  {"kind":"detail","index":1,"status":"GENERATED","previousVersions":[]}
])";

// Seeds one draft for each kind of raw input the commands must cope with and runs them as a child
// process. A review writes the verdict into the row; a restore swaps an image of the plan with its
// newest archived version and derives the status again. Both look at the picture files on disk, so
// the plans and the files under generated have to agree. Tests compare rows and audit events
// before and after a call, because a refusal must leave both untouched. The last test calls the
// review directly, to control when it waits.
class ListingReviewCommands : public stores::InvokedHome {
 protected:
  void SetUp() override {
    stores::InvokedHome::SetUp();
    if (HasFatalFailure()) return;
    exec(R"(INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't');)");
    // The four differ in raw input: no workflow, a workflow with a stage, a workflow that is null,
    // and text that is no JSON.
    seed("plain", "{}", "DRAFT");
    seed("workflow", R"({"_listing_workflow":{"stage":"SAMPLE_CONFIRMED"}})", "SAMPLE_READY");
    seed("ready", R"({"_listing_workflow":null})", "READY_FOR_REVIEW");
    seed("broken", "not json", "QUALITY_FAILED");
    // The draft starts out approved with reviewer and note, so that a restore can be seen to take
    // all three back.
    testing::exec_statement(db_, "UPDATE listing_drafts SET image_plan_json = ?1, status = 'APPROVED', reviewer = 'r', "
                                 "review_note = 'n' WHERE id = 'plain'", {std::string(kPlan)});
    // The pictures the plans name, current and archived.
    std::filesystem::create_directories(paths_.listing_assets_dir() / "generated");
    for (const char* name : {"a.png", "b.png", "c.png", "now.png", "old.png"}) {
      // Whole pictures and not placeholder bytes, since restore and approval refuse a file that is
      // no complete picture.
      testing::write_bytes(paths_.listing_assets_dir() / "generated" / name, testing::whole_photo("png"));
    }
  }

  // Plan and reasons stay at the defaults of the table; tests that need them set them with an
  // UPDATE.
  void seed(std::string_view id, std::string_view raw_input, std::string_view status) {
    testing::exec_statement(db_,
                            "INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, status, "
                            "created_at, updated_at) VALUES (?1, 's1', '杯', ?2, ?3, 't', 't')",
                            {id, raw_input, status});
  }

  // The input is a JSON object pasted in as it stands.
  std::string review_error(std::string_view input) {
    return invoke_error("review_listing_draft", fmt::format(R"({{"input":{}}})", input));
  }

  // A missing value reads NULL and an empty one reads as nothing, so the two can be told apart:
  // DRAFT|0|NULL|NULL against APPROVED|0|operator| with an empty note.
  std::string draft_row(std::string_view id) {
    return rows("SELECT status, review_required, ifnull(reviewer, 'NULL'), ifnull(review_note, 'NULL') FROM "
                "listing_drafts WHERE id = ?1",
                {id});
  }

  std::string audit(std::string_view action) {
    return rows("SELECT entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid", {action});
  }

  // The draft as the snapshot answer shows it.
  static const json::Value* answered_draft(const json::Value& snapshot, std::string_view id) {
    // The pointer leads into the snapshot passed in, so the caller must keep that in a variable
    // while using it.
    const json::Value* drafts = snapshot.find("listing_drafts");
    return drafts ? item_with_id(*drafts, id) : nullptr;
  }
};

TEST_F(ListingReviewCommands, ReviewVerdictsAndRefusals) {
  // The cases run in order on the same rows. Workflow is rejected, then sent back twice, and the
  // fourth case is refused because of the status the third left. Words are matched without blanks
  // and letter case. A blank reviewer becomes operator, but " 李四 " is stored with its blanks. The
  // status check stops workflow, while broken is approved from QUALITY_FAILED with raw input that
  // does not parse.
  const struct {
    std::string input;
    std::string outcome;  // the row after, or the error
  } cases[] = {
      {R"({"id":"workflow","decision":" REJECTED ","reviewer":"  ","note":"看图"})", "REJECTED|1|operator|看图\n"},
      {R"({"id":"workflow","decision":"Request_Changes"})", "NEEDS_REVIEW|1|operator|\n"},
      {R"({"id":"workflow","decision":"human","reviewer":" 李四 "})", "NEEDS_REVIEW|1| 李四 |\n"},
      {R"({"id":"workflow","decision":"approve"})", "当前状态为 NEEDS_REVIEW，只有整套图片通过硬质检后才能批准"},
      {R"({"id":"ready","decision":"APPROVED","note":""})", "APPROVED|0|operator|\n"},
      {R"({"id":"broken","decision":"approve"})", "APPROVED|0|operator|\n"},
      {R"({"id":"plain","decision":"accept"})", "审核决定必须是 approve、reject 或 request_changes"},
      {R"({"id":"plain","decision":""})", "审核决定必须是 approve、reject 或 request_changes"},
      {R"({"id":"plain ","decision":"approve"})", "商品内容草稿 plain  不存在"},
      {R"({"id":"nope","decision":"reject"})", "商品内容草稿 nope 不存在"},
  };
  for (const auto& c : cases) {
    // Copied into a string of its own, because the parsed value it comes from is gone after this
    // statement.
    const std::string id(*json::parse(c.input)->find("id")->string_if());
    // Trimmed so that "plain " is compared with the row of plain: the id is not trimmed by the
    // command, and that neighbour must not be touched.
    const std::string before = draft_row(std::string(trim(id)));
    const std::string events_before = audit("listing_draft.reviewed");
    // Uses run, which accepts either exit code; the outcome is then read as a row or as an error
    // text.
    auto result = run("review_listing_draft", fmt::format(R"({{"input":{}}})", c.input));
    if (result.exit_code == 0) {
      EXPECT_EQ(draft_row(id), c.outcome) << c.input;
      auto answer = json::parse(result.out);
      ASSERT_TRUE(answer) << result.out;
      const json::Value* shown = answered_draft(*answer, id);
      ASSERT_TRUE(shown) << result.out;
      // The status is the part before the first bar: REJECTED|1|operator|看图 gives REJECTED. The
      // answer has to agree with the stored row.
      EXPECT_EQ(*shown->find("status"), json::Value(c.outcome.substr(0, c.outcome.find('|'))));
    } else {
      if (result.err.ends_with('\n')) result.err.pop_back();
      EXPECT_EQ(result.err, c.outcome) << c.input;
      EXPECT_EQ(draft_row(std::string(trim(id))), before) << "a refusal changes nothing: " << c.input;
      // Compared with the events before this case, since earlier cases have already written some.
      EXPECT_EQ(audit("listing_draft.reviewed"), events_before) << c.input;
    }
  }
  // The detail names the new status, not the word sent; one event per verdict.
  EXPECT_EQ(audit("listing_draft.reviewed"),
            "workflow|{\"decision\":\"REJECTED\",\"note\":\"看图\",\"platformCall\":false,\"reviewer\":\"operator\"}\n"
            "workflow|{\"decision\":\"NEEDS_REVIEW\",\"note\":\"\",\"platformCall\":false,\"reviewer\":\"operator\"}\n"
            "workflow|{\"decision\":\"NEEDS_REVIEW\",\"note\":\"\",\"platformCall\":false,\"reviewer\":\" 李四 \"}\n"
            "ready|{\"decision\":\"APPROVED\",\"note\":\"\",\"platformCall\":false,\"reviewer\":\"operator\"}\n"
            "broken|{\"decision\":\"APPROVED\",\"note\":\"\",\"platformCall\":false,\"reviewer\":\"operator\"}\n");
}

// A restore archives what it replaces, so a second one brings back the first picture. The swap is
// complete for the picture but not for every member, as the checks below show.
TEST_F(ListingReviewCommands, RestoreTwiceSwapsBack) {
  const std::string plan_before = rows("SELECT image_plan_json FROM listing_drafts WHERE id = 'plain'");
  // Blanks around id and kind are dropped and the kind may be in capitals.
  const json::Value first = invoke("restore_listing_image_version",
                                   R"({"input":{"draft_id":" plain ","kind":" Main ","index":1}})");
  const json::Value* shown = answered_draft(first, "plain");
  ASSERT_TRUE(shown);
  const json::Value& item = shown->find("image_plan")->as_array()[0];
  // The newest version is the last of the list: b.png, not a.png.
  EXPECT_EQ(*item.find("outputRef"), json::Value("asset://listing-assets/generated/b.png"));
  // Comes with the version; the current image had no score.
  EXPECT_EQ(*item.find("qualityScore"), json::Value(91));
  // The item was QUALITY_FAILED with an error. After the restore it counts as generated and the
  // error is null.
  EXPECT_EQ(*item.find("status"), json::Value("GENERATED"));
  EXPECT_TRUE(item.find("error")->is_null());
  // The archived version has no route and no adjustment text, so these two keep the values of the
  // item.
  EXPECT_EQ(*item.find("generationRoute"), json::Value("SOURCE_COMPOSITE"));
  EXPECT_EQ(*item.find("lastAdjustment"), json::Value("亮一点"));
  const auto& versions = item.find("previousVersions")->as_array();
  // Still two: b.png left the list and c.png was added at its end, behind the untouched first
  // version.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(*versions[0].find("prompt"), json::Value("first"));
  EXPECT_EQ(*versions[1].find("instruction"), json::Value("恢复前的当前版本"));
  EXPECT_EQ(*versions[1].find("outputRef"), json::Value("asset://listing-assets/generated/c.png"));
  // This draft has no workflow, so it returns to DRAFT, and the approval given to the earlier
  // picture is withdrawn with reviewer and note.
  EXPECT_EQ(draft_row("plain"), "DRAFT|0|NULL|NULL\n");

  const json::Value second =
      invoke("restore_listing_image_version", R"({"input":["plain","main",1]})");
  const json::Value& back = answered_draft(second, "plain")->find("image_plan")->as_array()[0];
  // The first restore put c.png at the end of the list, so it is now the newest version and
  // returns.
  EXPECT_EQ(*back.find("outputRef"), json::Value("asset://listing-assets/generated/c.png"));
  EXPECT_EQ(*back.find("prompt"), json::Value("current"));
  // The failed check returns with its picture, yet the status says GENERATED: a restore does not
  // bring back the old QUALITY_FAILED.
  EXPECT_EQ(*back.find("qualityGate"), json::Value("FAILED"));
  EXPECT_TRUE(back.find("qualityScore")->is_null()) << "absent before, null after";
  EXPECT_EQ(*back.find("status"), json::Value("GENERATED"));
  EXPECT_EQ(back.find("previousVersions")->size(), 2u);
  // b.png is archived again, which makes a third restore possible.
  EXPECT_EQ(*back.find("previousVersions")->as_array()[1].find("outputRef"),
            json::Value("asset://listing-assets/generated/b.png"));
  // The stored plan is not the seeded one again: the score is now null and the archived entry is
  // b.png under a restore note.
  EXPECT_NE(rows("SELECT image_plan_json FROM listing_drafts WHERE id = 'plain'"), plan_before);
  // The second, identical event is counted as a repeat by the audit writer.
  EXPECT_EQ(rows("SELECT DISTINCT entity_id, detail_json FROM audit_events WHERE action = ?1",
                 {"listing_image.version_restored"}),
            "plain|{\"index\":1,\"kind\":\"main\",\"platformCall\":false}\n");
}

// A workflow draft takes the status its images give after a restore, as
// after an adjustment: a picture that passed before brings a set that is
// whole again to review and approval; the stage follows and the image
// stage's old reasons go once the set is ready.
TEST_F(ListingReviewCommands, ARestoredImageGivesAWorkflowDraftTheStatusItsSetHas) {
  // Builds one image of a plan. The second gate is that of its archived version; left empty, the
  // image has no version to restore.
  const auto item = [](std::string_view kind, std::string_view gate, std::string_view archived_gate) {
    std::string versions;
    if (!archived_gate.empty()) {
      versions = fmt::format(R"(,"previousVersions":[{{"outputRef":"asset://listing-assets/generated/old.png",)"
                             R"("outputPath":"generated/old.png","qualityGate":"{}"}}])",
                             archived_gate);
    }
    // The status follows the gate: FAILED gives QUALITY_FAILED, anything else GENERATED.
    return fmt::format(R"({{"kind":"{}","index":1,"status":"{}","outputRef":"asset://listing-assets/generated/now.png",)"
                       R"("outputPath":"generated/now.png","qualityGate":"{}"{}}})",
                       kind, gate == "FAILED" ? "QUALITY_FAILED" : "GENERATED", gate, versions);
  };
  // The first reason belongs to the image stage and the second to someone else, so the test can
  // see which one goes.
  const std::string reasons = R"(["图片阶段：单图调整结果未通过硬质检","请人工核对规格"])";
  const std::string kept = R"(["请人工核对规格"])";
  // In the first pair both images exist, so the set decides: passed and passed gives
  // READY_FOR_REVIEW, passed and failed gives QUALITY_BLOCKED. In the second pair the detail waits
  // for the sample, so the main image alone decides between SAMPLE_READY and SAMPLE_BLOCKED. The
  // reason of the image stage goes in the first case alone, because a passed sample is not yet a
  // finished set.
  const struct {
    std::string id;
    std::string status;
    std::string plan;
    std::string restored_kind;
    std::string status_after;  // the workflow's stage too
    std::string reasons_after;
  } cases[] = {
      {"set-whole-again", "QUALITY_BLOCKED",
       "[" + item("main", "PASSED", "") + "," + item("detail", "FAILED", "PASSED") + "]", "detail",
       "READY_FOR_REVIEW", kept},
      {"set-broken-again", "READY_FOR_REVIEW",
       "[" + item("main", "PASSED", "") + "," + item("detail", "PASSED", "FAILED") + "]", "detail",
       "QUALITY_BLOCKED", reasons},
      {"sample-passed", "SAMPLE_BLOCKED",
       "[" + item("main", "FAILED", "PASSED") + R"(,{"kind":"detail","index":1,"status":"WAITING_FOR_SAMPLE"}])",
       "main", "SAMPLE_READY", reasons},
      {"sample-failed", "SAMPLE_READY",
       "[" + item("main", "PASSED", "FAILED") + R"(,{"kind":"detail","index":1,"status":"WAITING_FOR_SAMPLE"}])",
       "main", "SAMPLE_BLOCKED", reasons},
  };
  for (const auto& c : cases) {
    // Stage and status start equal, so both have to be moved by the restore to match again
    // afterwards.
    seed(c.id, R"({"_listing_workflow":{"stage":")" + c.status + R"(","facts_confirmed":true}})", c.status);
    // The reviewer is set so that its removal shows; the old verdict was about other pictures.
    testing::exec_statement(db_, "UPDATE listing_drafts SET image_plan_json = ?1, review_reasons_json = ?2, "
                                 "reviewer = 'r' WHERE id = ?3",
                            {c.plan, reasons, c.id});
    invoke("restore_listing_image_version",
           fmt::format(R"({{"input":{{"draft_id":"{}","kind":"{}","index":1}}}})", c.id, c.restored_kind));
    // The last column checks that the workflow was changed in place: facts_confirmed has nothing
    // to do with images and must survive. SQLite reads a JSON true as 1.
    EXPECT_EQ(rows("SELECT status, json_extract(raw_input_json, '$._listing_workflow.stage'), review_reasons_json, "
                   "ifnull(reviewer, 'NULL'), json_extract(raw_input_json, '$._listing_workflow.facts_confirmed') "
                   "FROM listing_drafts WHERE id = ?1",
                   {c.id}),
              fmt::format("{0}|{0}|{1}|NULL|1\n", c.status_after, c.reasons_after))
        << c.id;
  }
  // The set that is whole again is approved.
  invoke("review_listing_draft", R"({"input":{"id":"set-whole-again","decision":"approve"}})");
  // The approve check and the restore agree on what a whole set is.
  EXPECT_EQ(draft_row("set-whole-again"), "APPROVED|0|operator|\n");
}

// A version whose picture went from the disk (deleted by hand, lost with a
// copied home) is not restored: the image would show nothing while the
// check it once passed took the set to approval. Nothing changes, and the
// draft stays where its current pictures leave it.
TEST_F(ListingReviewCommands, AVersionWhosePictureIsGoneIsNotRestored) {
  // The second case names a missing outputPath beside an outputRef that exists: the stored path
  // decides, and the reference does not stand in for it.
  const struct {
    std::string name;
    std::string archived;  // the picture members of the newest version
  } cases[] = {
      {"reference gone", R"("outputRef":"asset://listing-assets/generated/gone.png")"},
      {"stored path gone", R"("outputPath":"generated/gone.png","outputRef":"asset://listing-assets/generated/old.png")"},
      {"no picture at all", R"("prompt":"old")"},
      {"left empty by a crash", R"("outputRef":"asset://listing-assets/generated/empty.png")"},
      {"not a picture", R"("outputPath":"generated/text.png")"},
      // A copy of the home that stopped half way: it begins as a picture.
      {"cut short", R"("outputPath":"generated/cut.png")"},
  };
  testing::write_bytes(paths_.listing_assets_dir() / "generated" / "empty.png", "");
  testing::write_bytes(paths_.listing_assets_dir() / "generated" / "text.png", "picture");
  const std::string whole = testing::whole_photo("png");
  // Half of a real picture keeps the right first bytes, so a check of the beginning alone would
  // take it for whole.
  testing::write_bytes(paths_.listing_assets_dir() / "generated" / "cut.png", whole.substr(0, whole.size() / 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c is a reference into the array, so the difference is its index and each case gets a draft
    // of its own.
    const std::string id = "gone-" + std::to_string(&c - cases);
    seed(id, R"({"_listing_workflow":{"stage":"QUALITY_BLOCKED","facts_confirmed":true}})", "QUALITY_BLOCKED");
    // The older version, old.png, is present and whole. The command must refuse all the same and
    // not fall back to it, since the newest version is the one asked for.
    const std::string plan =
        R"([{"kind":"main","index":1,"status":"GENERATED","outputRef":"asset://listing-assets/generated/now.png","qualityGate":"PASSED"},)"
        R"({"kind":"detail","index":1,"status":"QUALITY_FAILED","outputRef":"asset://listing-assets/generated/now.png","qualityGate":"FAILED",)"
        R"("previousVersions":[{"outputRef":"asset://listing-assets/generated/old.png","qualityGate":"PASSED"},{)" +
        c.archived + R"(,"qualityGate":"PASSED"}]}])";
    testing::exec_statement(db_, "UPDATE listing_drafts SET image_plan_json = ?1 WHERE id = ?2", {plan, id});
    // All columns, so a change to time, reasons or raw input would show as well.
    const std::string before = rows("SELECT * FROM listing_drafts WHERE id = ?1", {id});
    // (the library's own warning may stand before it on the tool's stderr)
    const std::string refused = invoke_error(
        "restore_listing_image_version", fmt::format(R"({{"input":{{"draft_id":"{}","kind":"detail","index":1}}}})", id));
    EXPECT_EQ(testing::last_line(refused), "这张图片的旧版本文件已不在本机，未恢复；当前图片保持不变") << refused;
    EXPECT_EQ(rows("SELECT * FROM listing_drafts WHERE id = ?1", {id}), before);
    // The refused restore gave no way to approval: the current detail has failed, and its status
    // still says so.
    EXPECT_EQ(invoke_error("review_listing_draft", fmt::format(R"({{"input":{{"id":"{}","decision":"approve"}}}})", id)),
              "当前状态为 QUALITY_BLOCKED，只有整套图片通过硬质检后才能批准");
  }
  // Neither the refused restores nor the refused approvals left an event, over all six drafts.
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE entity_type = 'listing_draft'"), "0\n");
}

// A set whose passed image lost its picture on the disk (deleted by hand,
// emptied by a crash, cut short by a copy of the home) is not approved: the
// approval would stand for an image the export passes over. The refusal
// names the image as the export names its file and changes nothing; once
// the image is whole again (adjusted, or the file back) the set is approved.
TEST_F(ListingReviewCommands, ASetWhosePassedPictureIsGoneIsNotApproved) {
  const std::filesystem::path generated = paths_.listing_assets_dir() / "generated";
  const std::string whole = testing::whole_photo("png");
  // The word gone is a mark for no file at all; an empty text means a file of zero bytes.
  const struct {
    std::string name;
    std::string picture;  // the detail's file as the seller left it; absent when empty and "gone"
  } cases[] = {
      {"gone", "gone"},
      {"emptied", ""},
      {"not a picture", "picture"},
      {"cut short", whole.substr(0, whole.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "set-" + std::to_string(&c - cases);
    const std::string file = id + ".png";
    // Clears the path first; removing a file that is not there is no error.
    std::filesystem::remove(generated / file);
    if (c.picture != "gone") testing::write_bytes(generated / file, c.picture);
    seed(id, R"({"_listing_workflow":{"stage":"READY_FOR_REVIEW","facts_confirmed":true}})", "READY_FOR_REVIEW");
    // The reference of the detail points to now.png, which is whole, while its stored path points
    // to the damaged file. The approval goes by the path. Index 2 shows in the message as 详情图-02.
    const std::string plan =
        R"([{"kind":"main","index":1,"status":"GENERATED","outputPath":"generated/now.png","qualityGate":"PASSED"},)"
        R"({"kind":"detail","index":2,"status":"GENERATED","outputPath":"generated/)" + file +
        R"(","outputRef":"asset://listing-assets/generated/now.png","qualityGate":"PASSED"}])";
    testing::exec_statement(db_, "UPDATE listing_drafts SET image_plan_json = ?1 WHERE id = ?2", {plan, id});
    const std::string before = rows("SELECT * FROM listing_drafts WHERE id = ?1", {id});
    // (the library's own warning may stand before it on the tool's stderr)
    const std::string refused =
        review_error(fmt::format(R"({{"id":"{}","decision":"approve"}})", id));
    EXPECT_EQ(testing::last_line(refused),
              "「详情图-02」的图片文件已不在本机或已损坏，未批准；请重新生成或单独调整这张图片后再批准")
        << refused;
    // The draft stays READY_FOR_REVIEW, so it can be approved as soon as the picture is back.
    EXPECT_EQ(rows("SELECT * FROM listing_drafts WHERE id = ?1", {id}), before);

    // Nothing but the file changes here, so the approval must look at the disk each time and not
    // remember the refusal.
    testing::write_bytes(generated / file, whole);
    invoke("review_listing_draft", fmt::format(R"({{"input":{{"id":"{}","decision":"approve"}}}})", id));
    EXPECT_EQ(draft_row(id), "APPROVED|0|operator|\n");
  }
  // One event for each case: the approvals count and the refusals before them do not.
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE entity_type = 'listing_draft'"),
            std::to_string(std::size(cases)) + "\n");
}

TEST_F(ListingReviewCommands, RestoreRefusalsAndArgumentErrors) {
  // Two kinds of bad plan: this one is no JSON and gives the parser's message.
  testing::exec_statement(db_, "UPDATE listing_drafts SET image_plan_json = ?1 WHERE id = 'workflow'", {"[oops"});
  // This one is valid JSON but an object where a list belongs; it holds no image to find, so the
  // answer is that the image was not found.
  testing::exec_statement(db_, "UPDATE listing_drafts SET image_plan_json = '{\"kind\":\"main\"}' WHERE id = 'ready'");
  const std::string restore = "restore_listing_image_version";
  const std::string review = "review_listing_draft";
  // The blank id and kind are refused before a draft is looked up, the unknown draft before its
  // plan is read, and the plan before the image is searched. Index 0 and -1 are valid integers
  // that match no image, whereas 2.0 is refused as an argument although it is a whole number. For
  // the plan "[oops" the message names column 2, where the o stands.
  const struct {
    std::string command;
    std::string arguments;
    std::string error;
  } cases[] = {
      {restore, R"({"input":{"draft_id":" \u3000","kind":"main","index":1}})", "商品草稿 ID不能为空"},
      {restore, R"({"input":{"draft_id":"plain","kind":"  ","index":1}})", "图片类型不能为空"},
      {restore, R"({"input":{"draft_id":"nope","kind":"main","index":1}})", "商品草稿 nope 不存在"},
      {restore, R"({"input":{"draft_id":"workflow","kind":"main","index":1}})",
       "商品草稿图片计划损坏: expected value at line 1 column 2"},
      {restore, R"({"input":{"draft_id":"ready","kind":"main","index":1}})", "找不到指定图片"},
      {restore, R"({"input":{"draft_id":"plain","kind":"scene","index":1}})", "找不到指定图片"},
      {restore, R"({"input":{"draft_id":"plain","kind":"main","index":0}})", "找不到指定图片"},
      {restore, R"({"input":{"draft_id":"plain","kind":"main","index":-1}})", "找不到指定图片"},
      {restore, R"({"input":{"draft_id":"plain","kind":"detail","index":1}})", "这张图片没有可恢复的旧版本"},
      {restore, R"({})",
       "invalid args `input` for command `restore_listing_image_version`: command restore_listing_image_version "
       "missing required key input"},
      {restore, R"({"input":"plain"})",
       "invalid args `input` for command `restore_listing_image_version`: invalid type: string \"plain\", "
       "expected struct RestoreListingImageVersionInput"},
      {restore, R"({"input":{"draft_id":"plain","kind":"main","index":2.0}})",
       "invalid args `input` for command `restore_listing_image_version`: invalid type: floating point `2.0`, "
       "expected i64"},
      {restore, R"({"input":["plain","main"]})",
       "invalid args `input` for command `restore_listing_image_version`: invalid length 2, expected struct "
       "RestoreListingImageVersionInput with 3 elements"},
      {review, R"({"draftId":"plain"})",
       "invalid args `input` for command `review_listing_draft`: command review_listing_draft missing required key "
       "input"},
      {review, R"({"input":{"id":"plain"}})",
       "invalid args `input` for command `review_listing_draft`: missing field `decision`"},
      {review, R"({"input":{"id":"plain","decision":1}})",
       "invalid args `input` for command `review_listing_draft`: invalid type: integer `1`, expected a string"},
  };
  const std::string before = rows("SELECT id, status, image_plan_json, updated_at FROM listing_drafts ORDER BY id");
  // The order does not matter here: no case writes, so each one meets the rows as seeded.
  for (const auto& c : cases) EXPECT_EQ(invoke_error(c.command, c.arguments), c.error) << c.arguments;
  EXPECT_EQ(rows("SELECT id, status, image_plan_json, updated_at FROM listing_drafts ORDER BY id"), before);
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE entity_type = 'listing_draft'"), "0\n");
}

TEST_F(ListingReviewCommands, ADraftHeldByAnotherProcessIsRefused) {
  // Taken by the test program, so for the commands below the holder is another process.
  auto held = DraftGuard::take(paths_.local_data_dir, "plain");
  ASSERT_TRUE(held) << held.error();
  const std::string before = rows("SELECT image_plan_json, status FROM listing_drafts WHERE id = 'plain'");
  // The blank before the id is dropped before the guard is asked; otherwise this would look like
  // another draft and get past it.
  EXPECT_EQ(invoke_error("restore_listing_image_version", R"({"input":{"draft_id":" plain","kind":"main","index":1}})"),
            "商品草稿 plain 正在处理中，请稍后再试");
  // A review takes the same guard, so no verdict can fall on a draft while its images are being
  // worked on.
  EXPECT_EQ(invoke_error("review_listing_draft", R"({"input":{"id":"plain","decision":"reject"}})"),
            "商品草稿 plain 正在处理中，请稍后再试");
  EXPECT_EQ(rows("SELECT image_plan_json, status FROM listing_drafts WHERE id = 'plain'"), before);
  // Another draft is not held.
  EXPECT_EQ(invoke("review_listing_draft", R"({"input":{"id":"broken","decision":"reject"}})").is_object(), true);
}

// The approval runs in this process so that only the transaction below can
// make it wait, and the transaction ends only once the approval waits for it.
TEST_F(ListingReviewCommands, AnApprovalRacingAStatusChangeCannotApprove) {
  // Set up before the approval starts, so that its first wait cannot be missed.
  const lumora::testing::BusyWaitProbe probe;
  // Opened before the transaction below begins, so that opening does not meet its lock.
  auto opened = app::open_application(paths_);
  ASSERT_TRUE(opened) << opened.error();
  command::CommandContext context(paths_, opened->state.get(), nullptr);

  // Another writer has begun taking the ready draft back to generation.
  testing::exec(db_, "BEGIN IMMEDIATE; UPDATE listing_drafts SET status = 'GENERATING' WHERE id = 'ready';");
  // Runs in a thread of its own, because this thread has to commit while the approval waits.
  auto approval = std::async(std::launch::async, [&] {
    return review_listing_draft(context, ReviewListingDraftInput{
        .id = "ready", .decision = "approve", .note = std::nullopt, .reviewer = std::nullopt});
  });
  // Committing before the approval waits would prove nothing: it would simply find the new status.
  ASSERT_TRUE(probe.wait_for_a_sleep()) << "the approval never waited for the other writer";
  testing::exec(db_, "COMMIT;");
  const auto approved = approval.get();
  ASSERT_FALSE(approved) << "the approval went through";
  // The message names GENERATING, so the status was read after the wait. A check made before
  // taking the lock would have seen READY_FOR_REVIEW and approved.
  EXPECT_EQ(approved.error(), "当前状态为 GENERATING，只有整套图片通过硬质检后才能批准");
  // The other writer's status stands, with no reviewer or note from the failed approval.
  EXPECT_EQ(draft_row("ready"), "GENERATING|0|NULL|NULL\n");
}

}  // namespace
}  // namespace lumora::listing
