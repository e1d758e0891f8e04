// Review automation: the seller's decision on a workflow task, in process
// with the fake window shell and scripted page work for the platform step,
// and through lumora-invoke, where no approval window can be open.
#include "approvals/review_automation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "approvals/approval_attempt.h"
#include "approvals/approval_event_ingestion.h"
#include "approvals/approval_channel_monitor_fixture.h"
#include "operations/operations_snapshot.h"
#include "workflow_fixture.h"

namespace lumora::approvals {
namespace {

using namespace std::chrono_literals;

TEST(ReviewDecision, BlanksAndCaseAreIgnoredAnythingElseIsRefused) {
  EXPECT_EQ(review_decision("  APPROVE\t"), "approve");
  EXPECT_EQ(review_decision("Reject"), "reject");
  for (std::string_view refused : {"approved", "", "yes", "批准"}) {
    EXPECT_EQ(review_decision(refused).error(), kReviewDecisionError) << refused;
  }
}

class ReviewAutomationTest : public ApprovalChannelHome {
 protected:
  void SetUp() override {
    ApprovalChannelHome::SetUp();
    // The channel's list showed the order; the task waits for the seller.
    ASSERT_FALSE(monitor(jd_row("JD100")));
    task_ = first_task_id();
  }

  bool monitor(const json::Value& row, bool auto_approve = false) {
    return monitor_approval_channels(connection_, ApprovalChannelWindow{shell_, locks_, label_},
                                     MonitoredChannel{.channel_id = std::string(kChannelId),
                                                      .account_id = "a1",
                                                      .store_id = "s1",
                                                      .platform = "京东",
                                                      .auto_approve = auto_approve,
                                                      .target_url = "https://rx.jd.com/rx/rxInfo_list.action"},
                                     row, page_work());
  }

  Result<operations::OperationsSnapshot> review(std::string_view decision,
                                                std::optional<std::string> reason = std::nullopt) {
    const ApprovalReviewInput input{.id = task_, .decision = std::string(decision), .reason = std::move(reason)};
    LUMORA_TRY(review_workflow_task(connection_, input, *review_decision(decision),
                                    ReviewSurfaces{.shell = &shell_, .locks = &locks_, .work = page_work()}));
    return operations::load_operations_snapshot(connection_);
  }

