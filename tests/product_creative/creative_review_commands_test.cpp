// The creative commands that generate nothing, through lumora-invoke:
// approval and rejection with their transitions and audit events (and a
// failed audit write leaving the task as it was), the decision log, the
// feedback checks and the verifications stored as received; and the lane
// of every command here.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/command_table.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "product_creative/creative_commands_home.h"
#include "product_creative/creative_review_commands.h"
#include "support/busy_wait_probe.h"
#include "db/disk_error_texts.h"

namespace lumora::product_creative {
namespace {

// Checks the creative commands by calling them by name with JSON arguments and then comparing the
// reply, the stored rows and the audit events. Most tests create a task through a command or
// insert rows with SQL, run a command that changes something, and read the result back through a
// list command or a direct query. The helpers here build the arguments and move a task into a
// chosen state without going through a command. One test instead calls the rejection function on a
// second thread, so that its wait for another transaction can be observed.
class CreativeReviewCommandsTest : public testing::CreativeCommandsHome {
 protected:
  json::Value approve(std::string_view id) { return invoke("approve_product_creative_task", task_id_arguments(id)); }
  std::string approve_error(std::string_view id) {
    return invoke_error("approve_product_creative_task", task_id_arguments(id));
  }
  json::Value reject(std::string_view id) { return invoke("reject_product_creative_task", task_id_arguments(id)); }

  // Writes the two columns straight into the table, so a test can start from a state the commands
  // here would not produce, such as the lower-case 'ready' or a finished task. It goes past the
  // commands and their transition checks.
  void set_status(std::string_view id, std::string_view status, std::string_view approval = "PENDING") {
    lumora::testing::exec_statement(db_,
                                    "UPDATE product_creative_tasks SET status = ?1, approval_status = ?2 WHERE id = ?3",
                                    {std::string(status), std::string(approval), std::string(id)});
  }

  // The reply as written, keys in their declared order.
  std::string reply_text(std::string_view command, std::string_view arguments) {
    auto result = run(command, arguments);
    // A non-fatal check, because the fatal gtest macros work only in functions returning void. On
    // failure the text is still returned and the caller's comparison fails as well.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    while (result.out.ends_with('\n')) result.out.pop_back();
    return result.out;
  }

  // Gives one line with the columns joined by a bar and closed by a newline, for example
  // "READY|APPROVED\n", so the expected texts must include the newline.
  std::string state_of(std::string_view id) {
    return rows("SELECT status, approval_status FROM product_creative_tasks WHERE id = ?1", {std::string(id)});
  }

