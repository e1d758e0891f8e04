// The approval channel monitor on a real database with scripted page work:
// one task per listed order, the channel's own approval and page action,
// the attempt on record before the page is touched, what each page outcome
// leaves on the task and the channel, no second click after an unconfirmed
// or interrupted one, and the 30 s rule for an order listed again.
#include "approvals/approval_channel_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "approvals/approval_attempt.h"
#include "approvals/approval_channel_monitor_fixture.h"
#include "approvals/workflow_task_decision.h"
#include "db/schema/lookup_indexes.h"

namespace lumora::approvals {
namespace {

using namespace std::chrono_literals;

class ApprovalChannelMonitorTest : public ApprovalChannelHome {
 protected:
  bool monitor(const json::Value& row) { return monitor(connection_, row); }

  bool monitor(db::DbConnection& connection, const json::Value& row) {
    const auto auto_approve = rows("SELECT auto_approve_enabled FROM platform_approval_channels");
    return monitor_approval_channels(connection, ApprovalChannelWindow{shell_, locks_, label_},
                                     MonitoredChannel{.channel_id = std::string(kChannelId),
                                                      .account_id = "a1",
                                                      .store_id = "s1",
                                                      .platform = "京东",
                                                      .auto_approve = auto_approve == "1\n",
                                                      .target_url = "https://rx.jd.com/rx/rxInfo_list.action"},
                                     row, page_work());
  }

  std::string channel_outcome() {
    return rows("SELECT status_message, COALESCE(last_error, '-'), COALESCE(last_success_at, '-'), "
                "connection_state FROM platform_approval_channels");
  }
};

TEST_F(ApprovalChannelMonitorTest, WithAutoApprovalOffEachListedOrderWaitsAsOneChannelTask) {
  EXPECT_FALSE(monitor(jd_row("JD100")));
  EXPECT_FALSE(monitor(jd_row("JD100")));  // listed again: the same task
  EXPECT_FALSE(monitor(jd_row("JD200")));

  EXPECT_EQ(tasks("status, COALESCE(approved_by, '-'), requested_by, risk_level, account_id, store_id"),
            "PENDING_APPROVAL|-|京麦独立处方审批页|LOW|a1|s1\nPENDING_APPROVAL|-|京麦独立处方审批页|LOW|a1|s1\n");
  // Marked as the channel's task (no approval policy decides it) and
  // ingested under the account-scoped occurrence key.
  EXPECT_EQ(tasks("json_extract(payload_json, '$.approval_authority'), json_extract(payload_json, "
                  "'$.approval_channel_id'), json_extract(payload_json, '$.external_id')"),
            "platform_channel_switch|approval-channel-a1-prescription|b1c8dbc01c80d8aa\n"
            "platform_channel_switch|approval-channel-a1-prescription|" +
                approval_occurrence_key("a1", "JD200") + "\n");
  EXPECT_TRUE(actions_.empty());
  EXPECT_EQ(channel_outcome(), "等待建立独立审批会话|-|-|WAITING\n");
}

// Every listed row looks up its order's tasks, in every cycle: a year of a
// channel's tasks must not be read (and each payload parsed) row by row.
// Both lookups of a row, its newest task and its handed-over ones, are
// searched by the channel-order index of a database set up by the start.
TEST_F(ApprovalChannelMonitorTest, AListedOrderIsFoundByTheChannelOrderIndexNotByReadingEveryTask) {
  const std::string order_tasks = "FROM workflow_tasks WHERE account_id = ?1 AND " LUMORA_TASK_APPROVAL_CHANNEL_SQL
                                  " = ?2 AND " LUMORA_TASK_APPROVAL_ORDER_SQL " = ?3";
  for (const std::string& lookup :
       {"SELECT id, status, updated_at " + order_tasks + " ORDER BY created_at DESC, rowid DESC LIMIT 1",
        "SELECT COUNT(*) " + order_tasks + " AND id <> 'task-x' AND status IN ('REJECTED', 'SUCCEEDED')"}) {
    const std::string plan = rows("EXPLAIN QUERY PLAN " + lookup, {"a1", std::string(kChannelId), "JD100"});
    EXPECT_THAT(plan, ::testing::HasSubstr("SEARCH workflow_tasks USING INDEX idx_workflow_tasks_channel_order "
                                         "(account_id=? AND <expr>=? AND <expr>=?)"));
    EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("SCAN workflow_tasks")));
  }
  // The index keeps the lookups' answers: listed again, the order is still
  // its one task.
  EXPECT_FALSE(monitor(jd_row("JD100")));
  EXPECT_FALSE(monitor(jd_row("JD100")));
  EXPECT_EQ(tasks("status"), "PENDING_APPROVAL\n");
}

