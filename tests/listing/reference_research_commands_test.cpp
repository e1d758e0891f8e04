// Reference research and confirmation through lumora-invoke against the
// fake search page, the fake vision service and the HTTPS picture host:
// the candidates and their verdicts, every blocked outcome, the refusals,
// the draft's guard, a change made meanwhile by another process, and the
// confirmation that binds the chosen pictures to the plan.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "listing/command_utilities.h"
#include "listing/draft_guard.h"
#include "listing/draft_row_check.h"
#include "listing/reference_confirmation.h"
#include "listing/reference_research.h"
#include "reference_research_fixture.h"

namespace lumora::listing {
namespace {

using testing::FakeAnswer;

// Each test here seeds drafts by SQL, scripts the answers of the fakes, runs a command in a child
// process and then reads back what it left: the draft row, the workflow object inside its raw
// input, the picture files and the audit events. The child shares nothing with the test but the
// home on disk and the fakes, so settings, key and answers must be in place before a run starts.
// Research stores the candidates in the workflow, and confirmation reads them from there, which is
// why the first test runs both in turn on one draft. Later runs on a draft start from what earlier
// ones stored.
constexpr std::string_view kAcme =
    R"({"_listing_workflow":{"stage":"FACTS_READY","model_calls":{"vision":1},)"
    R"("recognized_product":{"brand":" Acme ","model":"X3 Pro","product_type":"电动牙刷"}}})";

// Adds short calls for the two reference commands, plus one scenario shared by the first and the
// last test.
class ReferenceResearchCommands : public ReferenceCommandsHome {
 protected:
  // Expects exit code 0. A blocked research also ends this way: the block is recorded on the
  // draft, not returned as an error.
  json::Value research(std::string_view id) { return call("research_listing_references", draft_input(id)); }
  // For runs that must end with exit code 1; gives back the message without its newline.
  std::string research_error(std::string_view id) {
    return call_error("research_listing_references", draft_input(id));
  }
  // The ids argument is a ready JSON array pasted in as it stands, so a test can send blanks or
  // unverified ids. The draft id is put between quotes without escaping, unlike in draft_input, so
  // it must hold no quote or backslash.
  std::string confirm_error(std::string_view id, std::string_view ids, bool rights = true) {
    return call_error("confirm_listing_references",
                      fmt::format(R"({{"input":{{"draft_id":"{}","candidate_ids":{},"usage_rights_confirmed":{}}}}})",
                                  id, ids, rights));
  }
  // One line with the columns joined by bars, for example STRATEGY_READY|1|["先前原因"] and a newline.
  std::string status_and_reasons(std::string_view id) {
    return rows("SELECT status, review_required, review_reasons_json FROM listing_drafts WHERE id = ?1", {id});
  }