  // A program stopped while approving task `id` on the page: a child process
  // with its own connection, killed inside the page action.
  void approve_killed_on_the_page(const std::string& id) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      auto connection = db::open_database(state().db_path());
      if (!connection) ::_exit(2);
      during_action_ = [] { ::kill(::getpid(), SIGKILL); };
      const ApprovalReviewInput input{.id = id, .decision = "approve", .reason = std::nullopt};
      (void)review_workflow_task(*connection, input, "approve",
                                 ReviewSurfaces{.shell = &shell_, .locks = &locks_, .work = page_work()});
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  std::string task_;
};

TEST_F(ReviewAutomationTest, ApprovingAChannelTaskApprovesTheOrderOnThePage) {
  next_outcome_ = page_outcome(true, true);
  auto snapshot = review("approve", "  处方已核对  ");
  ASSERT_TRUE(snapshot) << snapshot.error();

  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_EQ(json::to_text(actions_[0]), R"({"adapter":"jd_prescription","externalId":"JD100","orderId":"JD100"})");
  EXPECT_EQ(tasks("status, approved_by, json_extract(result_json, '$.verified'), executed_at"),
            "SUCCEEDED|operator|1|2026-03-01T08:00:00.000Z\n");
  EXPECT_EQ(rows("SELECT status_message, COALESCE(last_error, '-'), last_success_at FROM platform_approval_channels"),
            "人工批准后平台回执已核验|-|2026-03-01T08:00:00.000Z\n");
  // The note is kept trimmed.
  EXPECT_EQ(audit("workflow_task.review_note_added"),
            task_ + R"(|{"decision":"approve","note":"处方已核对","reviewer":"operator"})" + "\n");
  // The answer is the snapshot after the page step.
  const auto task_view = std::find_if(snapshot->approvals.begin(), snapshot->approvals.end(),
                                      [&](const auto& view) { return view.id == task_; });
  ASSERT_NE(task_view, snapshot->approvals.end());
  EXPECT_EQ(task_view->execution_status, "succeeded_platform");
}

TEST_F(ReviewAutomationTest, PageOutcomesThatDoNotConfirm) {
  // A click the page did not confirm: answered, the task FAILED for good.
  next_outcome_ = page_outcome(true, false);
  ASSERT_TRUE(review("approve"));
  EXPECT_EQ(tasks("status, error_message, json_extract(result_json, '$.verified')"),
            "FAILED|平台已点击通过但未取得回执，禁止自动重试|0\n");
  EXPECT_EQ(rows("SELECT status_message FROM platform_approval_channels"), "等待建立独立审批会话\n");

  // Nothing clicked, or an action that could not start: an error, the
  // task stays approved by the seller.
  const std::pair<Result<PlatformApprovalOutcome>, std::string_view> cases[] = {
      {page_outcome(false, false, "JD_APPROVE_CONTROL_NOT_FOUND"), kReviewControlUnavailableError},
      {fail("平台审批动作不是受支持的独立处方通道"), "平台审批动作不是受支持的独立处方通道"},
  };
  for (const auto& [outcome, error] : cases) {
    ASSERT_FALSE(monitor(jd_row("JD" + std::to_string(actions_.size() + 200))));
    task_ = rows("SELECT id FROM workflow_tasks WHERE status = 'PENDING_APPROVAL'");
    task_.pop_back();
    next_outcome_ = outcome;
    auto answer = review(" approve ");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
    EXPECT_EQ(rows("SELECT status, approved_by FROM workflow_tasks WHERE id = ?1", {task_}), "APPROVED|operator\n");
  }
}

TEST_F(ReviewAutomationTest, ApprovingWithTheWindowClosedKeepsTheTaskApproved) {
  ASSERT_TRUE(shell_.close(label_));
  next_outcome_ = page_outcome(true, true);
  auto answer = review("approve");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kReviewWindowClosedError);
  EXPECT_TRUE(actions_.empty());
  EXPECT_EQ(tasks("status, approved_by"), "APPROVED|operator\n");

  // A second review is refused: the task no longer waits.
  auto again = review("approve");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "任务当前状态为 APPROVED，不能审批");
}

TEST_F(ReviewAutomationTest, RejectingNeverTouchesThePage) {
  // The reason goes to the decision as written and into the note trimmed.
  ASSERT_TRUE(review("REJECT", "  超量处方  "));
  EXPECT_EQ(tasks("status, error_message"), "REJECTED|  超量处方  \n");
  EXPECT_EQ(audit("workflow_task.review_note_added"),
            task_ + R"(|{"decision":"reject","note":"超量处方","reviewer":"operator"})" + "\n");

  // A blank reason leaves no note.
  ASSERT_FALSE(monitor(jd_row("JD200")));
  task_ = rows("SELECT id FROM workflow_tasks WHERE status = 'PENDING_APPROVAL'");
  task_.pop_back();
  ASSERT_TRUE(review("reject", "   "));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'workflow_task.review_note_added'"), "1\n");
  EXPECT_TRUE(actions_.empty());
}

TEST_F(ReviewAutomationTest, RacingTheMonitorOnOneWindowClicksOnce) {
  // The seller approves while the cycle's monitor, with automatic approval
  // on, meets the same order: whichever decides first acts, once.
  next_outcome_ = page_outcome(true, true);
  std::atomic<bool> monitor_acted = false;
  during_action_ = [&] { std::this_thread::sleep_for(50ms); };
  std::thread cycle([&] {
    auto connection = db::open_database(state().db_path());
    ASSERT_TRUE(connection);
    monitor_acted = monitor_approval_channels(
        *connection, ApprovalChannelWindow{shell_, locks_, label_},
        MonitoredChannel{.channel_id = std::string(kChannelId),
                         .account_id = "a1",
                         .store_id = "s1",
                         .platform = "京东",
                         .auto_approve = true,
                         .target_url = "https://rx.jd.com/rx/rxInfo_list.action"},
        jd_row("JD100"), page_work());
  });
  auto reviewed = review("approve");
  cycle.join();

  EXPECT_EQ(actions_.size(), 1u);
  EXPECT_EQ(tasks("status"), "SUCCEEDED\n");
  // Exactly one side won the task.
  EXPECT_NE(monitor_acted.load(), reviewed.has_value());
}