TEST_F(ApprovalChannelMonitorTest, OccurrenceKeysAndOrderKeys) {
  EXPECT_EQ(approval_occurrence_key("a1", "JD100"), "b1c8dbc01c80d8aa");
  EXPECT_EQ(approval_occurrence_key("a2", "JD100"), "43c89a08f4f6cc59");
  EXPECT_EQ(channel_approver("approval-channel-a1-prescription"), "channel:approval-channel-a1-prescription");

  struct Case {
    std::string_view payload;
    std::string_view key;
  };
  const Case cases[] = {
      {R"({"platform_action":{"orderId":" 77 "},"order_id":"88"})", " 77 "},  // used untrimmed
      {R"({"platform_action":{"orderId":"  "},"order_id":"88"})", "row-1"},   // present but blank
      {R"({"platform_action":{"orderId":12},"order_id":"88"})", "row-1"},     // present, not text
      {R"({"platform_action":{},"order_id":"88"})", "88"},
      {R"({"order_id":""})", "row-1"},
      {R"("a text payload")", "row-1"},
      {"null", "row-1"},
  };
  for (const Case& c : cases) {
    const json::Value entry = json::Value::object({{"payload", *json::parse(c.payload)}});
    EXPECT_EQ(approval_order_key(entry, "row-1"), c.key) << c.payload;
  }
}

TEST_F(ApprovalChannelMonitorTest, AVerifiedPageApprovalSucceedsWithItsReceipt) {
  set_auto_approve(true);
  next_outcome_ = page_outcome(true, true);
  EXPECT_TRUE(monitor(jd_row("JD100")));

  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_EQ(json::to_text(actions_[0]), R"({"adapter":"jd_prescription","externalId":"JD100","orderId":"JD100"})");
  EXPECT_EQ(tasks("status, approved_by, approved_at, executed_at, COALESCE(error_message, '-')"),
            "SUCCEEDED|channel:approval-channel-a1-prescription|2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z|-\n");
  EXPECT_EQ(tasks("result_json"),
            R"({"platformReceipt":{"adapter":"jd_prescription","steps":[{"clicked":true}],"verify":{"verified":true}},)"
            R"("verified":true})"
            "\n");
  EXPECT_EQ(channel_outcome(), "平台审核通过回执已核验|-|2026-03-01T08:00:00.000Z|WAITING\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.approval_verified'"), "1\n");
  EXPECT_EQ(restores_, std::vector<std::string>{"https://rx.jd.com/rx/rxInfo_list.action"});
  EXPECT_EQ(receipt_reads_, 0);  // already confirmed: no second look

  // Still listed a moment later: the finished task keeps it off the page.
  clock_.advance(5s);
  EXPECT_FALSE(monitor(jd_row("JD100")));
  EXPECT_EQ(actions_.size(), 1u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "1\n");

  // Still listed 30 s on, the platform says the order still waits, against
  // the receipt: it comes back as a task for a person and is never clicked
  // again automatically, however often it is listed.
  for (auto elapsed : {30s, 90s}) {
    clock_.set(*parse_rfc3339("2026-03-01T08:00:00.000Z") + elapsed);
    EXPECT_FALSE(monitor(jd_row("JD100")));
  }
  EXPECT_EQ(actions_.size(), 1u);
  EXPECT_EQ(tasks("status, COALESCE(approved_by, '-'), json_extract(payload_json, '$.external_id')"),
            "SUCCEEDED|channel:approval-channel-a1-prescription|b1c8dbc01c80d8aa\n"
            "PENDING_APPROVAL|-|b1c8dbc01c80d8aa:occurrence:2\n");
}

