// The creative repository on a real database file with the full schema:
// tasks saved, found and listed (the stored columns, created_at kept, ids
// matched exactly), the lenient reading of damaged or odd rows, the three
// append-only logs with their orders, and the columns the repository needs
// against the tables as the schema makes them.
#include "product_creative/creative_repository.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_probe.h"
#include "support/schema_database.h"
#include "db/disk_error_texts.h"

namespace lumora::product_creative {
namespace {

// Exercises the creative repository's free functions against a schema database owned by the test
// fixture. Records go in through the save and insert functions, or through raw SQL when a test
// needs text those functions would not produce, and come back through the find and list functions
// or as raw column dumps. Two rules run through the tests: damaged JSON or an unknown status text
// falls back to a default, while a column of the wrong SQL type is an error. Tasks can be saved
// again under the same id; decisions, feedback and verifications cannot.
ProductCreativeTask full_task(std::string id, std::string updated_at) {
  ProductCreativeTask task;
  task.task_id = std::move(id);
  task.product_id = "p1";
  task.store_id = "101";
  task.product_name = "保温杯";
  task.category = "杯具";
  task.source_image = "asset://listing-assets/cup.png";
  task.product_dna.schema_version = 1;
  task.product_dna.facts.name = "保温杯";
  task.product_dna.visual_identity.primary_image_hash = "ab12";
  task.product_dna.confirmed = true;
  task.product_facts = {{"capacity", "容量", "500ml", "operator", 1.0, true}};
  task.strategy_plan.product_positioning = "通勤";
  task.strategy_plan.selling_point_priority = {"保温", "轻"};
  task.creative_plan = {"白底主图", "先卖点后细节", "先样图", "简洁", "清爽", {"分析"}, {"不改颜色"}};
  ProductCreativeImageTask image;
  // Built from the stored task_id because the id parameter has already been moved from. For
  // creative-task-a this gives creative-task-a-image-1.
  image.image_task_id = task.task_id + "-image-1";
  image.image_number = 1;
  image.usage = "main";
  image.status = "PASSED";
  image.verification_status = ProductImageVerificationStatus::kPass;
  image.quality_summary = {"本地质量 90"};
  image.repair_count = 1;
  task.image_tasks = {image};
  // Both statuses differ from the defaults of a new task, so a column that was not written or not
  // read would show up in the comparison.
  task.status = ProductCreativeStatus::kQualityCheck;
  task.approval_status = ProductCreativeApprovalStatus::kApproved;
  task.execution_draft_id = "creative-execution-x";
  task.sample_confirmed_at = "2026-01-02T00:00:00+00:00";
  task.last_error = "上次失败";
  task.created_at = "2026-01-01T00:00:00+00:00";
  task.updated_at = std::move(updated_at);
  return task;
}

// A task with just an id and times, leaving the other members at their defaults and the optional
// ones absent. The fixed created_at lets tests compare whole tasks.
ProductCreativeTask bare_task(std::string id, std::string updated_at) {
  ProductCreativeTask task;
  task.task_id = std::move(id);
  task.created_at = "2026-01-01T00:00:00+00:00";
  task.updated_at = std::move(updated_at);
  return task;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own database_ and
// no rows carry over.
class CreativeRepository : public ::testing::Test {
 protected:
  db::DbConnection& db() { return database_.connection(); }
  // Gives the result as one string, with columns joined by a bar and each row closed by a newline.
  // Expected texts therefore need that final newline.
  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return lumora::testing::dump_joined_rows(db(), sql, params);
  }

  // The ASSERT leaves just this helper, so after a failed save the calling test is marked as
  // failed but goes on running.
  void save(const ProductCreativeTask& task) {
    auto saved = save_creative_task(db(), task);
    ASSERT_TRUE(saved) << saved.error();
  }

  // Separates two outcomes: a failed query fails the test here, while a missing row is a normal
  // empty result. EXPECT is used because a GoogleTest ASSERT cannot stand in a function that
  // returns a value.
  std::optional<ProductCreativeTask> find(std::string_view id) {
    auto found = find_creative_task(db(), id);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::nullopt;
  }

  std::vector<ProductCreativeTask> tasks() {
    auto listed = list_creative_tasks(db());
    EXPECT_TRUE(listed) << listed.error();
    // After an error, already recorded by the EXPECT above, an empty list keeps the test from
    // reading a result that is not there.
    return listed ? *listed : std::vector<ProductCreativeTask>{};
  }

  // A task row with the given status, approval and JSON columns.
  void insert_row(std::string_view id, std::string_view status, std::string_view approval,
                  std::string_view image_tasks_json = "[]", std::string_view dna_json = "{}",
                  std::string_view plan_json = "{}") {
    // Goes around the save function so that a row can hold status and JSON texts no struct would
    // write. Columns not named here take their schema defaults, and the times are the fixed
    // letters c and u.
    database_.exec(
        std::string("INSERT INTO product_creative_tasks (id, status, approval_status, image_tasks_json, "
                    "product_dna_json, creative_plan_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                    "'c', 'u')"),
        std::vector<db::SqlValue>{id, status, approval, image_tasks_json, dna_json, plan_json});
  }

  lumora::testing::SchemaDatabase database_;
};

// The round trip alone could hide a mistake made the same way in writing and reading, so the raw
// columns are checked too.
TEST_F(CreativeRepository, ATaskReadsBackAsSavedAndItsColumnsHoldCompactJson) {
  const ProductCreativeTask task = full_task("creative-task-a", "2026-01-03T00:00:00+00:00");
  save(task);
  auto found = find("creative-task-a");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, task);
  EXPECT_EQ(json::to_text(*found), json::to_text(task));