  // A draft that researches to two downloaded candidates.
  void prepare_two_candidates() {
    // Without the key and model set here a run would stop at the settings checks and the search
    // would not matter.
    use_fake_vision();
    serve_picture("/r1.png");
    serve_picture("/r6.png");
    // Ids count downloaded pictures, not hits. Of these six, the first becomes reference-1, the
    // next four yield nothing, and the sixth becomes reference-2. The fifth title shows that a
    // lower-case x3 pro passes as the model, since its picture is asked for.
    answer_search({
        {"Acme X3 Pro 正面", "https://shop.example/p1", "/r1.png"},
        {"Acme 电动牙刷", "https://shop.example/p2", "/r2.png"},       // no model in the title
        {"Acme X3-Pro 侧面", "https://shop.example/p3", "/r1.png"},    // a picture already taken
        {"X3PRO 背面", "https://10.0.0.1/p4", "/r4.png"},              // an IP page host: tried, refused
        {"Acme x3 pro 包装", "https://shop.example/p5", "/missing.png"},  // 404: tried, skipped
        {"acme X3 Pro side", "https://Shop.Example/p6", "/r6.png"},
    });
    // The second verdict contradicts itself on purpose: same_product is true at 0.95, yet the
    // model read is X3 Pro Max. The command has to overrule it. The first differs from the draft
    // in letter case alone and must pass.
    service_.on("POST", "/chat/completions",
                verdicts(R"([{"id":"reference-1","same_product":true,"confidence":0.93,"observed_brand":"ACME",)"
                         R"("observed_model":"X3 PRO","angle":"front","issues":[]},)"
                         R"({"id":"reference-2","same_product":true,"confidence":0.95,"observed_brand":"Acme",)"
                         R"("observed_model":"X3 Pro Max","angle":"side","issues":["型号不同"]}])"));
  }
};

TEST_F(ReferenceResearchCommands, ResearchOffersVerifiedCandidatesForReview) {
  prepare_two_candidates();
  // The slash in the id tests the folder name made from it. The second reason comes from an
  // earlier research and has to give way; the first is foreign to it and has to stay.
  seed_draft("d/1", kAcme, R"(["先前原因","多角度参考图：旧结论"])", R"([{"kind":"main","index":1}])");
  const json::Value snapshot = research("d/1");
  ASSERT_TRUE(item_with_id(*snapshot.find("listing_drafts"), "d/1"));

  // The foreign reason keeps its place, the old reference reason is replaced by the new one, and
  // review_required is raised.
  EXPECT_EQ(status_and_reasons("d/1"),
            "REFERENCE_REVIEW|1|[\"先前原因\",\"多角度参考图：候选已完成型号核验，等待人工勾选并确认使用权\"]\n");
  // Research binds no picture to the plan. The members are the seeded ones; just their order
  // changed, because the plan was written out anew.
  EXPECT_EQ(rows("SELECT image_plan_json FROM listing_drafts WHERE id = 'd/1'"), "[{\"index\":1,\"kind\":\"main\"}]\n");
  const json::Value workflow = workflow_of("d/1");
  EXPECT_EQ(*workflow.find("schema_version"), json::Value(4));
  EXPECT_EQ(*workflow.find("stage"), json::Value("REFERENCE_REVIEW"));
  EXPECT_EQ(*workflow.find("next_action"), json::Value("核对同型号候选素材，勾选可用角度并确认使用权"));
  // The reference call is counted under its own name, so the seeded count of 1 for vision stays as
  // it was.
  EXPECT_EQ(json::to_text(*workflow.find("model_calls")), R"({"referenceVision":1,"vision":1})");
  const json::Value& research = *workflow.find("reference_research");
  EXPECT_EQ(*research.find("status"), json::Value("REVIEW"));
  // The brand is seeded as " Acme " and loses its blanks. 牙刷 is the product name seed_draft
  // stores; the recognized type 电动牙刷 does not appear.
  EXPECT_EQ(*research.find("query"), json::Value("Acme X3 Pro 牙刷 多角度 细节图"));
  // Both downloaded pictures are candidates, but one passed: the rejected one is kept for the
  // operator to see.
  EXPECT_EQ(*research.find("candidateCount"), json::Value(2));
  EXPECT_EQ(*research.find("verifiedCount"), json::Value(1));
  // use_fake_vision stores the name with a blank on either side; the record holds it trimmed.
  EXPECT_EQ(*research.find("visionModel"), json::Value("fake-vision"));
  EXPECT_EQ(*research.find("usageRightsStatus"), json::Value("VERIFY_BEFORE_PUBLISH"));
  // Read through the product's own reader, so the test also shows that what research writes can be
  // read back by it.
  const auto candidates = reference_candidates_from_json(*research.find("candidates"));
  ASSERT_TRUE(candidates) << candidates.error();
  ASSERT_EQ(candidates->size(), 2u);
  const ListingReferenceCandidate& first = (*candidates)[0];
  EXPECT_EQ(first.id, "reference-1");
  EXPECT_EQ(first.title, "Acme X3 Pro 正面");
  EXPECT_EQ(first.source_domain, "shop.example");
  EXPECT_TRUE(first.same_product);
  EXPECT_EQ(first.angle, "front");
  // The slash of d/1 became an underscore, so the id adds one folder and not two.
  EXPECT_TRUE(first.resource_ref.starts_with("asset://listing-assets/references/d_1/reference-")) << first.resource_ref;
  EXPECT_TRUE(std::filesystem::exists(first.local_path));
  // The stored path is a resolved one, so the expected folder is made canonical too; a temporary
  // directory reached through a symbolic link would otherwise compare unequal.
  EXPECT_EQ(std::filesystem::path(first.local_path).parent_path(),
            std::filesystem::canonical(paths_.listing_assets_dir() / "references" / "d_1"));
  const ListingReferenceCandidate& second = (*candidates)[1];
  EXPECT_EQ(second.id, "reference-2");
  // The hit had Shop.Example; the domain is kept in lower case.
  EXPECT_EQ(second.source_domain, "shop.example");
  EXPECT_FALSE(second.same_product) << "another model read on it";
  EXPECT_EQ(second.issues, std::vector<std::string>{"型号不同"});

  // The picture host saw the tried pictures only; one search, one vision call.
  std::vector<std::string> fetched;
  for (const auto& request : pages_.requests()) fetched.push_back(request.target);
  // /r2.png is absent for its title and /r4.png for its page host, while /r1.png appears once
  // although two hits name it. The missing picture did not end the run, for /r6.png was still
  // fetched after it.
  EXPECT_EQ(fetched, (std::vector<std::string>{"/r1.png", "/missing.png", "/r6.png"}));
  EXPECT_EQ(vision_requests(), 1u);
  // The bound count is 0 because binding waits for the operator; the vision count is one call for
  // both pictures.
  EXPECT_EQ(audit("listing_reference.researched"),
            "d/1|{\"automaticallyBoundCount\":0,\"awaitingOperatorReferenceConfirmation\":true,\"candidateCount\":2,"
            "\"platformCall\":false,\"query\":\"Acme X3 Pro 牙刷 多角度 细节图\",\"verifiedCount\":1,"
            "\"visionCalls\":1}\n");

  // Confirmation: the rights statement first, only verified candidates.
  const std::string before = rows("SELECT raw_input_json, image_plan_json, status, updated_at FROM listing_drafts");
  // The draft id is blank here as well, yet the rights message comes back: that statement is
  // checked before the id.
  EXPECT_EQ(confirm_error(" ", R"(["reference-1"])", false), kUsageRightsRequired);
  // The unverified id and the blank one both fall away, which leaves nothing to bind.
  EXPECT_EQ(confirm_error("d/1", R"(["reference-2"," "])"), kNoConfirmableReference);
  EXPECT_EQ(confirm_error("nope", R"(["reference-1"])"), "商品草稿不存在");
  // updated_at is part of the comparison, so even a rewrite with equal content would show.
  EXPECT_EQ(rows("SELECT raw_input_json, image_plan_json, status, updated_at FROM listing_drafts"), before);

  // Draft id and candidate ids carry blanks that must be trimmed. The unverified reference-2 is
  // sent along: beside a verified id it is dropped without an error.
  const json::Value confirmed = call("confirm_listing_references",
                                     R"({"input":{"draft_id":" d/1 ","candidate_ids":[" reference-1 ","reference-2"],)"
                                     R"("usage_rights_confirmed":true}})");
  ASSERT_TRUE(item_with_id(*confirmed.find("listing_drafts"), "d/1"));
  // Confirmation removes the reference reason it has settled and leaves the foreign one, with
  // review_required still 1.
  EXPECT_EQ(status_and_reasons("d/1"), "STRATEGY_READY|1|[\"先前原因\"]\n");
  const json::Value plan = *json::parse(rows("SELECT image_plan_json FROM listing_drafts WHERE id = 'd/1'"));
  // The main image gets the resource reference of the confirmed candidate, and its origin marks
  // where that came from.
  EXPECT_EQ(*plan.as_array()[0].find("sourceRef"), json::Value(first.resource_ref));
  EXPECT_EQ(*plan.as_array()[0].find("sourceOrigin"), json::Value("CONFIRMED_REFERENCE"));
  const json::Value after = workflow_of("d/1");
  EXPECT_EQ(*after.find("stage"), json::Value("STRATEGY_READY"));
  const json::Value& selection = *after.find("reference_research");
  // The stored selection lists what was bound, not what was asked for.
  EXPECT_EQ(json::to_text(*selection.find("selectedAssetIds")), R"(["reference-1"])");
  // The time differs on each run, so just its type is checked.
  EXPECT_TRUE(selection.find("usageRightsConfirmedAt")->is_string());
  // Confirming does not prune the list: the rejected candidate stays on record.
  EXPECT_EQ(selection.find("candidates")->size(), 2u);
  EXPECT_EQ(audit("listing_reference.confirmed"),
            "d/1|{\"platformCall\":false,\"selectedCount\":1,\"usageRightsConfirmed\":true}\n");
}

// The draft acme goes through the conditions in the order the command meets them: key, vision
// model, search, downloads, vision answer, verdict. Each step clears the previous obstacle, so the
// steps cannot be reordered freely.
TEST_F(ReferenceResearchCommands, EveryBlockedOutcomeIsRecordedOnTheDraft) {
  // A model of one blank counts as missing. The old reference reason must be replaced and 其他 kept.
  seed_draft("brand-only", R"({"_listing_workflow":{"recognized_product":{"brand":"Acme","model":" "}}})",
             R"(["其他","多角度参考图：旧"])");
  seed_draft("never", "{}");
  seed_draft("acme", kAcme);
  // Counts blocked runs over all drafts of this test, since the audit count below is not limited
  // to one draft.
  std::size_t blocks = 0;
  // Runs one research that must be blocked and checks row, workflow and audit together. It raises
  // the counter itself, so a blocked run made outside it has to raise the counter by hand.
  const auto expect_blocked = [&](std::string_view id, const std::string& reason) {
    SCOPED_TRACE(std::string(id) + ": " + reason);
    const json::Value snapshot = research(id);
    EXPECT_TRUE(item_with_id(*snapshot.find("listing_drafts"), id));
    const std::string reasons = rows("SELECT review_reasons_json FROM listing_drafts WHERE id = ?1", {id});
    // Foreign reasons may stand before it, so the test looks at the end of the list: prefix and
    // reason as one JSON string, then the closing bracket.
    EXPECT_TRUE(reasons.ends_with(json::to_text(json::Value(std::string(kReferenceBlockedPrefix) + reason)) + "]\n"))
        << reasons;
    EXPECT_EQ(rows("SELECT status FROM listing_drafts WHERE id = ?1", {id}), "REFERENCE_BLOCKED\n");
    const json::Value workflow = workflow_of(id);
    EXPECT_EQ(*workflow.find("stage"), json::Value("REFERENCE_BLOCKED"));
    EXPECT_EQ(*workflow.find("schema_version"), json::Value(4));
    EXPECT_EQ(*workflow.find("next_action"), json::Value("补充准确品牌型号或上传更多真实角度后，再重新搜集参考图"));
    const json::Value& research_object = *workflow.find("reference_research");
    EXPECT_EQ(*research_object.find("status"), json::Value("BLOCKED"));
    EXPECT_EQ(*research_object.find("reason"), json::Value(reason));
    EXPECT_EQ(research_object.find("candidates")->size(), 0u);
    // The size is pinned as well as the members, so leftovers of an earlier result in this object
    // would be noticed.
    EXPECT_EQ(research_object.size(), 4u);
    ++blocks;
    EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'listing_reference.research_blocked'"),
              std::to_string(blocks) + "\n");
    // The events come in row order, so the newest one stands at the end.
    EXPECT_TRUE(audit("listing_reference.research_blocked")
                    .ends_with(fmt::format("{}|{{\"platformCall\":false,\"reason\":{}}}\n", id,
                                           json::to_text(json::Value(reason)))));
  };

