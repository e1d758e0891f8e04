// Approval events through the real command layer: one task per event, the
// refusals in their order, the normalised payload and the key's scope.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "approvals/approval_event_ingestion.h"
#include "common/json/json.h"
#include "workflow_fixture.h"
#include "workflow_fixture_rows.h"

namespace lumora::approvals {
namespace {

// Sends approval events through the ingest_approval_event command and reads the result back from
// the database tables. Each test starts from the same fixture rows, sends its events as JSON text,
// and compares the stored task, its idempotency key and the audit rows with exact text. The key is
// built from platform, store and external id, so most tests turn on whether two events share it.
// The last test sends the same event from two threads at once, where only the key can keep the
// second from making a task.
class ApprovalEventIngestion : public WorkflowHome {
 protected:
  // The rows go in after the base set-up. The tests count on their stores and accounts, such as
  // s-mt with a-mt1 and a-mt2, and s-jd with a-jd.
  void SetUp() override {
    WorkflowHome::SetUp();
    exec(kWorkflowFixtureRows);
  }

  // The input is pasted in as text, not built as a value, so blanks, JSON escapes and absent
  // members reach the command just as the test wrote them. The caller must pass complete JSON.
  json::Value ingest(std::string_view input_json) {
    return invoke("ingest_approval_event", std::string(R"({"input":)") + std::string(input_json) + "}");
  }
};

TEST_F(ApprovalEventIngestion, TheSameEventTwiceIsOneTaskAndTwoIngestionEvents) {
  constexpr std::string_view kEvent =
      R"({"platform":"meituan","external_id":"rx-1","kind":"prescription_review","store_id":"s-mt"})";
  const json::Value first = ingest(kEvent);
  // Read before the second call, so the id surely belongs to the task of the first event.
  const std::string id = newest_task_id();
  // Platform and id differ in blanks and letter case, and the kind and account differ altogether,
  // yet the key is again approval-event:meituan:s-mt:rx-1.
  const json::Value second = ingest(
      R"({"platform":" MeiTuan ","external_id":" rx-1 ","kind":"other","store_id":"s-mt","account_id":"a-mt2"})");

  EXPECT_NE(item_with_id(*first.find("approvals"), id), nullptr) << "answers the operations snapshot";
  EXPECT_NE(item_with_id(*second.find("approvals"), id), nullptr);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "1\n");
  // The row still shows the first event: the type of a prescription review and no account. A
  // duplicate leaves the stored task as it was, even when it names account a-mt2.
  EXPECT_EQ(task_row(id, "task_type, store_id, account_id, idempotency_key, status"),
            "MEITUAN_PRESCRIPTION_REVIEW|s-mt|NULL|approval-event:meituan:s-mt:rx-1|PENDING_APPROVAL\n");
  // Both calls are logged, in insertion order. The first entry holds the normalised kind and
  // platform, while the duplicate's holds the caller's own platform, trimmed but with its capitals
  // kept.
  EXPECT_EQ(rows("SELECT entity_type, entity_id, detail_json FROM audit_events WHERE action = 'approval_event.ingested' "
                 "ORDER BY rowid"),
            "approval_event|rx-1|{\"kind\":\"meituan_prescription_audit\",\"platform\":\"meituan\","
            "\"result\":\"approval event normalized\"}\n"
            "approval_event|rx-1|{\"kind\":\"other\",\"platform\":\"MeiTuan\","
            "\"result\":\"duplicate approval event ignored\"}\n");
  EXPECT_EQ(audit_rows("workflow_task.duplicate"),
            id + "|{\"idempotencyKey\":\"approval-event:meituan:s-mt:rx-1\"}\n");
  // The companion row in tasks takes its id from the workflow task, so it must exist just once as
  // well.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tasks WHERE id = ?1", {"task-approval-" + id}), "1\n");
}

TEST_F(ApprovalEventIngestion, RefusalsInTheirOrderWriteNothing) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  const std::array<Case, 10> cases{{
      {R"({"platform":"  ","external_id":"","kind":""})", "平台不能为空"},
      {R"({"platform":"jd","external_id":" \u3000","kind":""})", "平台审批 ID不能为空"},
      {R"({"platform":"jd","external_id":"e1","kind":" "})", "审批类型不能为空"},
      {R"({"platform":"jd","external_id":"e1","kind":"k","store_id":"s-none","account_id":"a-none"})",
       "店铺 s-none 不存在"},
      {R"({"platform":" 京东 ","external_id":"e1","kind":"k","store_id":" s-mt "})",
       "审批事件平台 京东 与店铺平台 美团 不匹配"},
      {R"({"platform":"jd","external_id":"e1","kind":"k","account_id":"a-none"})", "账号档案 a-none 不存在"},
      {R"({"platform":"jd","external_id":"e1","kind":"k","account_id":"a-mt1"})",
       "审批事件平台 jd 与账号平台 meituan 不匹配"},
      {R"({"platform":"美团","external_id":"e1","kind":"k","store_id":"s-jd","account_id":"a-mt1"})",
       "审批事件平台 美团 与店铺平台 jd 不匹配"},
      {R"({"platform":"jd","external_id":"e1","kind":"k","store_id":"s-jd","account_id":"a-mt1"})",
       "审批事件平台 jd 与账号平台 meituan 不匹配"},
      {R"({"platform":"mt","external_id":"e1","kind":"k","store_id":"s-mt","account_id":"a-jd"})",
       "审批事件平台 mt 与账号平台 jd 不匹配"},
  }};
  // Compared with the count after the refusals instead of with zero, so audit rows written before
  // this point do not matter.
  const std::string audit_before = rows("SELECT COUNT(*) FROM audit_events");
  for (const Case& c : cases) {
    EXPECT_EQ(invoke_error("ingest_approval_event", std::string(R"({"input":)") + std::string(c.input) + "}"),
              c.error)
        << c.input;
  }
  // A second Meituan store is needed to reach the last refusal: store and account must both agree
  // with the event's platform before their mismatch shows. Account a-mt1 belongs to s-mt, not to
  // s-mt2.
  exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s-mt2', 'meituan', '二店', 't', 't')");
  EXPECT_EQ(invoke_error("ingest_approval_event",
                         R"({"input":{"platform":"美团","external_id":"e1","kind":"k","store_id":"s-mt2",)"
                         R"("account_id":"a-mt1"}})"),
            "账号与店铺不匹配");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events"), audit_before);
}