// The program stopped while the seller's approval was being clicked on the
// page: whether the platform took it is unknown. The task is on record as
// being submitted, and the next program's hand over gives it to the seller
// to check on the platform; before, it read "已批准，待平台提交" for ever,
// and a second approval was refused. A live approval of this process is
// never taken for a stopped one.
TEST_F(ReviewAutomationTest, AnApprovalStoppedOnThePageGoesToTheSellerAtTheNextStart) {
  approve_killed_on_the_page(task_);
  if (HasFatalFailure()) return;
  EXPECT_EQ(tasks("status, approved_by"), "EXECUTING|operator\n");

  // The next program's cycle hands stopped attempts over before it reads any list.
  hand_over_interrupted_approvals(connection_);
  EXPECT_EQ(tasks("status, error_message"), "FAILED|" + std::string(kInterruptedReviewError) + "\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.approval_action_interrupted' "
                 "AND entity_id = ?1",
                 {task_}),
            "1\n");
  // Listed again, the order is the seller's: automatic approval leaves it.
  clock_.advance(std::chrono::minutes(5));
  ASSERT_FALSE(monitor(jd_row("JD100"), true));
  EXPECT_TRUE(actions_.empty());

  // This process's own approval, while its page action runs, is left alone
  // by the same hand over (the cycle's watch runs it at every pass).
  ASSERT_FALSE(monitor(jd_row("JD300")));
  task_ = rows("SELECT id FROM workflow_tasks ORDER BY rowid DESC LIMIT 1");
  task_.pop_back();
  next_outcome_ = page_outcome(true, true);
  during_action_ = [&] {
    auto cycle = db::open_database(state().db_path());
    ASSERT_TRUE(cycle);
    hand_over_interrupted_approvals(*cycle);
  };
  auto reviewed = review("approve");
  ASSERT_TRUE(reviewed) << reviewed.error();
  EXPECT_EQ(rows("SELECT status FROM workflow_tasks WHERE id = ?1", {task_}), "SUCCEEDED\n");
}

// A platform's approval event is outside input: one whose channel id is a
// number, approved by the seller and stopped on the page like another task,
// hands both over at the next start instead of keeping every stopped
// approval "平台提交中" for ever.
TEST_F(ReviewAutomationTest, AnOddChannelIdInAnEventHoldsBackNoStoppedApproval) {
  IngestApprovalEventInput event{
      .platform = "京东",
      .external_id = "JD200",
      .kind = "jd_prescription_order",
      .risk_level = std::nullopt,
      .store_id = "s1",
      .account_id = "a1",
      .payload = *json::parse(
          R"({"approval_channel_id":7,"platform_action":{"adapter":"jd_prescription","orderId":"JD200"}})")};
  ASSERT_TRUE(store_approval_event(connection_, event));
  const std::string odd = rows("SELECT id FROM workflow_tasks WHERE id <> ?1", {task_});
  ASSERT_FALSE(odd.empty());
  for (const std::string& id : {task_, odd.substr(0, odd.size() - 1)}) {
    approve_killed_on_the_page(id);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(tasks("status"), "EXECUTING\nEXECUTING\n");

  hand_over_interrupted_approvals(connection_);
  const std::string handed = "FAILED|" + std::string(kInterruptedReviewError) + "\n";
  EXPECT_EQ(tasks("status, error_message"), handed + handed);
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.channelId') FROM audit_events "
                 "WHERE action = 'platform.approval_action_interrupted' ORDER BY rowid"),
            std::string(kChannelId) + "\n7\n");
}