  expect_blocked("brand-only", std::string(kResearchNeedsBrandAndModel));
  EXPECT_EQ(rows("SELECT review_reasons_json FROM listing_drafts WHERE id = 'brand-only'"),
            "[\"其他\",\"多角度参考图未放行：品牌或型号尚未确认，不能安全检索并混用网上相似商品图片\"]\n");
  // A draft with no workflow object at all gets the same reason, and the workflow is created to
  // hold it.
  expect_blocked("never", std::string(kResearchNeedsBrandAndModel));
  // Must run before use_fake_vision, which stores the key. The product is known here, so the key
  // is the first thing missing.
  expect_blocked("acme", std::string(kResearchNeedsMediaKey));
  use_fake_vision();
  // A name made of blanks counts as no model.
  exec("UPDATE settings SET vision_model = '  ' WHERE id = 1");
  expect_blocked("acme", std::string(kResearchNeedsVisionModel));
  exec("UPDATE settings SET vision_model = 'fake-vision' WHERE id = 1");
  service_.on("GET", "/images/search", FakeAnswer::text(503, "busy"));
  expect_blocked("acme", "在线图片检索返回 HTTP 503");
  // Three hits, none usable: /gone.png is not served, the second page has an IP host, and the
  // third title says X3 where the draft has X3 Pro.
  answer_search({{"Acme X3 Pro", "https://shop.example/1", "/gone.png"},
                 {"Acme X3 Pro", "https://127.0.0.1/2", "/r1.png"},
                 {"Acme X3", "https://shop.example/3", "/r1.png"}});
  // This picture can be had, so the second and third hits fail for their host and title, not for a
  // missing file.
  serve_picture("/r1.png");
  expect_blocked("acme", "没有找到可下载的 Acme X3 Pro 候选参考图");
  // None of the outcomes so far may cost a vision call.
  EXPECT_EQ(vision_requests(), 0u);
  answer_search({{"Acme X3 Pro", "https://shop.example/1", "/r1.png"}});
  service_.on("POST", "/chat/completions", FakeAnswer::error(500, "vision down"));
  // Run once outside the helper to learn the full reason, of which the test fixes just the part
  // the service sent. The helper then expects the same words from a second run.
  research("acme");
  const std::string vision_reason =
      workflow_of("acme").find("reference_research")->find("reason")->as_string();
  EXPECT_NE(vision_reason.find("vision down"), std::string::npos) << vision_reason;
  ++blocks;  // the run that showed the reason
  expect_blocked("acme", vision_reason);