  // The command takes its single argument under the key "input", and that key is also the one
  // named in its argument errors.
  static std::string feedback_arguments(json::Value input) {
    return json::to_text(json::Value::object({{"input", std::move(input)}}));
  }
  // The defaults make a verification the command accepts, so a test names only the part it varies.
  // The "extra" key is deliberate: the command takes the object in spite of it, and the listed
  // rows do not show it.
  static std::string verification_arguments(std::string_view id, std::string_view task_id,
                                            std::string_view status = "PASS",
                                            std::string_view created_at = "2026-01-02T03:04:05+00:00") {
    return json::to_text(json::Value::object(
        {{"verification", json::Value::object({{"id", json::Value(id)},
                                               {"task_id", json::Value(task_id)},
                                               {"asset_ref", json::Value("asset://listing-assets/out.png")},
                                               {"status", json::Value(status)},
                                               {"checks", json::Value::array({"sameProduct"})},
                                               {"issues", json::Value::array()},
                                               {"created_at", json::Value(created_at)},
                                               {"extra", json::Value(1)}})}}));
  }
};

TEST_F(CreativeReviewCommandsTest, ApprovalReadiesTheTaskOnceAndOnlyFromConfirmation) {
  const json::Value created = create_task();
  const std::string id = text(created, "task_id");
  // One image task already failed: approval leaves it so.
  exec(fmt::format("UPDATE product_creative_tasks SET image_tasks_json = json_set(image_tasks_json, "
                   "'$[1].status', 'FAILED') WHERE id = '{}'",
                   id));

  const json::Value approved = approve(id);
  EXPECT_EQ(text(approved, "status"), "READY");
  EXPECT_EQ(text(approved, "approval_status"), "APPROVED");
  std::vector<std::string> statuses = texts(*approved.find("image_tasks"), "status");
  // Fatal, because the next lines index and erase the second element and would run out of bounds
  // on a shorter list.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[1], "FAILED");
  // Drops the failed entry so the loop can demand READY of what is left: READY, FAILED, READY
  // becomes READY, READY.
  statuses.erase(statuses.begin() + 1);
  for (const std::string& status : statuses) EXPECT_EQ(status, "READY");
  EXPECT_TRUE(text(approved, "updated_at").ends_with("+00:00"));
  // Comparing the texts stands for comparing the times, which holds for timestamps of one format
  // and offset. Equal is allowed, since creation and approval may fall on the same instant.
  EXPECT_GE(text(approved, "updated_at"), text(created, "updated_at"));
  EXPECT_EQ(text(approved, "created_at"), text(created, "created_at"));
  EXPECT_EQ(state_of(id), "READY|APPROVED\n");
  // The listed task must match the approval reply character for character, which shows that the
  // reply describes what was stored and not just what was intended.
  EXPECT_EQ(json::to_text(invoke("get_product_creative_tasks", "{}").as_array().at(0)), json::to_text(approved));
  EXPECT_EQ(audit_rows("product_engine.creative_task_approved"),
            "product_creative_task|" + id + R"(|{"approvalStatus":"APPROVED"})" "\n");

  // Not waiting for confirmation any more: refused, nothing written.
  EXPECT_EQ(approve_error(id), "当前创作任务不在人工确认阶段");
  // Still one event after the second call, so a refused approval leaves no trace in the audit log.
  EXPECT_EQ(count("audit_events WHERE action = 'product_engine.creative_task_approved'"), "1\n");

  // The id is matched exactly.
  for (const std::string& other : {std::string("nope"), " " + id, id + " ", std::string("")}) {
    // An id with a blank before or after it is not trimmed into a match, and an empty id gets the
    // same not-found text instead of a message of its own.
    EXPECT_EQ(approve_error(other), "商品创作任务不存在") << other;
    EXPECT_EQ(invoke_error("reject_product_creative_task", task_id_arguments(other)), "商品创作任务不存在") << other;
  }

  // A stored status the code does not know reads as waiting, so it can be
  // approved whatever its approval says.
  set_status(id, "ready", "REJECTED");
  EXPECT_EQ(text(approve(id), "status"), "READY");
}

TEST_F(CreativeReviewCommandsTest, RejectionWorksFromAnyStateAndIsFinal) {
  const std::string id = text(create_task(), "task_id");
  // The last pair is a task that has already been rejected, so the loop also covers rejecting
  // twice.
  const std::vector<std::pair<std::string, std::string>> states = {
      {"WAITING_CONFIRM", "PENDING"}, {"READY", "APPROVED"}, {"GENERATING", "APPROVED"},
      {"QUALITY_CHECK", "APPROVED"},  {"COMPLETED", "APPROVED"}, {"FAILED", "REJECTED"},
  };
  for (const auto& [status, approval] : states) {
    // Each round puts the same task back into its starting state, because the previous round left
    // it FAILED and REJECTED.
    set_status(id, status, approval);
    // Taken before the rejection to show that only the task's own status changes. The image tasks
    // keep whatever they had, unlike approval, which moves the ones that have not failed to READY.
    const std::string images_before = rows("SELECT image_tasks_json FROM product_creative_tasks");
    const json::Value rejected = reject(id);
    EXPECT_EQ(text(rejected, "status"), "FAILED") << status;
    EXPECT_EQ(text(rejected, "approval_status"), "REJECTED") << status;
    EXPECT_EQ(state_of(id), "FAILED|REJECTED\n") << status;
    EXPECT_EQ(rows("SELECT image_tasks_json FROM product_creative_tasks"), images_before) << status;
    // Rejection is final in this sense: the task is now FAILED, not waiting for confirmation, so
    // approval is refused whichever state it came from.
    EXPECT_EQ(approve_error(id), "当前创作任务不在人工确认阶段") << status;
  }
  // Six states give six events. Rejecting the already rejected task writes one too, while the
  // approvals refused in between add none.
  EXPECT_EQ(count("audit_events WHERE action = 'product_engine.creative_task_rejected' "
                  "AND detail_json = '{\"approvalStatus\":\"REJECTED\"}'"),
            std::to_string(states.size()) + "\n");
}

// A run saves the task while the seller rejects it: the rejection waits for
// the run's save and works on what the run stored, instead of reading the
// task before that save and writing its older copy over it. The body runs
// in this process so that only its own transaction can make it wait.
TEST_F(CreativeReviewCommandsTest, ARejectionWaitsForASaveUnderWayAndKeepsIt) {
  const std::string id = text(create_task(), "task_id");
  set_status(id, "READY", "APPROVED");
  const lumora::testing::BusyWaitProbe probe;
  // The rejection gets an application state of its own over the same home. SQLite makes one
  // connection wait for another's write lock, so a transaction on the same connection could not
  // hold it up.
  auto opened = app::open_application(paths_);
  ASSERT_TRUE(opened) << opened.error();
  command::CommandContext context(paths_, opened->state.get(), nullptr);

  // IMMEDIATE takes the write lock at once instead of at the first write, so the lock is already
  // held when the rejection starts.
  exec("BEGIN IMMEDIATE");
  // Plays the part of the run's save. Until the commit, the other connection still sees the task
  // as READY, without the draft id.
  exec("UPDATE product_creative_tasks SET status = 'GENERATING', execution_draft_id = 'creative-execution-x', "
       "image_tasks_json = json_set(image_tasks_json, '$[0].status', 'GENERATING')");
  // The launch policy matters: a deferred call would run only inside get(), after the commit, and
  // would never meet the lock. The lambda captures by reference, so the context and the id must
  // outlive the call.
  auto rejection = std::async(std::launch::async, [&] { return reject_product_creative_task(context, id); });
  // The rejection waits for this transaction before it reads the task.
  ASSERT_TRUE(probe.wait_for_a_sleep()) << "the rejection never waited for the save";
  // Releases the lock, so the waiting rejection can go on and read the task with the run's changes
  // in it.
  exec("COMMIT");
  const auto rejected = rejection.get();
  ASSERT_TRUE(rejected) << rejected.error();
  // The draft id was written only by the transaction above, so finding it in the reply proves the
  // task was read after the commit.
  EXPECT_EQ(rejected->execution_draft_id, "creative-execution-x");

  // The row combines both writers: status and approval come from the rejection, the draft id and
  // the first image status from the run. A rejection that had read too early would have put the
  // older values back.
  EXPECT_EQ(rows("SELECT status, approval_status, execution_draft_id, json_extract(image_tasks_json, '$[0].status') "
                 "FROM product_creative_tasks"),
            "FAILED|REJECTED|creative-execution-x|GENERATING\n");
}

TEST_F(CreativeReviewCommandsTest, AFailedAuditWriteLeavesTheTaskAsItWas) {
  const std::string id = text(create_task(), "task_id");
  // The whole row is kept, so a change to any column, updated_at included, would show in the
  // comparison below.
  const std::string before = rows("SELECT * FROM product_creative_tasks");
  // Comes after the task is created and its row is read, so that only the commands under test meet
  // the refusal.
  refuse_audit_writes();
  EXPECT_EQ(approve_error(id), "audit refused");
  EXPECT_EQ(invoke_error("reject_product_creative_task", task_id_arguments(id)), "audit refused");
  EXPECT_EQ(rows("SELECT * FROM product_creative_tasks"), before);

  // A null ai_plan gets past the argument and content checks, since the error reported is the
  // audit one. The product id and category may be left out entirely.
  EXPECT_EQ(invoke_error("save_product_creative_feedback",
                         feedback_arguments(json::Value::object({{"task_id", json::Value(id)},
                                                                 {"ai_plan", json::Value()},
                                                                 {"human_change", json::Value("改")},
                                                                 {"correction_reason", json::Value("因为")}}))),
            "audit refused");
  EXPECT_EQ(invoke_error("save_product_image_verification", verification_arguments("v-1", id)), "audit refused");
  // The feedback or verification and its audit event stand or fall together: with the event
  // refused, no row may remain.
  EXPECT_EQ(count("product_creative_feedback"), "0\n");
  EXPECT_EQ(count("product_image_verifications"), "0\n");
}

TEST_F(CreativeReviewCommandsTest, DecisionsAreListedNewestFirstPerTask) {
  // An unknown task gives an empty list here, not the not-found error of approval and rejection.
  EXPECT_EQ(json::to_text(invoke("get_product_creative_decisions", task_id_arguments("nope"))), "[]");
  // d-a and d-b share a time, so the reply must also settle ties, and d-a is expected first. The
  // evidence of d-a does not parse, which must come back as null without failing the list. d-x is
  // the newest row but belongs to another task.
  exec("INSERT INTO product_creative_decisions (id, task_id, stage, reason, evidence_json, created_at) VALUES "
       "('d-b', 't-1', 'GENERATING', '开始', '{\"stage\":\"sample\"}', '2026-01-01T00:00:00+00:00'),"
       "('d-a', 't-1', 'SAMPLE', '结束', 'not json', '2026-01-01T00:00:00+00:00'),"
       "('d-c', 't-1', 'SAMPLE_CONFIRMED', '确认', '[]', '2026-01-02T00:00:00+00:00'),"
       "('d-x', 't-2', 'GENERATING', '别的', '{}', '2026-01-03T00:00:00+00:00')");
  EXPECT_EQ(reply_text("get_product_creative_decisions", task_id_arguments("t-1")),
            R"([{"id":"d-c","task_id":"t-1","stage":"SAMPLE_CONFIRMED","reason":"确认","evidence":[],)"
            R"("created_at":"2026-01-02T00:00:00+00:00"},)"
            R"({"id":"d-a","task_id":"t-1","stage":"SAMPLE","reason":"结束","evidence":null,)"
            R"("created_at":"2026-01-01T00:00:00+00:00"},)"
            R"({"id":"d-b","task_id":"t-1","stage":"GENERATING","reason":"开始","evidence":{"stage":"sample"},)"
            R"("created_at":"2026-01-01T00:00:00+00:00"}])");
}

TEST_F(CreativeReviewCommandsTest, FeedbackIsCheckedThenStoredTrimmed) {
  const json::Value task = create_task();
  const std::string id = text(task, "task_id");
  // Only a completely empty task_id is replaced by the created task's id. A single blank is passed
  // on as it is, so the blank-id case really reaches the command.
  auto input = [&](json::Value human_change, std::string reason = "客户要求", std::string task_id = "") {
    return json::Value::object({{"task_id", json::Value(task_id.empty() ? id : task_id)},
                                {"ai_plan", json::Value::object({{"scene", json::Value("厨房")}})},
                                {"human_change", std::move(human_change)},
                                {"correction_reason", json::Value(std::move(reason))}});
  };
  // A task whose id is blank exists only by accident; it still gets no feedback.
  exec("INSERT INTO product_creative_tasks (id, product_id, status, created_at, updated_at) "
       "VALUES (' ', '', 'READY', 'x', 'x')");

  struct Case {
    std::string name;
    json::Value input;
    std::string error;
  };
  const std::vector<Case> refusals = {
      {"unknown task", input(json::Value("改"), "r", "nope"), "商品创作任务不存在，不能记录反馈"},
      {"task id with blanks", input(json::Value("改"), "r", " " + id + " "), "商品创作任务不存在，不能记录反馈"},
      {"blank task id", input(json::Value("改"), "r", " "), "创作任务不能为空"},
      {"null change", input(json::Value()), "请填写实际修改内容"},
      {"blank change", input(json::Value(" \u3000")), "请填写实际修改内容"},
      {"empty object", input(json::Value::object()), "请填写实际修改内容"},
      {"empty array", input(json::Value::array()), "请填写实际修改内容"},
      {"blank reason", input(json::Value("改"), " \t "), "请填写修改原因"},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(invoke_error("save_product_creative_feedback", feedback_arguments(c.input)), c.error) << c.name;
  }
  EXPECT_EQ(count("product_creative_feedback"), "0\n");
  // Here ai_plan is missing rather than null, which fails while the arguments are read, before the
  // checks above. Only the start of the message is compared, because the rest is the parser's
  // wording.
  EXPECT_EQ(invoke_error("save_product_creative_feedback",
                         feedback_arguments(json::Value::object({{"task_id", json::Value(id)},
                                                                 {"human_change", json::Value(1)},
                                                                 {"correction_reason", json::Value("r")}})))
                .starts_with("invalid args `input` for command `save_product_creative_feedback`: "),
            true);

  // 0 and false are answers; a blank product id takes the task's, a blank
  // category stays empty.
  const std::vector<json::Value> accepted = {json::Value(0), json::Value(false), json::Value(" 改 "),
                                             json::Value::array({json::Value()})};
  // Holds the expected list order, newest first. Each new id therefore goes in at the front.
  std::vector<std::string> ids;
  for (const json::Value& change : accepted) {
    json::Value given = input(change, "  客户要求 ");
    given["product_id"] = json::Value(" ");
    given["product_category"] = json::Value(" ");
    const json::Value saved = invoke("save_product_creative_feedback", feedback_arguments(given));
    EXPECT_TRUE(text(saved, "id").starts_with("creative-feedback-"));
    EXPECT_EQ(text(saved, "task_id"), id);
    EXPECT_EQ(text(saved, "product_id"), "p-1");
    EXPECT_EQ(text(saved, "product_category"), "");
    EXPECT_EQ(text(saved, "correction_reason"), "客户要求");
    // The change is kept exactly as given: " 改 " keeps its blanks, although a change made only of
    // blanks is refused. The reason, by contrast, is trimmed.
    EXPECT_EQ(*saved.find("human_change"), change);
    EXPECT_EQ(*saved.find("ai_plan"), *given.find("ai_plan"));
    EXPECT_TRUE(text(saved, "created_at").ends_with("+00:00"));
    ids.insert(ids.begin(), text(saved, "id"));
  }
  EXPECT_EQ(audit_rows("product_engine.creative_feedback_saved"),
            [&] {
              // The four events are identical, because they record the category and the trimmed
              // reason but not the change that differs between them.
              std::string expected;
              for (std::size_t i = 0; i < accepted.size(); ++i) {
                expected += "product_creative_task|" + id + R"(|{"productCategory":"","reason":"客户要求"})" "\n";
              }
              return expected;
            }());

  // Another task's feedback with its own product and category.
  const std::string other = text(create_task(), "task_id");
  // Saved last, so this feedback must head the list of all tasks. Its blanks around product and
  // category are trimmed, and its own product id wins over the task's.
  json::Value given = input(json::Value("换背景"), "r", other);
  given["product_id"] = json::Value(" p-9 ");
  given["product_category"] = json::Value(" 杯具 ");
  const json::Value saved = invoke("save_product_creative_feedback", feedback_arguments(given));
  EXPECT_EQ(text(saved, "product_id"), "p-9");
  EXPECT_EQ(text(saved, "product_category"), "杯具");

  // Lists: the task's own, newest first; every task's for no id or a blank one.
  EXPECT_EQ(rows("SELECT count(DISTINCT created_at) FROM product_creative_feedback WHERE task_id = ?1", {id}),
            std::to_string(accepted.size()) + "\n");
  // The check above that all four times differ makes this order meaningful; with equal times,
  // newest first would not be decided by time.
  EXPECT_EQ(texts(invoke("get_product_creative_feedback", task_id_arguments(id)), "id"), ids);
  EXPECT_EQ(json::to_text(invoke("get_product_creative_feedback", task_id_arguments("nope"))), "[]");
  for (const std::string arguments : {"{}", R"({"taskId":null})", R"({"taskId":""})", R"({"taskId":" \t"})"}) {
    const json::Value all = invoke("get_product_creative_feedback", arguments);
    // Four accepted entries plus the one for the other task make five; the refused inputs left
    // nothing behind.
    EXPECT_EQ(all.size(), accepted.size() + 1) << arguments;
    EXPECT_EQ(text(all.as_array().at(0), "task_id"), other) << arguments;
  }
}

TEST_F(CreativeReviewCommandsTest, VerificationsAreStoredAsReceived) {
  // No task is looked up; the caller's id and time are kept; the reply is null.
  EXPECT_EQ(json::to_text(invoke("save_product_image_verification", verification_arguments("v-1", "t-any"))), "null");
  EXPECT_EQ(json::to_text(invoke("save_product_image_verification",
                                 verification_arguments("v-2", "t-any", "FAILED", "2026-01-03T00:00:00+00:00"))),
            "null");
  EXPECT_EQ(reply_text("get_product_image_verifications", task_id_arguments("t-any")),
            R"([{"id":"v-2","task_id":"t-any","asset_ref":"asset://listing-assets/out.png","status":"FAILED",)"
            R"("checks":["sameProduct"],"issues":[],"created_at":"2026-01-03T00:00:00+00:00"},)"
            R"({"id":"v-1","task_id":"t-any","asset_ref":"asset://listing-assets/out.png","status":"PASS",)"
            R"("checks":["sameProduct"],"issues":[],"created_at":"2026-01-02T03:04:05+00:00"}])");
  // Events are compared in the order they were written, PASS before FAILED, while the list above
  // puts the newer FAILED first. They are filed under the task id, although no such task exists.
  EXPECT_EQ(audit_rows("product_engine.image_verification_saved"),
            "product_creative_task|t-any|{\"assetRef\":\"asset://listing-assets/out.png\",\"status\":\"PASS\"}\n"
            "product_creative_task|t-any|{\"assetRef\":\"asset://listing-assets/out.png\",\"status\":\"FAILED\"}\n");

  // A repeated id is refused in the seller's words, with no second event.
  EXPECT_EQ(invoke_error("save_product_image_verification", verification_arguments("v-1", "t-any", "WARNING")),
            db::kDuplicateRowText);
  // A status outside the three texts is an argument error.
  EXPECT_TRUE(invoke_error("save_product_image_verification", verification_arguments("v-3", "t-any", "pass"))
                  .starts_with("invalid args `verification` for command `save_product_image_verification`: "));
  // Both refused calls, the repeated id and the unknown status, left the two original rows alone.
  EXPECT_EQ(count("product_image_verifications"), "2\n");
  EXPECT_EQ(count("audit_events WHERE action = 'product_engine.image_verification_saved'"), "2\n");
  EXPECT_EQ(json::to_text(invoke("get_product_image_verifications", task_id_arguments("other"))), "[]");
}

TEST_F(CreativeReviewCommandsTest, AnEmptyHomeListsNoTasksAndEveryCommandHereTakesTheShortLane) {
  EXPECT_EQ(json::to_text(invoke("get_product_creative_tasks", "{}")), "[]");
  // The names are written out by hand, so a new creative command is covered only once it is added
  // here.
  for (std::string_view name :
       {"create_product_creative_task", "get_product_creative_tasks", "approve_product_creative_task",
        "reject_product_creative_task", "get_product_creative_decisions", "get_product_creative_feedback",
        "save_product_creative_feedback", "get_product_image_verifications", "save_product_image_verification"}) {
    const command::CommandEntry* spec = nullptr;
    for (const command::CommandEntry& candidate : app::command_table()) {
      if (candidate.name == name) spec = &candidate;
    }
    // Stops on a name missing from the command table, before the pointer is used.
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(command::lane_of(*spec), command::Lane::kShort) << name;
  }
}

}  // namespace
}  // namespace lumora::product_creative