  EXPECT_EQ(rows("SELECT id, product_id, store_id, product_name, category, source_image, status, approval_status, "
                 "execution_draft_id, sample_confirmed_at, last_error, created_at, updated_at "
                 "FROM product_creative_tasks"),
            "creative-task-a|p1|101|保温杯|杯具|asset://listing-assets/cup.png|QUALITY_CHECK|APPROVED|"
            "creative-execution-x|2026-01-02T00:00:00+00:00|上次失败|2026-01-01T00:00:00+00:00|"
            "2026-01-03T00:00:00+00:00\n");
  // Each nested part has a column of its own, holding the same compact text that json::to_text
  // gives for that part.
  EXPECT_EQ(rows("SELECT product_dna_json, product_facts_json, strategy_plan_json, creative_plan_json, "
                 "image_tasks_json FROM product_creative_tasks"),
            json::to_text(task.product_dna) + "|" + json::to_text(task.product_facts) + "|" +
                json::to_text(task.strategy_plan) + "|" + json::to_text(task.creative_plan) + "|" +
                json::to_text(task.image_tasks) + "\n");

  // Absent optional values are stored as NULL.
  save(bare_task("creative-task-b", "2026-01-01T00:00:00+00:00"));
  // IS NULL yields 1, which tells a real NULL from an empty string; both could look alike in a
  // plain dump. The two statuses are stored as their default texts.
  EXPECT_EQ(rows("SELECT source_image IS NULL, execution_draft_id IS NULL, sample_confirmed_at IS NULL, "
                 "last_error IS NULL, status, approval_status FROM product_creative_tasks WHERE id = ?1",
                 {"creative-task-b"}),
            "1|1|1|1|WAITING_CONFIRM|PENDING\n");
  // Reading the NULL columns must give absent values again, not empty strings, or this comparison
  // would fail.
  EXPECT_EQ(find("creative-task-b"), bare_task("creative-task-b", "2026-01-01T00:00:00+00:00"));
}

TEST_F(CreativeRepository, IdsMatchExactlyAndAMissingTaskIsNone) {
  save(bare_task("creative-task-A", "u"));
  EXPECT_TRUE(find("creative-task-A"));
  // Each id is a near miss for one kind of loose matching: other case, a leading or trailing
  // blank, the empty text and a bare prefix.
  for (std::string_view other : {"creative-task-a", " creative-task-A", "creative-task-A ", "", "creative-task-"}) {
    EXPECT_FALSE(find(other)) << "'" << other << "'";
  }
}

TEST_F(CreativeRepository, ASecondSaveRewritesEverythingButCreatedAt) {
  save(full_task("creative-task-a", "2026-01-03T00:00:00+00:00"));
  // The second version is a bare task, so the optional values and lists of the first one must be
  // cleared as well, not kept where the new value is absent.
  ProductCreativeTask changed = bare_task("creative-task-a", "2026-01-05T00:00:00+00:00");
  // This later creation time must be ignored on the second save; the stored one from 2026 stays.
  changed.created_at = "2030-01-01T00:00:00+00:00";
  changed.status = ProductCreativeStatus::kFailed;
  changed.approval_status = ProductCreativeApprovalStatus::kRejected;
  save(changed);

  ProductCreativeTask expected = changed;
  expected.created_at = "2026-01-01T00:00:00+00:00";
  EXPECT_EQ(find("creative-task-a"), expected);
  // The second save must update the row in place, not add another beside it.
  EXPECT_EQ(rows("SELECT count(*) FROM product_creative_tasks"), "1\n");
}

TEST_F(CreativeRepository, TasksListLatestUpdateFirstThenById) {
  // Saved out of order on purpose, and b before a with equal times, so that neither insertion
  // order nor chance can give the expected list.
  save(bare_task("b", "2026-01-01T00:00:00+00:00"));
  save(bare_task("c", "2026-01-02T00:00:00+00:00"));
  save(bare_task("a", "2026-01-01T00:00:00+00:00"));
  // Differs from the times of a and b right after the seconds, where this text has a dot and
  // theirs have a plus sign. The dot has the higher character code, so d sorts as later and is
  // listed before them.
  save(bare_task("d", "2026-01-01T00:00:00.5+00:00"));
  std::vector<std::string> ids;
  for (const auto& task : tasks()) ids.push_back(task.task_id);
  // The stored texts are compared as they stand.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "d", "a", "b"}));
}

// A row with an unknown status must still load, so the reader falls back instead of failing: to
// WAITING_CONFIRM for the status and to PENDING for the approval.
TEST_F(CreativeRepository, StatusTextsReadLeniently) {
  struct Case {
    std::string_view status;
    std::string_view approval;
    ProductCreativeStatus want_status;
    ProductCreativeApprovalStatus want_approval;
  };
  using S = ProductCreativeStatus;
  using A = ProductCreativeApprovalStatus;
  // The two columns fall back independently. GENERATING with a lowercase approved keeps its status
  // and loses just the approval, and DONE with APPROVED does the opposite. Blanks, other case and
  // shortened words do not match.
  const std::vector<Case> cases = {
      {"READY", "APPROVED", S::kReady, A::kApproved},
      {"ANALYZING", "REJECTED", S::kAnalyzing, A::kRejected},
      {"PLANNING", "PENDING", S::kPlanning, A::kPending},
      {"GENERATING", "approved", S::kGenerating, A::kPending},
      {"QUALITY_CHECK", " APPROVED", S::kQualityCheck, A::kPending},
      {"COMPLETED", "", S::kCompleted, A::kPending},
      {"FAILED", "REJECT", S::kFailed, A::kPending},
      {"ready", "APPROVED", S::kWaitingConfirm, A::kApproved},
      {" READY", "APPROVED", S::kWaitingConfirm, A::kApproved},
      {"DONE", "APPROVED", S::kWaitingConfirm, A::kApproved},
      {"", "APPROVED", S::kWaitingConfirm, A::kApproved},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "t" + std::to_string(i);
    insert_row(id, cases[i].status, cases[i].approval);
    auto task = find(id);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->status, cases[i].want_status) << "'" << cases[i].status << "'";
    EXPECT_EQ(task->approval_status, cases[i].want_approval) << "'" << cases[i].approval << "'";
  }
}

