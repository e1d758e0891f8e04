// The acceptance checklist: each point's state and detail case by case, the
// whole list's state, and what the reading step proves from the files and
// the newest verification of the sample.
#include "product_creative/acceptance_checklist.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "product_creative/runnable_task.h"

namespace lumora::product_creative {
namespace {

using S = CreativeAcceptanceState;
using testing::runnable_task;

// What the reading step found, and the task as stored.
struct Evidence {
  // The defaults match an approved task before its sample: the source reads, and there is neither
  // a sample file nor a verification. A case changes only what differs from that.
  bool source_readable = true;
  bool sample_file_readable = false;
  std::optional<ProductImageVerificationStatus> verification;
};

// Approved, facts confirmed, sample not yet made.
ProductCreativeTask approved_task() { return runnable_task({2, 1, 3}); }

// The first image (number 1, at position 1) after a passed sample.
void pass_sample(ProductCreativeTask& task) {
  // runnable_task({2, 1, 3}) puts number 1 second, so code that took the front of the list as the
  // sample would read number 2 and miss everything set here.
  auto& first = task.image_tasks[1];
  first.status = "PASSED";
  first.generated_asset = "asset://listing-assets/generated/1.png";
  first.generated_path = "/home/listing-assets/generated/1.png";
  // The confirmation time is left alone, so after this the human point still waits until a case
  // sets sample_confirmed_at as well.
  task.status = ProductCreativeStatus::kQualityCheck;
}

// Keeps the order of the items, so comparing the result with a case's list checks the number and
// order of the points as well as their states.
std::vector<S> states_of(const ProductCreativeAcceptance& acceptance) {
  std::vector<S> states;
  for (const auto& item : acceptance.items) states.push_back(item.state);
  return states;
}

// Each case changes one approved task and its evidence, then compares six states and the overall
// one. Read together, the cases fix the rank of states for the whole list: FAILED outweighs
// UNKNOWN, UNKNOWN outweighs WAITING, and CONFIRMED needs all six points confirmed.
TEST(AcceptanceChecklist, StatesAlongTheFlowAndAtItsEdges) {
  struct Case {
    std::string name;
    // Takes the task and the evidence separately, so that a case can let them disagree, such as a
    // PASS verification beside an unreadable file.
    std::function<void(ProductCreativeTask&, Evidence&)> change;
    std::vector<S> states;  // facts, source, ready, file, quality, human
    S overall;
  };
  const std::vector<Case> cases = {
      {"approved, before the sample", [](auto&, auto&) {},
       {S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kWaiting, S::kWaiting, S::kWaiting}, S::kWaiting},
      {"after a passed sample",
       [](auto& t, auto& e) {
         pass_sample(t);
         e.sample_file_readable = true;
         e.verification = ProductImageVerificationStatus::kPass;
       },
       {S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kWaiting}, S::kWaiting},
      {"after the seller's confirmation",
       [](auto& t, auto& e) {
         pass_sample(t);
         // The one difference from the case before: this time alone moves the human point, and
         // with it the whole list, from WAITING to CONFIRMED.
         t.sample_confirmed_at = "2026-01-02T03:04:06+00:00";
         e.sample_file_readable = true;
         e.verification = ProductImageVerificationStatus::kPass;
       },
       {S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kConfirmed}, S::kConfirmed},
      {"a failed execution",
       [](auto& t, auto&) {
         // The task's own status fails the four points from readiness on. The facts and the source
         // image keep their CONFIRMED, because a failed run disproves neither.
         t.status = ProductCreativeStatus::kFailed;
         t.last_error = "旧品图识别失败";
       },
       {S::kConfirmed, S::kConfirmed, S::kFailed, S::kFailed, S::kFailed, S::kFailed}, S::kFailed},
      {"a product name but no facts", [](auto& t, auto&) { t.product_facts.clear(); },
       {S::kWaiting, S::kConfirmed, S::kWaiting, S::kWaiting, S::kWaiting, S::kWaiting}, S::kWaiting},
      {"a source image that cannot be proved", [](auto&, auto& e) { e.source_readable = false; },
       {S::kConfirmed, S::kUnknown, S::kUnknown, S::kWaiting, S::kWaiting, S::kWaiting}, S::kUnknown},
      {"no source image",
       [](auto& t, auto& e) {
         // A blank reference counts as no image: the source point is WAITING for one, where an
         // unreadable but named image in the case before gives UNKNOWN. The readability flag is
         // false in both, so the reference decides.
         t.source_image = " ";
         e.source_readable = false;
       },
       {S::kConfirmed, S::kWaiting, S::kWaiting, S::kWaiting, S::kWaiting, S::kWaiting}, S::kWaiting},
      {"a rejected plan fails the readiness whatever else holds",
       [](auto& t, auto& e) {
         // An unproved source alone would make the readiness UNKNOWN, as two cases above. The
         // rejection takes precedence and makes it FAILED, while the three sample points only
         // wait, since no run has failed.
         t.approval_status = ProductCreativeApprovalStatus::kRejected;
         e.source_readable = false;
       },
       {S::kConfirmed, S::kUnknown, S::kFailed, S::kWaiting, S::kWaiting, S::kWaiting}, S::kFailed},
      {"pending approval", [](auto& t, auto&) { t.approval_status = ProductCreativeApprovalStatus::kPending; },
       {S::kConfirmed, S::kConfirmed, S::kWaiting, S::kWaiting, S::kWaiting, S::kWaiting}, S::kWaiting},
      {"no image tasks", [](auto& t, auto&) { t.image_tasks.clear(); },
       {S::kConfirmed, S::kConfirmed, S::kWaiting, S::kWaiting, S::kWaiting, S::kWaiting}, S::kWaiting},
      {"a sample file outside the asset folder with a PASS",
       [](auto& t, auto& e) {
         // The task names a file but sample_file_readable stays false. The PASS cannot stand
         // without a file to hold it against, so the quality point becomes UNKNOWN along with the
         // file, and the human point goes on waiting.
         pass_sample(t);
         e.verification = ProductImageVerificationStatus::kPass;
       },
       {S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kUnknown, S::kUnknown, S::kWaiting}, S::kUnknown},
      {"a confirmed sample whose verification is a warning",
       [](auto& t, auto& e) {
         pass_sample(t);
         // With the image only GENERATED and the verification a warning, the quality is UNKNOWN.
         // The stored confirmation time then does not count as proof either: the human point is
         // UNKNOWN, not CONFIRMED.
         t.image_tasks[1].status = "GENERATED";
         t.sample_confirmed_at = "2026-01-02T03:04:06+00:00";
         e.sample_file_readable = true;
         e.verification = ProductImageVerificationStatus::kWarning;
       },
       {S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kUnknown, S::kUnknown}, S::kUnknown},
      {"a failed first image",
       [](auto& t, auto& e) {
         pass_sample(t);
         // The image keeps its path and its file reads, yet its FAILED status fails the file,
         // quality and human points. The readiness stays CONFIRMED here, unlike after a failed
         // task, because the task itself is still in quality check.
         t.image_tasks[1].status = "FAILED";
         t.status = ProductCreativeStatus::kQualityCheck;
         e.sample_file_readable = true;
         e.verification = ProductImageVerificationStatus::kFailed;
       },
       {S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kFailed, S::kFailed, S::kFailed}, S::kFailed},
      {"only the first image's status counts for the file",
       [](auto& t, auto&) { t.image_tasks[0].status = "FAILED"; },
       {S::kConfirmed, S::kConfirmed, S::kConfirmed, S::kWaiting, S::kWaiting, S::kWaiting}, S::kWaiting},
  };
  for (const auto& c : cases) {
    // Built anew for each case, since the change edits both objects in place and would otherwise
    // leak into the next case.
    ProductCreativeTask task = approved_task();
    Evidence evidence;
    c.change(task, evidence);
    auto acceptance =
        build_creative_acceptance(task, evidence.source_readable, evidence.sample_file_readable, evidence.verification);
    EXPECT_EQ(states_of(acceptance), c.states) << c.name << ": " << json::to_text(acceptance);
    EXPECT_EQ(acceptance.overall_state, c.overall) << c.name;
    // The flag is the exact opposite of an overall CONFIRMED, so it is also true for FAILED and
    // UNKNOWN lists, not only while the seller's answer is awaited.
    EXPECT_EQ(acceptance.requires_human_confirmation, c.overall != S::kConfirmed) << c.name;
  }
}

TEST(AcceptanceChecklist, DetailsOfAFailedTaskAndItsJsonForm) {
  ProductCreativeTask task = approved_task();
  // Only the status is set, without a last_error, so the readiness point has to fall back on its
  // general sentence. Items 2 to 5 are the four points that a failed task fails.
  task.status = ProductCreativeStatus::kFailed;
  auto without_error = build_creative_acceptance(task, true, false, std::nullopt);
  EXPECT_EQ(without_error.items[2].detail, "上一次样片处理未能继续，请查看结果后重试。");
  EXPECT_EQ(without_error.items[3].detail, "样片未取得可用文件。");
  EXPECT_EQ(without_error.items[4].detail, "样片文件不可用，无法进入质量检查。");
  EXPECT_EQ(without_error.items[5].detail, "样片未通过检查，当前不能人工确认。");

  // The whole text is compared, so a renamed key, a changed label or another order of the members
  // breaks this test. Callers of the command see this same form.
  auto waiting = build_creative_acceptance(approved_task(), true, false, std::nullopt);
  EXPECT_EQ(json::to_text(waiting),
            R"({"task_id":"creative-task-t","overall_state":"WAITING","items":[)"
            R"({"key":"product_facts","label":"商品资料","state":"CONFIRMED","detail":"商品名称和已使用的资料均已确认。"},)"
            R"({"key":"source_image","label":"图片来源","state":"CONFIRMED","detail":"商品源图可在本机读取。"},)"
            R"({"key":"sample_ready","label":"样片生成准备","state":"CONFIRMED","detail":"资料、图片和方案均已确认，可以生成样片。"},)"
            R"({"key":"sample_file","label":"真实文件","state":"WAITING","detail":"尚未发现可核验的样片文件。"},)"
            R"({"key":"quality_check","label":"质量检查","state":"WAITING","detail":"等待可用样片与质量检查结果。"},)"
            R"({"key":"human_confirmation","label":"人工确认","state":"WAITING","detail":"请查看真实样片后再确认。"}],)"
            R"("requires_human_confirmation":true})");
}

}  // namespace
}  // namespace lumora::product_creative