// The seller's rejection is local: the platform keeps listing the order.
// When it shows up again as a new task, automatic approval (switched on
// since, or busy with other rows at the time) leaves it to the seller
// instead of approving on the page what they rejected.
TEST_F(ReviewAutomationTest, AnOrderTheSellerRejectedIsNeverApprovedAutomaticallyWhenListedAgain) {
  ASSERT_TRUE(review("reject", "处方不合规"));
  next_outcome_ = page_outcome(true, true);
  for (auto elapsed : {30s, 90s}) {
    clock_.set(*parse_rfc3339("2026-03-01T08:00:00.000Z") + elapsed);
    EXPECT_FALSE(monitor(jd_row("JD100"), true));
  }
  EXPECT_TRUE(actions_.empty());
  EXPECT_EQ(tasks("status, COALESCE(approved_by, '-'), json_extract(payload_json, '$.external_id')"),
            "REJECTED|-|b1c8dbc01c80d8aa\n"
            "PENDING_APPROVAL|-|b1c8dbc01c80d8aa:occurrence:2\n");

  // The seller may still approve the new task, which then goes to the page.
  task_ = rows("SELECT id FROM workflow_tasks WHERE status = 'PENDING_APPROVAL'");
  ASSERT_FALSE(task_.empty());
  task_.pop_back();
  ASSERT_TRUE(review("approve"));
  EXPECT_EQ(actions_.size(), 1u);
  // Another order of the channel is still approved automatically.
  EXPECT_TRUE(monitor(jd_row("JD200"), true));
  EXPECT_EQ(actions_.size(), 2u);
}

class ReviewAutomationInvoke : public WorkflowHome {
 protected:
  void SetUp() override {
    WorkflowHome::SetUp();
    exec(kChannelScene);
    exec(R"sql(
      INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, account_id, payload_json,
                                  created_at, updated_at) VALUES
        ('task-channel', 'PRESCRIPTION_REVIEW', 'PENDING_APPROVAL', 'LOW', 's1', 'a1',
         '{"approval_channel_id":"approval-channel-a1-prescription","platform_action":{"adapter":"jd_prescription","orderId":"JD100"}}',
         't1', 't1'),
        ('task-plain', 'REFUND', 'PENDING_APPROVAL', 'HIGH', 's1', 'a1', '{"order_id":"JD7"}', 't1', 't1'),
        ('task-broken', 'REFUND', 'PENDING_APPROVAL', 'HIGH', 's1', 'a1', '{"platform_action":', 't1', 't1');
    )sql");
  }
};

TEST_F(ReviewAutomationInvoke, WithoutTheDesktopAChannelApprovalStaysApprovedAndReportsIt) {
  EXPECT_EQ(invoke_error("review_automation", R"({"input":{"id":"task-channel","decision":"approve"}})"),
            kReviewWindowClosedError);
  EXPECT_EQ(task_row("task-channel", "status, approved_by, result_json"), "APPROVED|operator|{}\n");

  // Tasks without a platform action (or whose payload does not parse) are
  // only approved, and the operations snapshot answers.
  for (std::string_view task : {"task-plain", "task-broken"}) {
    const json::Value answer =
        invoke("review_automation", R"({"input":[")" + std::string(task) + R"(","approve",null]})");
    EXPECT_NE(answer.find("approval_policies"), nullptr) << task;
    EXPECT_EQ(task_row(std::string(task), "status, approved_by"), "APPROVED|operator\n");
  }
}

TEST_F(ReviewAutomationInvoke, ARefusedDecisionChangesNothing) {
  EXPECT_EQ(invoke_error("review_automation", R"({"input":{"id":"task-channel","decision":"approved"}})"),
            kReviewDecisionError);
  EXPECT_EQ(task_row("task-channel", "status"), "PENDING_APPROVAL\n");
  EXPECT_EQ(invoke_error("review_automation", R"({"input":{"id":"task-missing","decision":"reject"}})"),
            "任务 task-missing 不存在");
}

}  // namespace
}  // namespace lumora::approvals