// Each JSON column is read on its own, so damage in one resets that part and leaves the row and
// its other parts usable.
TEST_F(CreativeRepository, DamagedJsonColumnsReadAsTheirDefaults) {
  // Valid texts made by the writer itself, so the damaged variants below differ from good data
  // just by what is appended or cut off.
  const std::string one_image = json::to_text(full_task("x", "u").image_tasks);
  const std::string good_plan = json::to_text(full_task("x", "u").creative_plan);
  struct Case {
    std::string image_tasks;
    std::size_t image_count;
  };
  // Whitespace after the JSON is accepted, while a word or a single x after it loses the whole
  // list. The same happens when the text is an object instead of a list, or when an element lacks
  // required members: no partial list is returned.
  const std::vector<Case> image_cases = {
      {one_image, 1},
      {one_image + "\n", 1},
      {one_image + " \t\r\n", 1},
      {"not json", 0},
      {"[] word", 0},
      {one_image + "x", 0},
      {"[{\"image_task_id\":\"t\"}]", 0},
      {"{}", 0},
      {"", 0},
  };
  for (std::size_t i = 0; i < image_cases.size(); ++i) {
    const std::string id = "img" + std::to_string(i);
    insert_row(id, "READY", "PENDING", image_cases[i].image_tasks);
    auto task = find(id);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->image_tasks.size(), image_cases[i].image_count) << image_cases[i].image_tasks;
  }

  // A truncated DNA reads as the default DNA with its five allowed changes;
  // a plan that is "{}" or damaged reads as the empty plan.
  insert_row("dna", "READY", "PENDING", "[]", R"({"schema_version":1,"facts":{"name":"杯")", "{}");
  auto dna_task = find("dna");
  ASSERT_TRUE(dna_task);
  // The fallback is the product engine's default DNA, which is not blank: its protection rules
  // already list the allowed changes checked below.
  EXPECT_EQ(dna_task->product_dna, product_engine::default_product_dna());
  EXPECT_FALSE(dna_task->product_dna.confirmed);
  EXPECT_EQ(dna_task->product_dna.protection_rules.allowed_changes,
            (std::vector<std::string>{"background", "environment", "lighting", "placement", "local_typesetting"}));
  EXPECT_EQ(dna_task->creative_plan, ProductCreativePlan{});

  insert_row("plan", "READY", "PENDING", "[]", "{}", good_plan + "\n");
  EXPECT_EQ(find("plan")->creative_plan, full_task("x", "u").creative_plan);
  // Dropping the last character removes the closing brace, the smallest cut that makes the plan
  // unreadable.
  insert_row("plan-damaged", "READY", "PENDING", "[]", "{}", good_plan.substr(0, good_plan.size() - 1));
  EXPECT_EQ(find("plan-damaged")->creative_plan, ProductCreativePlan{});

  // Both texts are valid JSON of the wrong shape: a fact whose key is a number and lacks its other
  // members, and a null where a plan object belongs. They fall back just as broken text does.
  database_.exec(
      "UPDATE product_creative_tasks SET product_facts_json = '[{\"key\":1}]', strategy_plan_json = 'null' "
      "WHERE id = 'plan'");
  auto plan_task = find("plan");
  ASSERT_TRUE(plan_task);
  EXPECT_TRUE(plan_task->product_facts.empty());
  EXPECT_EQ(plan_task->strategy_plan, product_engine::ProductStrategyPlan{});
}