TEST_F(ApprovalEventIngestion, TheKeyTakesTheStoreNotTheAccount) {
  struct Case {
    std::string_view input;
    std::string_view stored;  // store_id|account_id|idempotency_key
  };
  // In the first case no store is given, so it comes from account a-mt1 and s-mt goes into the
  // key. Blank store and account are stored as NULL and the key says unscoped. "Mei Tuan" with a
  // blank inside is not taken for Meituan: it becomes mei_tuan. The id o-1 occurs under two
  // platforms without a clash, because the platform is part of the key.
  const std::array<Case, 5> cases{{
      {R"({"platform":"meituan","external_id":"o-1","kind":"meituan_order_audit","account_id":" a-mt1 "})",
       "s-mt|a-mt1|approval-event:meituan:s-mt:o-1"},
      {R"({"platform":"Mei Tuan","external_id":"o-2","kind":"order_audit","store_id":"  ","account_id":""})",
       "NULL|NULL|approval-event:mei_tuan:unscoped:o-2"},
      {R"({"platform":"美团","external_id":"o-3","kind":"order_audit","store_id":"s-mt"})",
       "s-mt|NULL|approval-event:meituan:s-mt:o-3"},
      {R"({"platform":"JD","external_id":"o-1","kind":"order_audit","store_id":"s-jd","account_id":"a-jd"})",
       "s-jd|a-jd|approval-event:jd:s-jd:o-1"},
      {R"({"platform":"jd","external_id":"o-9","kind":"jd_order_review"})", "NULL|NULL|approval-event:jd:unscoped:o-9"},
  }};
  for (const Case& c : cases) {
    ingest(c.input);
    // Read straight after each call, while the newest task is still the one this case made.
    EXPECT_EQ(task_row(newest_task_id(), "store_id, account_id, idempotency_key"), std::string(c.stored) + "\n")
        << c.input;
  }
  // The other account of the same store: the same key, so no new task.
  ingest(R"({"platform":"meituan","external_id":"o-1","kind":"meituan_order_audit","account_id":"a-mt2"})");
  // Five cases made five tasks, and the sixth call added none.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "5\n");
}