TEST_F(ApprovalChannelMonitorTest, AClickThePageDidNotConfirmFailsTheTaskAndIsNeverRepeated) {
  set_auto_approve(true);
  next_outcome_ = page_outcome(true, false);
  EXPECT_TRUE(monitor(jd_row("JD100")));
  EXPECT_EQ(receipt_reads_, 1);  // looked once more on the restored list

  EXPECT_EQ(tasks("status, error_message, json_extract(result_json, '$.verified'), executed_at"),
            "FAILED|平台已点击通过但未取得回执，禁止自动重试|0|2026-03-01T08:00:00.000Z\n");
  // The channel keeps its message; no audit of a failed dispatch.
  EXPECT_EQ(channel_outcome(), "等待建立独立审批会话|-|-|WAITING\n");
  EXPECT_EQ(audit("platform.approval_dispatch_failed"), "");

  // The order stays listed: never clicked again within 30 s of the failure.
  for (auto elapsed : {0s, 29s}) {
    clock_.set(*parse_rfc3339("2026-03-01T08:00:00.000Z") + elapsed);
    EXPECT_FALSE(monitor(jd_row("JD100")));
  }
  EXPECT_EQ(actions_.size(), 1u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "1\n");

  // Still listed after 30 s: the order comes back as a task for a person,
  // never approved automatically again while it stays listed.
  for (auto elapsed : {30s, 90s}) {
    clock_.set(*parse_rfc3339("2026-03-01T08:00:00.000Z") + elapsed);
    EXPECT_FALSE(monitor(jd_row("JD100")));
  }
  EXPECT_EQ(actions_.size(), 1u);
  EXPECT_EQ(tasks("status, COALESCE(approved_by, '-'), json_extract(payload_json, '$.external_id')"),
            "FAILED|channel:approval-channel-a1-prescription|b1c8dbc01c80d8aa\n"
            "PENDING_APPROVAL|-|b1c8dbc01c80d8aa:occurrence:2\n");
  // Another order of the channel is still approved automatically.
  next_outcome_ = page_outcome(true, true);
  EXPECT_TRUE(monitor(jd_row("JD200")));
  EXPECT_EQ(actions_.size(), 2u);
}

TEST_F(ApprovalChannelMonitorTest, TheAttemptIsOnRecordBeforeThePageIsTouched) {
  set_auto_approve(true);
  next_outcome_ = page_outcome(true, true);
  std::string while_on_page;
  during_action_ = [&] { while_on_page = tasks("status") + audit(kApprovalActionStartedAction); };
  EXPECT_TRUE(monitor(jd_row("JD100")));

  EXPECT_EQ(while_on_page, "EXECUTING\n" + first_task_id() +
                               R"(|{"accountId":"a1","channelId":"approval-channel-a1-prescription","orderId":"JD100"})"
                               "\n");
  EXPECT_EQ(tasks("status"), "SUCCEEDED\n");
  EXPECT_EQ(audit(kApprovalActionInterruptedAction), "");
}

TEST_F(ApprovalChannelMonitorTest, AnAttemptThatCannotBeRecordedClicksNothing) {
  set_auto_approve(true);
  next_outcome_ = page_outcome(true, true);
  exec(R"sql(CREATE TEMP TRIGGER refuse_start BEFORE INSERT ON main.audit_events
             WHEN NEW.action = 'platform.approval_action_started'
             BEGIN SELECT RAISE(ABORT, 'disk refused'); END;)sql");
  EXPECT_FALSE(monitor(jd_row("JD100")));
  EXPECT_TRUE(actions_.empty());
  EXPECT_EQ(tasks("status, approved_by"), "APPROVED|channel:approval-channel-a1-prescription\n");
  EXPECT_EQ(rows("SELECT status_message, last_error LIKE '%disk refused%' FROM platform_approval_channels"),
            "自动审核提交失败，已保留任务供人工处理|1\n");

  // Once the attempt can be recorded, the same task goes through.
  exec("DROP TRIGGER refuse_start;");
  EXPECT_TRUE(monitor(jd_row("JD100")));
  EXPECT_EQ(actions_.size(), 1u);
  EXPECT_EQ(tasks("status"), "SUCCEEDED\n");
}

TEST_F(ApprovalChannelMonitorTest, AnAttemptWithoutItsOutcomeIsHandedToAPersonAndNeverClickedAgain) {
  set_auto_approve(true);
  next_outcome_ = page_outcome(true, true);
  // JD100: the process stops right after the click.
  struct Stopped {};
  after_click_ = [] { throw Stopped{}; };
  EXPECT_THROW(monitor(jd_row("JD100")), Stopped);
  after_click_ = nullptr;
  // JD200: the click is confirmed, but its outcome cannot be written.
  exec(R"sql(CREATE TEMP TRIGGER refuse_outcome BEFORE INSERT ON main.audit_events
             WHEN NEW.action = 'platform.approval_verified'
             BEGIN SELECT RAISE(ABORT, 'disk refused'); END;)sql");
  EXPECT_TRUE(monitor(jd_row("JD200")));
  ASSERT_EQ(actions_.size(), 2u);
  EXPECT_EQ(tasks("status"), "EXECUTING\nEXECUTING\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.approval_verified'"), "0\n");

  // After a restart (a connection of its own, no refusing trigger) both
  // orders are still listed: neither is clicked again, both go to a person.
  auto restarted = db::open_database(state().db_path());
  ASSERT_TRUE(restarted) << restarted.error();
  clock_.advance(5s);
  for (const char* order : {"JD100", "JD200"}) EXPECT_FALSE(monitor(*restarted, jd_row(order))) << order;
  EXPECT_EQ(actions_.size(), 2u);
  const std::string handed_over = "FAILED|" + std::string(kInterruptedApprovalError) + "|2026-03-01T08:00:05.000Z\n";
  EXPECT_EQ(tasks("status, error_message, updated_at"), handed_over + handed_over);
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'platform.approval_action_interrupted' "
                 "ORDER BY rowid"),
            R"({"accountId":"a1","automaticRetry":false,"channelId":"approval-channel-a1-prescription",)"
            R"("error":")" + std::string(kInterruptedApprovalError) + R"(","orderId":"JD100"})" "\n"
            R"({"accountId":"a1","automaticRetry":false,"channelId":"approval-channel-a1-prescription",)"
            R"("error":")" + std::string(kInterruptedApprovalError) + R"(","orderId":"JD200"})" "\n");

  // Still listed 29 s after the hand-over: left alone.
  clock_.advance(29s);
  for (const char* order : {"JD100", "JD200"}) EXPECT_FALSE(monitor(*restarted, jd_row(order))) << order;
  EXPECT_EQ(actions_.size(), 2u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "2\n");
}

TEST_F(ApprovalChannelMonitorTest, AClickConfirmedOnTheRestoredListSucceeds) {
  set_auto_approve(true);
  next_outcome_ = page_outcome(true, false);
  list_receipt_ = json::Value::object({{"listReady", json::Value(true)},
                                       {"orderPresent", json::Value(false)},
                                       {"loadingPresent", json::Value(false)},
                                       {"failureText", json::Value("")}});
  EXPECT_TRUE(monitor(jd_row("JD100")));
  EXPECT_EQ(tasks("status, json_extract(result_json, '$.verified'), "
                  "json_extract(result_json, '$.platformReceipt.listRestoreVerification.orderPresent')"),
            "SUCCEEDED|1|0\n");
  EXPECT_EQ(channel_outcome(), "平台审核通过回执已核验|-|2026-03-01T08:00:00.000Z|WAITING\n");
}