// Marks the limit of lenient reading: a wrong SQL type is an error, not a default.
TEST_F(CreativeRepository, ARowWithAWrongColumnTypeFailsTheWholeList) {
  save(bare_task("good", "2"));
  // X'41' is an SQLite blob literal. A text column keeps a blob as a blob, so the repository meets
  // a value that is not text in product_id.
  database_.exec(
      "INSERT INTO product_creative_tasks (id, product_id, status, created_at, updated_at) "
      "VALUES ('bad', X'41', 'READY', 'c', '1')");
  auto listed = list_creative_tasks(db());
  ASSERT_FALSE(listed);
  EXPECT_FALSE(listed.error().empty());
  // The good row is still readable by its id, so the error belongs to the bad row and to lists
  // that include it.
  EXPECT_TRUE(find("good"));
  // Calls the repository directly, since the find helper expects success. The result is an error,
  // not an empty success as for a missing task.
  EXPECT_FALSE(find_creative_task(db(), "bad"));
}

TEST_F(CreativeRepository, DecisionsAreAppendedAndListedLatestFirst) {
  // d-b and d-a share one time, so the order between them is put to the test, and d-z belongs to
  // another task with the latest time, so it would come first if the task filter failed.
  const std::vector<ProductCreativeDecision> decisions = {
      {"d-b", "t1", "GENERATING", "开始样图", json::Value::object({{"stage", "SAMPLE"}}),
       "2026-01-01T00:00:01+00:00"},
      {"d-a", "t1", "SAMPLE", "样图完成", json::Value::array({1, "二"}), "2026-01-01T00:00:01+00:00"},
      {"d-c", "t1", "SAMPLE_CONFIRMED", "确认", json::Value(), "2026-01-01T00:00:02+00:00"},
      {"d-z", "t2", "REMAINING", "别的任务", json::Value(true), "2026-01-01T00:00:09+00:00"},
  };
  for (const auto& decision : decisions) ASSERT_TRUE(insert_creative_decision(db(), decision));
  // A null evidence is stored as the text null, not as an SQL NULL, and the nested JSON is
  // compact. The rows come in id order: d-a, d-b, d-c, d-z.
  EXPECT_EQ(rows("SELECT evidence_json FROM product_creative_decisions ORDER BY id"),
            "[1,\"二\"]\n{\"stage\":\"SAMPLE\"}\nnull\ntrue\n");

  auto listed = list_creative_decisions(db(), "t1");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  // The latest time leads with d-c; of the two with equal times, d-a comes before d-b although it
  // was inserted after it.
  EXPECT_EQ((*listed)[0], decisions[2]);
  EXPECT_EQ((*listed)[1], decisions[1]);
  EXPECT_EQ((*listed)[2], decisions[0]);

  // A decision cannot be written twice under one id, even with identical content, and the caller
  // gets the shared duplicate row text to recognise the case.
  auto repeated = insert_creative_decision(db(), decisions[0]);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), db::kDuplicateRowText);

  // Unreadable evidence becomes a JSON null while the decision itself stays in the list.
  database_.exec("UPDATE product_creative_decisions SET evidence_json = '{oops' WHERE id = 'd-z'");
  auto damaged = list_creative_decisions(db(), "t2");
  ASSERT_TRUE(damaged) << damaged.error();
  ASSERT_EQ(damaged->size(), 1u);
  EXPECT_TRUE(damaged->front().evidence.is_null());
  // Task ids match by exact case in this list too, and a task without decisions gives an empty
  // list, not an error.
  EXPECT_TRUE(list_creative_decisions(db(), "T1")->empty());
}

TEST_F(CreativeRepository, FeedbackIsAppendedOnceAndListedPerTaskOrAll) {
  const ProductCreativeFeedback first{"f-1", "t1", "p1", "杯具", json::Value::object({{"scene", "厨房"}}),
                                      json::Value(0), "换成白底", "2026-01-01T00:00:01+00:00"};
  // Null and false in the two JSON members, beside the 0 in the first record, check that values
  // which look empty come back as they were and are not merged into one another.
  const ProductCreativeFeedback second{"f-2", "t2", "", "", json::Value(), json::Value(false), "r",
                                       "2026-01-01T00:00:02+00:00"};
  ASSERT_TRUE(insert_creative_feedback(db(), first));
  ASSERT_TRUE(insert_creative_feedback(db(), second));
  // The column names differ from the members: ai_json holds ai_plan and human_json holds
  // human_change.
  EXPECT_EQ(rows("SELECT id, task_id, product_id, ai_json, human_json, correction_reason, product_category, "
                 "created_at FROM product_creative_feedback WHERE id = 'f-1'"),
            "f-1|t1|p1|{\"scene\":\"厨房\"}|0|换成白底|杯具|2026-01-01T00:00:01+00:00\n");

  ProductCreativeFeedback changed = first;
  changed.correction_reason = "another";
  // The refused insert must also leave the stored row alone, which the comparison with the first
  // record below confirms.
  ASSERT_FALSE(insert_creative_feedback(db(), changed));
  auto for_task = list_creative_feedback_for_task(db(), "t1");
  ASSERT_TRUE(for_task) << for_task.error();
  EXPECT_EQ(*for_task, std::vector{first});
  auto all = list_all_creative_feedback(db());
  ASSERT_TRUE(all) << all.error();
  // Across tasks the later feedback comes first.
  EXPECT_EQ(*all, (std::vector{second, first}));

  // An empty text and a cut-off array both read as JSON null, and the row is still listed.
  database_.exec("UPDATE product_creative_feedback SET human_json = '', ai_json = '[1,' WHERE id = 'f-1'");
  auto damaged = list_creative_feedback_for_task(db(), "t1");
  ASSERT_TRUE(damaged) << damaged.error();
  EXPECT_TRUE(damaged->front().ai_plan.is_null());
  EXPECT_TRUE(damaged->front().human_change.is_null());
}

TEST_F(CreativeRepository, VerificationsAreAppendedOnceAndReadLeniently) {
  const ProductImageVerification check{"v-1",
                                       "t1",
                                       "asset://listing-assets/a.png",
                                       ProductImageVerificationStatus::kFailed,
                                       {"尺寸", "边缘"},
                                       {"边缘有灰边"},
                                       "2026-01-01T00:00:01+00:00"};
  ASSERT_TRUE(insert_image_verification(db(), check));
  EXPECT_EQ(rows("SELECT status, checks_json, issues_json FROM product_image_verifications"),
            "FAILED|[\"尺寸\",\"边缘\"]|[\"边缘有灰边\"]\n");
  ProductImageVerification again = check;
  again.status = ProductImageVerificationStatus::kPass;
  // A later check under the same id cannot turn the stored FAILED into PASS; the list below still
  // returns the first record.
  ASSERT_FALSE(insert_image_verification(db(), again));
  auto listed = list_image_verifications(db(), "t1");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, std::vector{check});

  struct Case {
    std::string_view status;
    std::string_view checks_json;
    ProductImageVerificationStatus want_status;
    std::vector<std::string> want_checks;
  };
  using V = ProductImageVerificationStatus;
  // An unknown status reads as WARNING, never as a pass. That includes PASSED, which is a valid
  // text for an image task but not for a verification. In the lists one wrong element drops all of
  // them, so the array of a and 1 reads as empty, not as a alone.
  const std::vector<Case> cases = {
      {"PASS", "[\"a\"]", V::kPass, {"a"}},
      {"FAILED", "[\"a\"] \n", V::kFailed, {"a"}},
      {"WARNING", "[]", V::kWarning, {}},
      {"PASSED", "[\"a\",1]", V::kWarning, {}},
      {"pass", "[{}]", V::kWarning, {}},
      {" FAILED", "{}", V::kWarning, {}},
      {"", "not json", V::kWarning, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string task = "case-" + std::to_string(i);
    // The first parameter fills both id and task_id, so each case can be listed by itself. The
    // third fills both checks_json and issues_json, which is why one expected list serves for both
    // members below.
    database_.exec(std::string("INSERT INTO product_image_verifications (id, task_id, asset_ref, status, "
                               "checks_json, issues_json, created_at) VALUES (?1, ?1, 'a', ?2, ?3, ?3, 'c')"),
                   std::vector<db::SqlValue>{task, cases[i].status, cases[i].checks_json});
    auto read = list_image_verifications(db(), task);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().status, cases[i].want_status) << "'" << cases[i].status << "'";
    EXPECT_EQ(read->front().checks, cases[i].want_checks) << cases[i].checks_json;
    EXPECT_EQ(read->front().issues, cases[i].want_checks) << cases[i].checks_json;
  }
}

