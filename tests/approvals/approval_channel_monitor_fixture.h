// A JD pharmacy store with one approval channel on a real database, a fixed
// clock and scripted page work standing in for the platform page: each test
// says what the next approval action reports (and what happens during it
// and right after its click), and the fixture counts the actions, list
// restores and receipt reads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approval_channel_monitor.h"
#include "common/clock.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "desktop/window_locks.h"
#include "fakes/fake_window_shell.h"
#include "stores/account_windows.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::approvals {

// The same id is written out in kChannelScene, and tests expect it in approver names and audit
// details, so they have to change together.
inline constexpr std::string_view kChannelId = "approval-channel-a1-prescription";

// Monitoring is on and automatic approval off, so a test that wants page actions has to call
// set_auto_approve(true) first. The 't0' times are placeholders, not parseable timestamps.
inline constexpr std::string_view kChannelScene = R"sql(
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                      runtime_state, created_at, updated_at)
    VALUES ('s1', '京东', '京东大药房', 'REAL', NULL, 1, 'auto', 'STOPPED', 't0', 't0');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, enabled,
                                 auto_reconnect, login_status, verification_state, adapter_state,
                                 created_at, updated_at)
    VALUES ('a1', 's1', '京东', '京东主号', 'p-1', '', 1, 1, 'LOGGED_IN', 'VERIFIED', '', 't0', 't0');
  INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, target_url,
                                          monitor_enabled, auto_approve_enabled, created_at, updated_at)
    VALUES ('approval-channel-a1-prescription', 'a1', 's1', '京东', '京麦处方管理',
            'https://rx.jd.com/rx/rxInfo_list.action', 1, 0, 't0', 't0');
)sql";

// A pending row of the JD list as the list reader gives it.
inline json::Value jd_row(std::string_view order) {
  // The order id appears at four places, because the code under test reads it from more than one:
  // the action's orderId comes before the payload's order_id. Tests replace the payload to take
  // the action away.
  return json::Value::object({
      {"externalId", json::Value(order)},
      {"kind", json::Value("jd_prescription_order")},
      {"riskLevel", json::Value("LOW")},
      {"requestedBy", json::Value("京麦独立处方审批页")},
      {"payload", json::Value::object({{"order_id", json::Value(order)},
                                       {"platform_action", json::Value::object({
                                                               {"adapter", json::Value("jd_prescription")},
                                                               {"orderId", json::Value(order)},
                                                               {"externalId", json::Value(order)},
                                                           })}})},
  });
}

// Both flags are written twice, into the receipt and into the outcome's own fields, so that the
// two agree. A reason also marks the step as not recoverable; with an empty one both keys are left
// out, as for a plain successful click.
inline PlatformApprovalOutcome page_outcome(bool clicked, bool verified, std::string_view reason = "") {
  json::Value step = json::Value::object({{"clicked", json::Value(clicked)}});
  if (!reason.empty()) {
    step["reason"] = json::Value(reason);
    step["recoverable"] = json::Value(false);
  }
  return PlatformApprovalOutcome{
      .receipt = json::Value::object({{"adapter", json::Value("jd_prescription")},
                                      {"steps", json::Value::array({step})},
                                      {"verify", json::Value::object({{"verified", json::Value(verified)}})}}),
      .clicked = clicked,
      .verified = verified};
}

class ApprovalChannelHome : public app::OpenedHomeTest {
 protected:
  // The clock override is a member and so is already active here, but the clock gets its known
  // time only after the base set-up. The window is created because page work is addressed to its
  // label.
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kChannelScene);
    clock_.set(*parse_rfc3339("2026-03-01T08:00:00.000Z"));
    ASSERT_TRUE(shell_.create(shell::WindowOptions{.label = label_, .url = "https://rx.jd.com/rx/rxInfo_list.action"}));
  }

  // The scripted page: the next action's outcome, and what the receipt read
  // on the restored list answers.
  ApprovalPageWork page_work() {
    // The callbacks hold this fixture by pointer, so the returned value must not outlive the test.
    // They read the scripted fields when called, so a test may change them between cycles.
    return ApprovalPageWork{
        .run_action = [this](shell::WindowShell&, std::string_view label,
                             const json::Value& action) -> Result<PlatformApprovalOutcome> {
          // Recorded before the outcome is known, so an action that returns an error counts as
          // well.
          actions_.push_back(action);
          EXPECT_EQ(label, label_);
          // Runs in the middle of the action, which lets a test look at the database or the window
          // lock at that moment.
          if (during_action_) during_action_();
          return next_outcome_;
        },
        .restore_list = [this](shell::WindowShell&, std::string_view, std::string_view target) -> Status {
          // Counted even when the scripted restore fails.
          restores_.emplace_back(target);
          return restore_result_;
        },
        .read_receipt = [this](shell::WindowShell&, std::string_view, const json::Value&) -> Result<json::Value> {
          ++receipt_reads_;
          return list_receipt_;
        },
        .after_click = [this] {
          // The check is needed because calling an empty std::function throws. A test may throw
          // from its own hook to act as a process that stops right after the click.
          if (after_click_) after_click_();
        },
    };
  }

  // Updates every channel; the scene has just one.
  void set_auto_approve(bool on) {
    testing::exec_statement(connection_, "UPDATE platform_approval_channels SET auto_approve_enabled = ?1",
                            {on ? 1 : 0});
  }

  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  // With a fixed clock several tasks can share one created_at, so rowid settles their order.
  std::string tasks(std::string_view columns) {
    return rows("SELECT " + std::string(columns) + " FROM workflow_tasks ORDER BY created_at, rowid");
  }

  // The oldest task's id.
  std::string first_task_id() {
    std::string id = rows("SELECT id FROM workflow_tasks ORDER BY created_at, rowid LIMIT 1");
    // Drops the newline that ends the row. The check matters because pop_back on an empty string
    // is undefined.
    if (!id.empty()) id.pop_back();
    return id;
  }

  std::string audit(std::string_view action) {
    return rows("SELECT entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid", {action});
  }

  FixedClock clock_;
  // Refers to clock_, so it must stay below it: members are destroyed in reverse order, and the
  // override ends before its clock does.
  ScopedClockOverride clock_override_{clock_};
  shell::FakeWindowShell shell_;
  desktop::WindowLocks locks_;
  const std::string label_ = stores::approval_window_label("a1");

  // By default nothing is clicked, so a test that expects an approval has to script one.
  Result<PlatformApprovalOutcome> next_outcome_ = page_outcome(false, false, "JD_ORDER_ROW_NOT_FOUND");
  Status restore_result_{};
  // By default the restored list still shows the order, which does not confirm a click. With
  // orderPresent false on a ready list that is not loading, the approval counts as verified.
  Result<json::Value> list_receipt_ = json::Value::object({{"listReady", json::Value(true)},
                                                           {"orderPresent", json::Value(true)},
                                                           {"failureText", json::Value("")}});
  std::function<void()> during_action_;
  std::function<void()> after_click_;
  std::vector<json::Value> actions_;
  std::vector<std::string> restores_;
  int receipt_reads_ = 0;
};

}  // namespace lumora::approvals