TEST_F(ApprovalEventIngestion, PayloadIsNormalisedAndTheKindMapped) {
  struct Case {
    std::string_view input;
    std::string_view stored;  // task_type|payload_json
  };
  // A payload that is not an object is kept whole under source_payload, and null leaves no member.
  // An object is merged into the stored one, but the event's own fields win: the payload's
  // "taobao" and "x" give way to jd and e-4, while z stays. The mapped kind depends on the
  // platform too, so prescription_review becomes jd_prescription_order here.
  const std::array<Case, 5> cases{{
      {R"({"platform":"jd","external_id":"e-1","kind":"refund","payload":"退款理由"})",
       R"(REFUND|{"approval_kind":"refund_after_sales","external_id":"e-1","platform":"jd",)"
       R"("source_approval_kind":"refund","source_payload":"退款理由"})"},
      {R"({"platform":"jd","external_id":"e-2","kind":"not a kind","payload":null})",
       R"(OTHER|{"approval_kind":"other","external_id":"e-2","platform":"jd","source_approval_kind":"not a kind"})"},
      {R"({"platform":"jd","external_id":"e-3","kind":"change address","payload":[1]})",
       R"(ADDRESS_CHANGE|{"approval_kind":"address_change","external_id":"e-3","platform":"jd",)"
       R"("source_approval_kind":"change address","source_payload":[1]})"},
      {R"({"platform":" jd ","external_id":" e-4 ","kind":" prescription_review ","payload":)"
       R"({"platform":"taobao","external_id":"x","z":1,"approval_authority":"platform_channel_switch"}})",
       R"(JINGMAI_PRESCRIPTION_ORDER|{"approval_authority":"platform_channel_switch","approval_kind":)"
       R"("jd_prescription_order","external_id":"e-4","platform":"jd","source_approval_kind":"prescription_review",)"
       R"("z":1})"},
      {R"({"platform":"jd","external_id":"e-5","kind":"other","payload":7})",
       R"(OTHER|{"approval_kind":"other","external_id":"e-5","platform":"jd","source_approval_kind":"other",)"
       R"("source_payload":7})"},
  }};
  for (const Case& c : cases) {
    ingest(c.input);
    // The stored JSON has its members in alphabetical order, so a comparison of plain text is
    // enough.
    EXPECT_EQ(task_row(newest_task_id(), "task_type, payload_json"), std::string(c.stored) + "\n") << c.input;
  }
}

// One prescription raised under each spelling of its platform is still one
// event: a second task would let it be approved twice.
TEST_F(ApprovalEventIngestion, EverySpellingOfAPlatformMakesOneTask) {
  // Eight calls in all, four spellings with a store and four without. The two groups differ in
  // scope, so two tasks are right and not one. The store fragment brings its own leading comma, so
  // the empty one still leaves valid JSON.
  for (const std::string_view store : {R"(,"store_id":"s-mt")", ""}) {
    SCOPED_TRACE(store);
    for (const std::string_view platform : {"美团", "meituan", "美团外卖", " MeiTuan "}) {
      ingest(fmt::format(R"({{"platform":"{}","external_id":"rx-7","kind":"prescription_review"{}}})", platform, store));
    }
  }
  EXPECT_EQ(rows("SELECT idempotency_key FROM workflow_tasks ORDER BY idempotency_key"),
            "approval-event:meituan:s-mt:rx-7\napproval-event:meituan:unscoped:rx-7\n");
}

TEST_F(ApprovalEventIngestion, ArgumentReaderRefusals) {
  // Only the name of the missing member is looked for, so the rest of the wording may change.
  EXPECT_NE(invoke_error("ingest_approval_event", R"({"input":{"platform":"jd","kind":"k"}})").find("external_id"),
            std::string::npos);
  // An array is refused by its length: two elements where the input has eight.
  EXPECT_NE(invoke_error("ingest_approval_event", R"({"input":["jd","e"]})")
                .find("struct IngestApprovalEventInput with 8 elements"),
            std::string::npos);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "0\n");
}

TEST_F(ApprovalEventIngestion, TwoIngestionsAtOnceMakeOneTask) {
  for (int round = 0; round < 3; ++round) {
    // A new external id for each round, so both calls compete for a key that is not stored yet.
    const std::string args = R"({"input":{"platform":"jd","external_id":"race-)" + std::to_string(round) +
                             R"(","kind":"jd_order_audit","store_id":"s-jd"}})";
    std::array<testing::ProcessResult, 2> results;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The index is captured by value because the loop goes on changing it. Each thread writes
      // its own slot of results, and the join below comes before anything reads them.
      threads.emplace_back([&, i] { results[i] = run("ingest_approval_event", args); });
    }
    for (std::thread& thread : threads) thread.join();
    // Both calls must succeed: the one that comes second reports a duplicate, not an error.
    for (const auto& result : results) EXPECT_EQ(result.exit_code, 0) << result.err;
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "3\n");
  // Three rounds of two calls give six ingestion entries, and one call in each round is the
  // duplicate.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'approval_event.ingested'"), "6\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'workflow_task.duplicate'"), "3\n");
}

}  // namespace
}  // namespace lumora::approvals