TEST_F(ApprovalChannelMonitorTest, AnOrderListedAgainGetsANewOccurrenceOnlyAfterThirtySeconds) {
  EXPECT_FALSE(monitor(jd_row("JD100")));
  const std::string first = first_task_id();
  testing::exec_statement(connection_, "UPDATE workflow_tasks SET status = 'REJECTED', updated_at = ?1",
                          {"2026-03-01T08:00:10.000Z"});

  clock_.set(*parse_rfc3339("2026-03-01T08:00:39.999Z"));  // 29.999 s: whole seconds 29
  EXPECT_FALSE(monitor(jd_row("JD100")));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "1\n");

  clock_.set(*parse_rfc3339("2026-03-01T08:00:40.000Z"));
  EXPECT_FALSE(monitor(jd_row("JD100")));
  EXPECT_EQ(tasks("status, json_extract(payload_json, '$.external_id')"),
            "REJECTED|b1c8dbc01c80d8aa\nPENDING_APPROVAL|b1c8dbc01c80d8aa:occurrence:2\n");
  const std::string second = rows("SELECT id FROM workflow_tasks WHERE status = 'PENDING_APPROVAL'");
  EXPECT_EQ(audit("platform.approval_reappeared"),
            second.substr(0, second.size() - 1) +
                R"(|{"accountId":"a1","channelId":"approval-channel-a1-prescription","occurrence":2,"orderId":"JD100",)"
                R"("previousTaskId":")" + first + "\"}\n");
}

TEST_F(ApprovalChannelMonitorTest, ATaskApprovedBySomeoneElseIsNeverActedOn) {
  EXPECT_FALSE(monitor(jd_row("JD100")));
  const std::string task = first_task_id();
  ASSERT_TRUE(decide_workflow_task(connection_, task, "APPROVED", std::string("operator"), std::nullopt));

  set_auto_approve(true);
  next_outcome_ = page_outcome(true, true);
  EXPECT_FALSE(monitor(jd_row("JD100")));
  EXPECT_TRUE(actions_.empty());
  EXPECT_EQ(tasks("status, approved_by"), "APPROVED|operator\n");
}

TEST_F(ApprovalChannelMonitorTest, APageActionErrorKeepsTheTaskForTheNextCycle) {
  set_auto_approve(true);
  next_outcome_ = fail("审批项目缺少可核对的订单标识");
  EXPECT_FALSE(monitor(jd_row("JD100")));
  EXPECT_EQ(tasks("status, approved_by"), "APPROVED|channel:approval-channel-a1-prescription\n");
  EXPECT_EQ(channel_outcome(), "自动审核提交失败，已保留任务供人工处理|审批项目缺少可核对的订单标识|-|WAITING\n");
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.error') FROM audit_events "
                 "WHERE action = 'platform.approval_dispatch_failed'"),
            "审批项目缺少可核对的订单标识\n");
  EXPECT_TRUE(restores_.empty());

  // The next cycle dispatches the same task again, and this time it goes
  // through.
  next_outcome_ = page_outcome(true, true);
  EXPECT_TRUE(monitor(jd_row("JD100")));
  EXPECT_EQ(actions_.size(), 2u);
  EXPECT_EQ(tasks("status"), "SUCCEEDED\n");
}

TEST_F(ApprovalChannelMonitorTest, NothingClickedFailsTheTaskWithTheReason) {
  set_auto_approve(true);
  next_outcome_ = page_outcome(false, false, "JD_ORDER_ROW_NOT_FOUND");
  EXPECT_FALSE(monitor(jd_row("JD100")));
  EXPECT_EQ(tasks("status, error_message, json_extract(result_json, '$.reason'), "
                  "json_extract(result_json, '$.verified'), COALESCE(executed_at, '-')"),
            "FAILED|自动审核未执行：JD_ORDER_ROW_NOT_FOUND|JD_ORDER_ROW_NOT_FOUND|0|-\n");
  EXPECT_EQ(channel_outcome(), "自动审核未执行，已保留任务供人工处理|JD_ORDER_ROW_NOT_FOUND|-|WAITING\n");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'platform.approval_dispatch_failed'"),
            R"({"accountId":"a1","clicked":false,"error":"JD_ORDER_ROW_NOT_FOUND","verified":false})"
            "\n");
  EXPECT_TRUE(restores_.empty());
}

