// One approval-channel watch cycle a year in: the platform's list shows 200
// waiting orders and the channel has 20,000 tasks behind it (20,000 orders
// decided over the year plus the 200 waiting ones). With automatic approval
// off, the cycle hands every listed row to the channel monitor, which looks
// up the order's newest task and, finding it waiting, leaves it for the
// seller: nothing is written, only the lookups run. Reported per cycle
// (`cycle_ms`), beside the same cycle on the same file with the
// channel-order index dropped (`without_index_cycle_ms`), the lookups as
// they ran before the index existed. The cycle shares the background thread
// with message intake, so its time is time buyers wait.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "approvals/approval_channel_monitor.h"
#include "db/connection.h"
#include "db/schema/lookup_indexes.h"
#include "desktop/window_locks.h"
#include "fakes/fake_window_shell.h"
#include "setup_sql.h"

namespace {

using namespace lumora;

constexpr int kDecidedOrders = 20000;
constexpr int kListedOrders = 200;
constexpr std::string_view kChannelId = "approval-channel-a1-prescription";

using lumora::bench::check;
using lumora::bench::run;

std::string order_id(int i) { return "JD" + std::to_string(100000 + i); }

json::Value listed_row(const std::string& order) {
  return json::Value::object({
      {"externalId", json::Value(order)},
      {"kind", json::Value("jd_prescription_order")},
      {"payload", json::Value::object({{"order_id", json::Value(order)},
                                       {"platform_action", json::Value::object({{"adapter", json::Value("jd_prescription")},
                                                                                {"orderId", json::Value(order)}})}})},
  });
}

struct WatchHome : bench::FreshDatabase {
  std::vector<json::Value> listed;

  WatchHome() {
    run(connection,
        "INSERT INTO stores (id, platform, name, integration_kind, running, reply_mode, runtime_state, created_at, "
        "updated_at) VALUES ('s1', '京东', '京东大药房', 'REAL', 1, 'auto', 'STOPPED', 't0', 't0')");
    run(connection,
        "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, enabled, "
        "auto_reconnect, login_status, verification_state, adapter_state, created_at, updated_at) "
        "VALUES ('a1', 's1', '京东', '京东主号', 'p-1', '', 1, 1, 'LOGGED_IN', 'VERIFIED', '', 't0', 't0')");
    run(connection,
        "INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, target_url, "
        "monitor_enabled, auto_approve_enabled, created_at, updated_at) VALUES (?1, 'a1', 's1', '京东', '京麦处方管理', "
        "'https://rx.jd.com/rx/rxInfo_list.action', 1, 0, 't0', 't0')",
        {kChannelId});
    run(connection, "BEGIN");
    for (int i = 0; i < kDecidedOrders + kListedOrders; ++i) {
      const bool waiting = i >= kDecidedOrders;
      const std::string order = order_id(i);
      const std::string payload =
          R"({"approval_authority":"platform_channel_switch","approval_channel_id":")" + std::string(kChannelId) +
          R"(","order_id":")" + order + R"(","platform_action":{"adapter":"jd_prescription","orderId":")" + order +
          R"("},"buyer_note":")" + std::string(120, 'x') + R"("})";
      run(connection,
          "INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, account_id, idempotency_key, "
          "payload_json, approved_by, created_at, updated_at) VALUES (?1, 'PRESCRIPTION_REVIEW', ?2, 'LOW', 's1', "
          "'a1', ?3, ?4, ?5, ?6, ?6)",
          {"task-" + std::to_string(i), waiting ? "PENDING_APPROVAL" : "SUCCEEDED", "key-" + order, payload,
           waiting ? db::SqlValue() : db::SqlValue("channel:" + std::string(kChannelId)),
           "2026-01-01T00:00:00.000Z"});
      if (waiting) listed.push_back(listed_row(order));
    }
    run(connection, "COMMIT");
  }
};

double cycle_ms(WatchHome& home, shell::FakeWindowShell& shell, desktop::WindowLocks& locks) {
  const approvals::ApprovalChannelWindow window{.shell = shell, .locks = locks, .label = "platform-approval-a1-prescription"};
  const approvals::MonitoredChannel channel{.channel_id = std::string(kChannelId),
                                            .account_id = "a1",
                                            .store_id = "s1",
                                            .platform = "京东",
                                            .auto_approve = false,
                                            .target_url = "https://rx.jd.com/rx/rxInfo_list.action"};
  const approvals::ApprovalPageWork work{};
  const auto started = std::chrono::steady_clock::now();
  for (const json::Value& row : home.listed) {
    check(!approvals::monitor_approval_channels(home.connection, window, channel, row, work), "no page action");
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

void BM_ApprovalWatchCycle200Listed20000Tasks(benchmark::State& state) {
  WatchHome home;
  shell::FakeWindowShell shell;
  desktop::WindowLocks locks;
  double with_index = 0;
  double without_index = 0;
  std::int64_t cycles = 0;
  for (auto _ : state) {
    with_index += cycle_ms(home, shell, locks);
    state.PauseTiming();
    run(home.connection, "DROP INDEX idx_workflow_tasks_channel_order");
    without_index += cycle_ms(home, shell, locks);
    check(db::ensure_lookup_indexes(home.connection).has_value(), "index made again");
    state.ResumeTiming();
    ++cycles;
  }
  state.counters["cycle_ms"] = with_index / static_cast<double>(cycles);
  state.counters["without_index_cycle_ms"] = without_index / static_cast<double>(cycles);
  state.counters["tasks"] = kDecidedOrders + kListedOrders;
  state.counters["rows_listed"] = kListedOrders;
}
BENCHMARK(BM_ApprovalWatchCycle200Listed20000Tasks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