  // Verdicts that reject every candidate: completed, but blocked for use.
  service_.on("POST", "/chat/completions",
              verdicts(R"([{"id":"reference-1","same_product":false,"confidence":0.99,"angle":"front"}])"));
  // The answer is certain (0.99) but negative, so the lone candidate is rejected although every
  // request succeeded.
  research("acme");
  EXPECT_EQ(status_and_reasons("acme"),
            "REFERENCE_BLOCKED|1|[\"多角度参考图：搜索到的候选未通过同型号核验，已阻止使用\"]\n");
  const json::Value workflow = workflow_of("acme");
  // The research status tells a finished search without a match from a run that broke off, while
  // the draft has the same status for both.
  EXPECT_EQ(*workflow.find("reference_research")->find("status"), json::Value("NO_EXACT_MATCH"));
  EXPECT_EQ(*workflow.find("next_action"),
            json::Value("没有找到同型号的可靠多角度资料；请补充更清晰的正面图、品牌型号或官方供图"));
  // A blocked research leaves nothing to confirm.
  EXPECT_EQ(confirm_error("brand-only", R"(["reference-1"])"), kNoConfirmableReference);
  EXPECT_EQ(confirm_error("never", R"(["reference-1"])"), kNoConfirmableReference);
}

// Shows that one failed vision call costs its own batch and not the run.
TEST_F(ReferenceResearchCommands, ABatchWithoutAnswerRejectsOnlyItsCandidates) {
  use_fake_vision();
  std::vector<SearchHit> hits;
  for (int n = 1; n <= 9; ++n) {
    serve_picture(fmt::format("/p{}.png", n));
    hits.push_back({fmt::format("Acme X3 Pro {}", n), fmt::format("https://shop.example/{}", n),
                    fmt::format("/p{}.png", n)});
  }
  answer_search(hits);
  // Queued answers are used in turn: the first request gets this verdict, the second gets the
  // error. A confidence of 0.85 is enough to verify.
  service_.enqueue("POST", "/chat/completions",
                   verdicts(R"([{"id":"reference-2","same_product":true,"confidence":0.85,"angle":"side"}])"));
  service_.enqueue("POST", "/chat/completions", FakeAnswer::error(500, "second batch down"));
  seed_draft("d", kAcme);
  research("d");
  const auto candidates =
      reference_candidates_from_json(*workflow_of("d").find("reference_research")->find("candidates"));
  ASSERT_TRUE(candidates);
  ASSERT_EQ(candidates->size(), 8u) << "nine usable results, eight tried";
  // The first batch answered for reference-2 only, the second not at all:
  // every other candidate is rejected for want of a verdict.
  for (const auto& candidate : *candidates) {
    // One id out of eight passes; the loop holds the other seven to the same rejection, whichever
    // batch they were in.
    const bool verified = candidate.id == "reference-2";
    EXPECT_EQ(candidate.same_product, verified) << candidate.id;
    if (verified) continue;
    EXPECT_EQ(candidate.angle, "unknown") << candidate.id;
    EXPECT_EQ(candidate.issues, std::vector<std::string>{std::string(kReferenceCandidateMissing)}) << candidate.id;
  }
  EXPECT_EQ(vision_requests(), 2u);
  // A single verified candidate is enough to send the draft to the operator.
  EXPECT_EQ(rows("SELECT status FROM listing_drafts WHERE id = 'd'"), "REFERENCE_REVIEW\n");
}

TEST_F(ReferenceResearchCommands, RefusalsWriteNothing) {
  // Each draft breaks one column: raw input that is no JSON, a plan cut short, and reasons that
  // are valid JSON but not a list.
  seed_draft("bad-raw", "{oops");
  seed_draft("bad-plan", kAcme, "[]", "[1,");
  seed_draft("odd-reasons", R"({"_listing_workflow":{}})", R"({"not":"a list"})");
  const std::string before = rows("SELECT id, raw_input_json, status, updated_at FROM listing_drafts ORDER BY id");
  // A blank and an ideographic space together still count as empty.
  EXPECT_EQ(research_error(" \u3000"), "商品草稿 ID不能为空");
  EXPECT_EQ(research_error("nope"), "商品草稿不存在");
  // Compared by its beginning, since the rest is the parser's own message.
  EXPECT_TRUE(research_error("bad-raw").starts_with("商品草稿资料无法读取: "));
  EXPECT_TRUE(research_error("bad-plan").starts_with("商品草稿视觉策划无法读取: "));
  EXPECT_TRUE(confirm_error("bad-raw", R"(["reference-1"])").starts_with("商品草稿资料无法读取: "));
  // This draft has a workflow but no research in it, which gives another message than a research
  // that ended blocked.
  EXPECT_EQ(confirm_error("odd-reasons", R"(["reference-1"])"), kReferencesNotResearched);
  EXPECT_EQ(rows("SELECT id, raw_input_json, status, updated_at FROM listing_drafts ORDER BY id"), before);
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE entity_type = 'listing_draft'"), "0\n");
  // Unreadable reasons count as none.
  research("odd-reasons");
  EXPECT_EQ(rows("SELECT review_reasons_json FROM listing_drafts WHERE id = 'odd-reasons'"),
            "[\"多角度参考图未放行：品牌或型号尚未确认，不能安全检索并混用网上相似商品图片\"]\n");
}

// Covers both protections of a running research: the guard turns away commands that ask for the
// same draft, and the check before writing catches a writer that does not ask.
TEST_F(ReferenceResearchCommands, TheGuardAndAChangeMadeMeanwhile) {
  prepare_two_candidates();
  // The archived version gives the restore tried below something to aim at.
  seed_draft("d", kAcme, R"(["原因"])", R"([{"kind":"main","index":1,"previousVersions":[{"prompt":"old"}]}])");
  {
    // Held until the end of this block; were it kept longer, the run in the thread would be
    // refused as well.
    auto held = DraftGuard::take(paths_.local_data_dir, "d");
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(research_error(" d "), "商品草稿 d 正在处理中，请稍后再试");
  }
  // A slow vision answer keeps the research running while others try the draft.
  service_.on("POST", "/chat/completions",
              verdicts(R"([{"id":"reference-1","same_product":true,"confidence":0.93,"observed_model":"X3 Pro",)"
                       R"("angle":"front"}])")
                  .delayed(std::chrono::milliseconds(2500)));
  // Written by the thread and read after join, so it needs no lock.
  testing::ProcessResult outcome;
  // Uses run_with_services because this run must fail, which call would report as an error of the
  // test.
  std::thread researcher([&] { outcome = run_with_services("research_listing_references", draft_input("d")); });
  // Bounds the wait, so a research that ends early fails the test and does not hang it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A first vision request means that the research has taken the guard and is waiting for the slow
  // answer; from here the test has about 2.5 seconds for the restore and the update.
  while (vision_requests() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // An expectation and not an assertion: returning here would destroy a thread that is not joined,
  // which ends the whole test program.
  EXPECT_EQ(vision_requests(), 1u);
  EXPECT_EQ(invoke_error("restore_listing_image_version", R"({"input":{"draft_id":"d","kind":"main","index":1}})"),
            "商品草稿 d 正在处理中，请稍后再试");
  // Another process (this one) changes the row meanwhile.
  exec("UPDATE listing_drafts SET review_reasons_json = '[\"人工备注\"]', updated_at = 't1' WHERE id = 'd'");
  researcher.join();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.out;
  EXPECT_EQ(outcome.err, std::string(kDraftChangedMeanwhile) + "\n");
  // The other writer's note survives, and status and review_required are as seeded: nothing of the
  // research was written.
  EXPECT_EQ(status_and_reasons("d"), "FACTS_READY|0|[\"人工备注\"]\n");
  // Both sides go through the same writer, so spacing and member order do not matter.
  EXPECT_EQ(json::to_text(raw_input_of("d")), json::to_text(*json::parse(kAcme)));
  EXPECT_EQ(audit("listing_reference.researched"), "");

  // With nothing changed meanwhile the next run writes, and the guard is free again.
  research("d");
  EXPECT_EQ(rows("SELECT status FROM listing_drafts WHERE id = 'd'"), "REFERENCE_REVIEW\n");
}

}  // namespace
}  // namespace lumora::listing