TEST_F(ApprovalChannelMonitorTest, AFailedListRestoreIsReportedWithAConfirmedApproval) {
  set_auto_approve(true);
  next_outcome_ = page_outcome(true, true);
  restore_result_ = fail("审批列表恢复超时: list_not_ready");
  EXPECT_TRUE(monitor(jd_row("JD100")));
  EXPECT_EQ(tasks("status"), "SUCCEEDED\n");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'platform.approval_list_restore_failed'"),
            R"({"accountId":"a1","error":"审批列表恢复超时: list_not_ready","platformActionVerified":true})"
            "\n");
}

TEST_F(ApprovalChannelMonitorTest, RowsWithoutAnIdOrAPlatformActionAreNotActedOn) {
  set_auto_approve(true);
  next_outcome_ = page_outcome(true, true);
  EXPECT_FALSE(monitor(json::Value::object({{"externalId", json::Value(42)}})));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "0\n");

  // No platform action: approved by the channel, left for a person.
  json::Value row = jd_row("JD300");
  row["payload"] = json::Value::object({{"order_id", json::Value("JD300")}});
  EXPECT_FALSE(monitor(row));
  EXPECT_EQ(tasks("status, approved_by"), "APPROVED|channel:approval-channel-a1-prescription\n");
  EXPECT_TRUE(actions_.empty());
}

TEST_F(ApprovalChannelMonitorTest, AnActionScriptThatTimesOutOnThePageIsNeverDispatchedAgain) {
  // The real page action: its first script reaches the page and never
  // answers, so it may have clicked.
  int scripts = 0;
  shell_.set_evaluator([&](std::string_view, std::string_view) -> shell::EvaluateResult {
    ++scripts;
    return std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "no answer"});
  });
  ApprovalPageWork work = real_approval_page_work();
  work.run_action = [](shell::WindowShell& shell, std::string_view label, const json::Value& action) {
    return run_platform_approval_action(shell, label, action, [](std::chrono::milliseconds) {});
  };
  work.restore_list = [](shell::WindowShell&, std::string_view, std::string_view) -> Status { return {}; };
  set_auto_approve(true);
  const MonitoredChannel channel{.channel_id = std::string(kChannelId),
                                 .account_id = "a1",
                                 .store_id = "s1",
                                 .platform = "京东",
                                 .auto_approve = true,
                                 .target_url = "https://rx.jd.com/rx/rxInfo_list.action"};
  const ApprovalChannelWindow window{shell_, locks_, label_};

  EXPECT_TRUE(monitor_approval_channels(connection_, window, channel, jd_row("JD100"), work));
  EXPECT_EQ(tasks("status, error_message"), "FAILED|平台已点击通过但未取得回执，禁止自动重试\n");
  const int after_first = scripts;
  EXPECT_GE(after_first, 1);

  clock_.advance(29s);
  EXPECT_FALSE(monitor_approval_channels(connection_, window, channel, jd_row("JD100"), work));
  EXPECT_EQ(scripts, after_first);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "1\n");
}

TEST_F(ApprovalChannelMonitorTest, ThePageActionHoldsTheWindowLock) {
  set_auto_approve(true);
  next_outcome_ = page_outcome(true, true);
  bool taken_elsewhere = true;
  during_action_ = [&] {
    // Another thread (review automation) cannot take the window meanwhile.
    taken_elsewhere = std::async(std::launch::async, [&] { return locks_.try_lock_for(label_, 0ms).has_value(); })
                          .get();
  };
  EXPECT_TRUE(monitor(jd_row("JD100")));
  EXPECT_FALSE(taken_elsewhere);
  EXPECT_TRUE(locks_.try_lock_for(label_, 0ms).has_value());  // released afterwards
}

}  // namespace
}  // namespace lumora::approvals