// The columns the repository reads and writes, against the tables as the
// schema set-up makes them, and a row holding only the required columns
// read through the column defaults.
TEST_F(CreativeRepository, TheTablesCarryTheColumnsTheRepositoryUses) {
  auto columns = [&](std::string_view table) {
    return lumora::testing::column0(db(), "SELECT name FROM pragma_table_info('" + std::string(table) +
                                              "') ORDER BY name");
  };
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  // The comparison is for equality, so a column added to the schema fails this test just as a
  // removed one does, and the list has to be updated with it.
  EXPECT_EQ(columns("product_creative_tasks"),
            sorted({"id", "product_id", "store_id", "product_name", "category", "source_image", "product_dna_json",
                    "product_facts_json", "strategy_plan_json", "creative_plan_json", "image_tasks_json", "status",
                    "approval_status", "execution_draft_id", "sample_confirmed_at", "last_error", "created_at",
                    "updated_at"}));
  EXPECT_EQ(columns("product_creative_decisions"),
            sorted({"id", "task_id", "stage", "reason", "evidence_json", "created_at"}));
  EXPECT_EQ(columns("product_creative_feedback"),
            sorted({"id", "task_id", "product_id", "ai_json", "human_json", "correction_reason", "created_at",
                    "product_category"}));
  EXPECT_EQ(columns("product_image_verifications"),
            sorted({"id", "task_id", "asset_ref", "status", "checks_json", "issues_json", "created_at"}));

  // Leaves out all columns that have a default or may be NULL, so reading these rows back tests
  // the schema's defaults together with the lenient readers.
  database_.exec(
      "INSERT INTO product_creative_tasks (id, status, created_at, updated_at) VALUES ('min', 'READY', 'c', 'u');"
      "INSERT INTO product_creative_feedback (id, task_id, created_at) VALUES ('f', 'min', 'c');"
      "INSERT INTO product_image_verifications (id, task_id, asset_ref, status, created_at) "
      "VALUES ('v', 'min', 'a', 'PASS', 'c');"
      "INSERT INTO product_creative_decisions (id, task_id, stage, reason, created_at) "
      "VALUES ('d', 'min', 's', 'r', 'c');");
  // The minimal row must equal a new task apart from the values given in the insert, so the column
  // defaults and the struct defaults have to be changed together.
  ProductCreativeTask expected = bare_task("min", "u");
  expected.created_at = "c";
  expected.status = ProductCreativeStatus::kReady;
  EXPECT_EQ(find("min"), expected);
  auto feedback = list_all_creative_feedback(db());
  ASSERT_TRUE(feedback) << feedback.error();
  // Here ai_plan and human_change are empty objects, because that is what the column defaults
  // hold. Damaged text in the same columns reads as null instead, as the feedback test shows.
  EXPECT_EQ(json::to_text(*feedback),
            R"([{"id":"f","task_id":"min","product_id":"","product_category":"","ai_plan":{},"human_change":{},)"
            R"("correction_reason":"","created_at":"c"}])");
  auto verifications = list_image_verifications(db(), "min");
  ASSERT_TRUE(verifications) << verifications.error();
  EXPECT_EQ(json::to_text(*verifications),
            R"([{"id":"v","task_id":"min","asset_ref":"a","status":"PASS","checks":[],"issues":[],"created_at":"c"}])");
  auto decisions = list_creative_decisions(db(), "min");
  ASSERT_TRUE(decisions) << decisions.error();
  // Evidence follows the same rule: left out of the insert it reads as an empty object, not as
  // null.
  EXPECT_EQ(json::to_text(*decisions),
            R"([{"id":"d","task_id":"min","stage":"s","reason":"r","evidence":{},"created_at":"c"}])");
}

}  // namespace
}  // namespace lumora::product_creative
