// Deciding one workflow task by the approval policies: 200 enabled policies
// (the three defaults and 197 more, all with task types and conditions that
// fit the task except for their last condition item), so every policy is
// looked at before the default high-risk policy decides. Includes the facts
// (task row, store platform, the stock queries) and the audit event.
// Reports p50_us and p95_us of single evaluations with the policies kept
// (goal: P95 ≤ 1 ms on one core: run it with `taskset -c N`), beside the
// evaluation that reads and parses them every time, and, committed, beside
// the floor of the commit alone: the same transaction writing only one audit
// row (`commit_p50_us`, `commit_p95_us`), whose sync the disk decides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "approvals/approval_policy_cache.h"
#include "approvals/policy_evaluation.h"
#include "db/connection.h"
#include "setup_sql.h"

namespace {

using namespace lumora;

constexpr int kGeneratedPolicies = 197;
constexpr std::string_view kTaskId = "task-bench";

using lumora::bench::check;
using lumora::bench::run;

// Policy i: mixed task-type lists and condition shapes over payload paths,
// money texts, shipment words and the Chinese fields; the last item of each
// never holds for the task, so none of them decides.
std::string generated_conditions(int i) {
  switch (i % 4) {
    case 0:
      return R"({"all":[{"field":"risk_level","operator":"eq","value":"HIGH"},)"
             R"({"field":"金额","operator":"gte","value":"¥100"},)"
             R"({"field":"platform","operator":"in","values":"京东,美团"},)"
             R"({"field":"/order/status","operator":"eq","value":"closed"}]})";
    case 1:
      return R"({"all":[{"field":"delivery_status","operator":"equals","value":"shipped"},)"
             R"({"field":"customer_level","operator":"exists"}],)"
             R"("any":[{"field":"可售库存","operator":"lt","value":3},{"field":"kind","value":"refund"}]})";
    case 2:
      return R"({"any":[{"field":"order_status","operator":"contains","value":"cancel"},)"
             R"({"field":"tags","operator":"contains","value":"blacklist"},)"
             R"({"field":"amount","operator":"gt","value":"CNY 99999"}]})";
    default:
      return R"({"all":[{"field":"has_prescription","operator":"falsy"},)"
             R"({"field":"platform","operator":"not_in","values":["jd","taobao"]}]})";
  }
}

std::string generated_task_types(int i) {
  switch (i % 3) {
    case 0: return R"(["*"])";
    case 1: return R"(["refund","address_change","order_cancel"])";
    default: return "[]";
  }
}

struct BenchHome : bench::FreshDatabase {
  BenchHome() {
    run(connection,
        "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('store-1', '京东', 'shop', 't', 't')");
    run(connection,
        "INSERT INTO products (id, store_id, platform_product_id, sku, title, created_at, updated_at) "
        "VALUES ('prod-1', 'store-1', 'pp-1', 'SKU-1', 'Tea', 't', 't')");
    for (int w = 0; w < 8; ++w) {
      run(connection,
          "INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at) "
          "VALUES (?1, 'prod-1', ?2, 40, 3, 2, ?3)",
          {"inv-" + std::to_string(w), "WH-" + std::to_string(w), "2026-01-0" + std::to_string(w + 1) + "T00:00:00Z"});
    }
    for (int i = 0; i < kGeneratedPolicies; ++i) {
      run(connection,
          "INSERT INTO approval_policies (id, name, enabled, priority, action, task_types_json, conditions_json, "
          "note, created_at, updated_at) VALUES (?1, ?1, 1, ?2, ?3, ?4, ?5, '', 't', 't')",
          {"policy-" + std::to_string(i), static_cast<std::int64_t>(i % 50), i % 2 == 0 ? "auto_approve" : "auto_reject",
           generated_task_types(i), generated_conditions(i)});
    }
    // A task whose facts need every lookup: a store, a product found by its
    // SKU after the id queries miss, shipment words inside "order" and items.
    run(connection,
        "INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, payload_json, created_at, "
        "updated_at) VALUES (?1, 'ADDRESS_CHANGE', 'PENDING_APPROVAL', 'HIGH', 'store-1', ?2, 't', 't')",
        {kTaskId,
         R"({"inventory_id":"inv-missing","product_id":"prod-missing","sku":"SKU-1","amount":"¥1,280.00",)"
         R"("order":{"status":"Paid","deliveryStatus":"已发货"},"tags":["vip","repeat"],)"
         R"("items":[{"sku":"SKU-1","qty":1},{"sku":"SKU-2","qty":2},{"sku":"SKU-3","qty":1}],)"
         R"("address":{"province":"浙江","city":"杭州","detail":"文一西路 1 号"}})"});
  }
};

void report_percentiles(benchmark::State& state, std::vector<double>& micros, const std::string& prefix) {
  std::ranges::sort(micros);
  if (micros.empty()) return;
  state.counters[prefix + "p50_us"] = micros[micros.size() / 2];
  state.counters[prefix + "p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

// Evaluations in turn with the policies kept by the cache the commands use
// (`p50_us`, `p95_us`) and read and parsed for every evaluation as before
// (`reread_p50_us`, `reread_p95_us`), each inside its own write
// transaction: committed when `commit`, else rolled back. Committed, the
// commit alone runs in the same turn.
void evaluate_in_turn(benchmark::State& state, bool commit) {
  BenchHome home;
  approvals::ApprovalPolicyCache cache;
  std::vector<double> kept;
  std::vector<double> reread;
  std::vector<double> commit_only;
  auto commit_once = [&] {
    const auto start = std::chrono::steady_clock::now();
    {
      auto transaction = db::Transaction::begin(home.connection, db::Transaction::Mode::kImmediate);
      check(transaction.has_value(), "begin");
      run(home.connection,
          "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
          "VALUES ('bench.commit', 'workflow_task', ?1, '{}', 't')",
          {kTaskId});
      check(transaction->commit().has_value(), "commit");
    }
    commit_only.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  };
  auto evaluate_once = [&](bool with_cache) {
    const auto start = std::chrono::steady_clock::now();
    {
      auto transaction = db::Transaction::begin(home.connection, db::Transaction::Mode::kImmediate);
      check(transaction.has_value(), "begin");
      auto evaluation = with_cache ? approvals::evaluate_policies_for_task(home.connection, kTaskId, cache)
                                   : approvals::evaluate_policies_for_task(home.connection, kTaskId);
      check(evaluation.has_value() && evaluation->policy_id == "policy-default-high-risk-human", "evaluation");
      if (commit) check(transaction->commit().has_value(), "commit");
    }
    (with_cache ? kept : reread)
        .push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  };
  bool kept_first = true;
  for (auto _ : state) {
    evaluate_once(kept_first);
    evaluate_once(!kept_first);
    if (commit) commit_once();
    kept_first = !kept_first;
  }
  state.counters["policies"] = kGeneratedPolicies + 3;
  report_percentiles(state, kept, "");
  report_percentiles(state, reread, "reread_");
  report_percentiles(state, commit_only, "commit_");
}

// Committed, as the evaluate command and task creation hold it (the
// commit's sync included).
void BM_EvaluateTaskAgainst200Policies(benchmark::State& state) { evaluate_in_turn(state, true); }
BENCHMARK(BM_EvaluateTaskAgainst200Policies)->Unit(benchmark::kMillisecond)->Iterations(500);

// The same rolled back: the evaluation's own work.
void BM_EvaluateTaskAgainst200PoliciesRolledBack(benchmark::State& state) { evaluate_in_turn(state, false); }
BENCHMARK(BM_EvaluateTaskAgainst200PoliciesRolledBack)->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace
