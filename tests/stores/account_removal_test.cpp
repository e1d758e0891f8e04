// Removing an account removes its whole store: the rows of every table that
// reach the store (directly, through its accounts, products or tasks, or by
// the schema's cascades), its number for good, its accounts' windows and
// their profile folders with their recovery mirrors, and nothing of any
// other store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "db/seed/store_id_sequence.h"
#include "fakes/fake_window_shell.h"
#include "platform/detached_work.h"
#include "stores/account_removal.h"
#include "stores/account_windows.h"
#include "stores/profile_cleanup.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"
#include "support/unprivileged.h"

namespace lumora::stores {
namespace {

namespace fs = std::filesystem;

// Store "101" stays; store "102" (accounts acct-a, acct-b, acct-c) goes.
// Rows named "gone-…" belong to store 102 by some path, rows named
// "kept-…" to store 101 or to no store.
constexpr std::string_view kTwoStoresSql = R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES
  ('101', 'taobao', '留下的店', 't', 't'), ('102', 'taobao', '删除的店', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) VALUES
  ('keep-acct', '101', '淘宝', 'k', 'keep-profile', 't', 't'),
  ('acct-a', '102', '淘宝', 'a', 'profile-a', 't', 't'),
  ('acct-b', '102', '淘宝', 'b', 'profile-b', 't', 't'),
  ('acct-c', '102', '淘宝', 'c', 'profile-c', 't', 't');
INSERT INTO workflow_tasks (id, task_type, store_id, created_at, updated_at) VALUES
  ('gone-wf', 'x', '102', 't', 't'), ('kept-wf', 'x', '101', 't', 't');
INSERT INTO tasks (id, tenant_id, device_id, store_id, account_id, task_type, source, created_at, updated_at) VALUES
  ('gone-task-store', 'l', 'd', '102', NULL, 'x', 's', 't', 't'),
  ('gone-task-account', 'l', 'd', NULL, 'acct-c', 'x', 's', 't', 't'),
  ('kept-task', 'l', 'd', '101', 'keep-acct', 'x', 's', 't', 't');
INSERT INTO task_events (id, task_id, event_type, created_at) VALUES
  ('gone-event', 'gone-task-store', 'x', 't'), ('kept-event', 'kept-task', 'x', 't');
INSERT INTO outbox_commands (id, task_id, command_type, created_at, updated_at) VALUES
  ('gone-outbox', 'gone-task-account', 'x', 't', 't'), ('kept-outbox', 'kept-task', 'x', 't', 't');
INSERT INTO customer_feedback (id, task_id, original_question, feedback_type, created_at) VALUES
  ('kept-feedback', 'gone-task-store', 'q', 'x', 't');
INSERT INTO inbox_messages (id, platform, external_message_id, account_id, payload_hash, created_at) VALUES
  ('gone-inbox', 'p', 'e1', 'acct-b', 'h', 't'), ('kept-inbox', 'p', 'e2', 'keep-acct', 'h', 't');
INSERT INTO knowledge (id, store_id, title, answer, applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES
  ('gone-knowledge', '102', 't', 'a', 0, '[]', 't', 't'),
  ('kept-knowledge', '101', 't', 'a', 0, '[]', 't', 't'),
  ('kept-knowledge-all', '', 't', 'a', 1, '[]', 't', 't'),
  ('kept-knowledge-list', '', 't', 'a', 0, '["101","102"]', 't', 't');
INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) VALUES
  ('gone-product', '102', 'p1', 'x', 't', 't'), ('kept-product', '101', 'p1', 'x', 't', 't');
INSERT INTO inventory (id, product_id, updated_at) VALUES
  ('gone-inventory', 'gone-product', 't'), ('kept-inventory', 'kept-product', 't');
INSERT INTO product_creative_tasks (id, store_id, product_id, status, created_at, updated_at) VALUES
  ('gone-ct-store', '102', '', 's', 't', 't'), ('gone-ct-product', '', 'gone-product', 's', 't', 't'),
  ('kept-ct', '101', 'kept-product', 's', 't', 't');
INSERT INTO product_creative_feedback (id, task_id, product_id, created_at) VALUES
  ('gone-cf-task', 'gone-ct-store', '', 't'), ('gone-cf-product', 'elsewhere', 'gone-product', 't'),
  ('kept-cf', 'kept-ct', 'kept-product', 't');
INSERT INTO product_image_verifications (id, task_id, asset_ref, status, created_at) VALUES
  ('gone-iv', 'gone-ct-product', 'a', 's', 't'), ('kept-iv', 'kept-ct', 'a', 's', 't');
INSERT INTO product_creative_decisions (id, task_id, stage, reason, created_at) VALUES
  ('gone-cd', 'gone-ct-store', 's', 'r', 't'), ('kept-cd', 'kept-ct', 's', 'r', 't');
INSERT INTO product_tasks (id, product_id, task_type, status, created_at, updated_at) VALUES
  ('gone-pt', 'gone-product', 'x', 's', 't', 't'), ('kept-pt', 'kept-product', 'x', 's', 't', 't');
INSERT INTO product_agent_feedback (id, product_task_id, product_id, agent_name, field_path, original_json,
                                    corrected_json, created_at) VALUES
  ('gone-af-product', 'elsewhere', 'gone-product', 'a', 'f', '{}', '{}', 't'),
  ('gone-af-task', 'gone-pt', '', 'a', 'f', '{}', '{}', 't'),
  ('kept-af', 'kept-pt', 'kept-product', 'a', 'f', '{}', '{}', 't');
INSERT INTO product_agent_runs (id, request_id, product_task_id, current_agent, status, created_at, updated_at) VALUES
  ('gone-ar', 'r', 'gone-pt', 'a', 's', 't', 't'), ('kept-ar', 'r', 'kept-pt', 'a', 's', 't', 't');
INSERT INTO product_strategy_feedback (id, product_task_id, product_id, feedback_type, before_json, after_json,
                                       created_at) VALUES
  ('gone-sf-product', 'elsewhere', 'gone-product', 'x', '{}', '{}', 't'),
  ('gone-sf-task', 'gone-pt', '', 'x', '{}', '{}', 't'),
  ('kept-sf', 'kept-pt', 'kept-product', 'x', '{}', '{}', 't');
INSERT INTO product_knowledge (id, product_id, name, created_at, updated_at) VALUES
  ('gone-pk', 'gone-product', 'n', 't', 't'), ('kept-pk', 'kept-product', 'n', 't', 't');
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content) VALUES
  ('gone-pki', 'gone-pk', 'x', 'c'), ('kept-pki', 'kept-pk', 'x', 'c');
INSERT INTO product_knowledge_feedback (id, knowledge_id, feedback_type, created_at) VALUES
  ('gone-pkf', 'gone-pk', 'x', 't'), ('kept-pkf', 'kept-pk', 'x', 't');
INSERT INTO account_profiles (id, platform, store_id, account_id, created_at, updated_at) VALUES
  ('gone-ap', 'p', '102', 'acct-a', 't', 't'), ('kept-ap', 'p', '101', 'keep-acct', 't', 't');
INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) VALUES
  ('gone-conv', '102', 'c', 't', 't'), ('kept-conv', '101', 'c', 't', 't');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES
  ('gone-msg', 'gone-conv', 'in', 's', 'x', 's', 's', 't'), ('kept-msg', 'kept-conv', 'in', 's', 'x', 's', 's', 't');
)sql";

// The fixture's rows of every table, by whether store 102's removal takes
// them (the seeds' own rows are no concern here).
struct TableRows {
  std::string_view table;
  std::vector<std::string> gone;
  std::vector<std::string> kept;
};

const std::vector<TableRows>& rows_by_table() {
  static const std::vector<TableRows> kRows = {
      {"stores", {"102"}, {"101"}},
      {"platform_accounts", {"acct-a", "acct-b", "acct-c"}, {"keep-acct"}},
      {"workflow_tasks", {"gone-wf"}, {"kept-wf"}},
      {"tasks", {"gone-task-account", "gone-task-store"}, {"kept-task"}},
      {"task_events", {"gone-event"}, {"kept-event"}},
      {"outbox_commands", {"gone-outbox"}, {"kept-outbox"}},
      {"inbox_messages", {"gone-inbox"}, {"kept-inbox"}},
      {"knowledge", {"gone-knowledge"}, {"kept-knowledge", "kept-knowledge-all", "kept-knowledge-list"}},
      {"products", {"gone-product"}, {"kept-product"}},
      {"inventory", {"gone-inventory"}, {"kept-inventory"}},
      {"product_creative_feedback", {"gone-cf-product", "gone-cf-task"}, {"kept-cf"}},
      {"product_image_verifications", {"gone-iv"}, {"kept-iv"}},
      {"product_creative_decisions", {"gone-cd"}, {"kept-cd"}},
      {"product_creative_tasks", {"gone-ct-product", "gone-ct-store"}, {"kept-ct"}},
      {"product_agent_feedback", {"gone-af-product", "gone-af-task"}, {"kept-af"}},
      {"product_agent_runs", {"gone-ar"}, {"kept-ar"}},
      {"product_strategy_feedback", {"gone-sf-product", "gone-sf-task"}, {"kept-sf"}},
      {"product_tasks", {"gone-pt"}, {"kept-pt"}},
      {"product_knowledge_feedback", {"gone-pkf"}, {"kept-pkf"}},
      {"product_knowledge_items", {"gone-pki"}, {"kept-pki"}},
      {"product_knowledge", {"gone-pk"}, {"kept-pk"}},
      {"account_profiles", {"gone-ap"}, {"kept-ap"}},
      {"conversations", {"gone-conv"}, {"kept-conv"}},
      {"messages", {"gone-msg"}, {"kept-msg"}},
  };
  return kRows;
}

// Writes a file, creating the folders above it.
void put_file(const fs::path& path, std::string_view bytes = "x") {
  fs::create_directories(path.parent_path());
  testing::write_bytes(path, bytes);
}

const std::vector<std::string> kRemovedProfiles = {"profile-a", "profile-b", "profile-c"};

class AccountRemoval : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenedHomeTest::SetUp());
    exec(kTwoStoresSql);
    for (std::string_view profile : {"keep-profile", "profile-a", "profile-b", "profile-c"}) {
      put_file(live_profile(profile) / "Default" / "Cookies", "session");
      put_file(mirrored_profile(profile) / "Default" / "Cookies", "session");
    }
  }

  fs::path live_profile(std::string_view profile_id) {
    return state().paths().webview_accounts_dir() / std::string(profile_id);
  }
  fs::path mirrored_profile(std::string_view profile_id) {
    return state().recovery_dir() / "current-state" / "webview2" / "accounts" / std::string(profile_id);
  }

  testing::ProcessResult invoke(std::string_view command, std::string_view arguments) {
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command), std::string(arguments)});
  }

  // Opens the home as every start does, running no command.
  testing::ProcessResult start() { return testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()}); }

  std::string count_events(std::string_view action) {
    return testing::dump_joined_rows(connection_, "SELECT count(*) FROM audit_events WHERE action = ?1",
                                     {db::SqlValue(action)});
  }
};

TEST_F(AccountRemoval, RemovingOneOfThreeAccountsRemovesTheWholeStoreThroughTheCommandLayer) {
  const auto removed = invoke("remove_platform_account", R"({"accountId":"acct-b"})");
  ASSERT_EQ(removed.exit_code, 0) << removed.err;

  // The answer is the operations snapshot, read after the commit.
  auto snapshot = json::parse(removed.out);
  ASSERT_TRUE(snapshot && snapshot->find("accounts") != nullptr) << removed.out;
  std::vector<std::string> listed;
  for (const json::Value& account : snapshot->find("accounts")->as_array()) {
    listed.emplace_back(*account.find("id")->string_if());
  }
  EXPECT_EQ(listed, std::vector<std::string>{"keep-acct"});

  for (const TableRows& table : rows_by_table()) {
    const auto ids = testing::column0(connection_, "SELECT id FROM " + std::string(table.table));
    for (const std::string& id : table.gone) EXPECT_EQ(std::ranges::count(ids, id), 0) << table.table << " " << id;
    for (const std::string& id : table.kept) EXPECT_EQ(std::ranges::count(ids, id), 1) << table.table << " " << id;
  }
  // Feedback outlives its task, without the reference.
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT id, task_id FROM customer_feedback"),
            "kept-feedback|NULL\n");

  // One event naming the store; the account only as the trigger.
  EXPECT_EQ(testing::dump_joined_rows(connection_,
                                      "SELECT entity_type, entity_id, detail_json FROM audit_events "
                                      "WHERE action = 'store.deleted_with_accounts'"),
            "store|102|{\"deleted\":true,\"loginProfilesScheduledForDeletion\":true,\"storeDataDeleted\":true,"
            "\"triggerAccountId\":\"acct-b\"}\n");

  // lumora-invoke returned only once the clean-up had ended.
  for (const std::string& profile : kRemovedProfiles) {
    EXPECT_FALSE(fs::exists(live_profile(profile))) << profile;
    EXPECT_FALSE(fs::exists(mirrored_profile(profile))) << profile;
  }
  EXPECT_EQ(testing::read_bytes(live_profile("keep-profile") / "Default" / "Cookies"), "session");
  EXPECT_EQ(testing::read_bytes(mirrored_profile("keep-profile") / "Default" / "Cookies"), "session");
  EXPECT_EQ(count_events("store.login_profile_cleanup_failed"), "0\n");
}

TEST_F(AccountRemoval, TheRemovedStoresNumberIsNeverIssuedAgainEvenWithoutTheCounter) {
  ASSERT_EQ(invoke("remove_platform_account", R"({"accountId":"acct-a"})").exit_code, 0);
  // The counter lost (an old copy, a hand edit): the next start rebuilds it
  // from the stores in use and the removal's audit event.
  exec("DELETE FROM meta WHERE key = 'store_id_sequence_v1'");
  ASSERT_EQ(start().exit_code, 0);
  auto next = db::next_store_id(connection_);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, "103");
}

TEST_F(AccountRemoval, AnUnknownAccountChangesNothing) {
  const std::string before = testing::dump_rows(connection_, "SELECT id FROM stores UNION ALL SELECT id FROM tasks");
  const auto removed = invoke("remove_platform_account", R"({"accountId":"no-such-account"})");
  EXPECT_EQ(removed.exit_code, 1);
  EXPECT_EQ(removed.err, "账号档案 no-such-account 不存在\n");
  EXPECT_EQ(testing::dump_rows(connection_, "SELECT id FROM stores UNION ALL SELECT id FROM tasks"), before);
  EXPECT_TRUE(fs::exists(live_profile("profile-a")));
  EXPECT_EQ(count_events("store.deleted_with_accounts"), "0\n");
}

TEST_F(AccountRemoval, ClosesEveryAccountsWindowsThenEndsTheirBrowsersBeforeTheFoldersGo) {
  shell::FakeWindowShell shell;
  const std::vector<std::string> labels = {
      login_window_label("acct-a"),    approval_window_label("acct-a"), login_window_label("acct-c"),
      approval_window_label("acct-c"), login_window_label("keep-acct"),
  };
  for (const std::string& label : labels) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.profile_dir = live_profile("x");
    ASSERT_TRUE(shell.create(spec));
  }
  platform::DetachedWork detached;
  auto snapshot = remove_platform_account({.shell = &shell}, "acct-c", state().paths(), detached);
  ASSERT_TRUE(snapshot) << snapshot.error();
  detached.wait_all();

  std::vector<std::string> closes;
  for (const std::string& entry : shell.journal()) {
    if (entry.starts_with("close")) closes.push_back(entry);
  }
  // acct-b has no window open: nothing to close for it.
  EXPECT_EQ(closes, (std::vector<std::string>{
                        "close " + labels[0],
                        "close " + labels[1],
                        "close " + labels[2],
                        "close " + labels[3],
                        "close_profile " + live_profile("profile-a").string(),
                        "close_profile " + live_profile("profile-b").string(),
                        "close_profile " + live_profile("profile-c").string(),
                    }));
  EXPECT_EQ(shell.labels(), std::vector<std::string>{login_window_label("keep-acct")});
}

TEST_F(AccountRemoval, AStoreGoneBeforeTheTransactionFailsWithNothingDeleted) {
  exec("PRAGMA foreign_keys = OFF; DELETE FROM stores WHERE id = '102';");
  auto deleted = delete_store_with_accounts(connection_, "acct-a", "102");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "账号 acct-a 关联的店铺 102 不存在");
  // The deletions before the store row were rolled back with it.
  EXPECT_EQ(testing::column0(connection_, "SELECT id FROM tasks ORDER BY id"),
            (std::vector<std::string>{"gone-task-account", "gone-task-store", "kept-task"}));
  EXPECT_EQ(testing::column0(connection_, "SELECT count(*) FROM audit_events WHERE action LIKE 'store.%'"),
            std::vector<std::string>{"0"});
}

// ---- Profile folder clean-up ------------------------------------------------

class ProfileCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(database_, connection_));
    fs::create_directories(accounts_);
  }

  ProfileCleanupJob job(std::vector<std::string> profile_ids) {
    return {.database_path = database_,
            .profile_ids = std::move(profile_ids),
            .local_data_dir = local_,
            .store_id = "102",
            .recovery_dir = recovery_,
            .shell = nullptr};
  }

  std::string failures() {
    return testing::dump_joined_rows(connection_,
                                     "SELECT entity_type, entity_id, detail_json FROM audit_events "
                                     "WHERE action = 'store.login_profile_cleanup_failed' ORDER BY rowid");
  }

  testing::TempDir root_;
  fs::path database_ = root_ / "kestrelon.sqlite3";
  fs::path local_ = root_ / "local";
  fs::path accounts_ = local_ / "webview2" / "accounts";
  fs::path recovery_ = root_ / "recovery";
  db::DbConnection connection_;
};

TEST_F(ProfileCleanup, IdsThatAreNotProfileIdsTouchNothing) {
  // Folders such ids would reach if they were joined as they stand.
  put_file(local_ / "webview2" / "keep");
  put_file(local_ / "precious");
  put_file(accounts_ / "a" / "b");
  put_file(accounts_ / "dotted.name" / "f");
  cleanup_profile_folders(job({"..", "../keep", "../../precious", "a/b", "dotted.name", ".", "", "never-created"}));

  for (const fs::path& kept : {local_ / "webview2" / "keep", local_ / "precious", accounts_ / "a" / "b",
                               accounts_ / "dotted.name" / "f"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_EQ(failures(), "");
}

TEST_F(ProfileCleanup, ALinkIsRemovedAsALinkAndNeverFollowed) {
  put_file(root_ / "outside" / "data");
  fs::create_directory_symlink(root_ / "outside", accounts_ / "linked-profile");
  put_file(accounts_ / "real-profile" / "Default" / "Cookies");
  fs::create_directory_symlink(root_ / "outside", accounts_ / "real-profile" / "Default" / "escape");

  cleanup_profile_folders(job({"linked-profile", "real-profile"}));

  EXPECT_FALSE(fs::exists(fs::symlink_status(accounts_ / "linked-profile")));
  EXPECT_FALSE(fs::exists(accounts_ / "real-profile"));
  EXPECT_EQ(testing::read_bytes(root_ / "outside" / "data"), "x");
  EXPECT_EQ(failures(), "");
}

TEST_F(ProfileCleanup, ALinkOnTheWayIsAFailureAndItsTargetIsKept) {
  // The profiles folder itself moved elsewhere through a link.
  fs::remove_all(local_ / "webview2");
  put_file(root_ / "elsewhere" / "accounts" / "p1" / "Cookies");
  fs::create_directory_symlink(root_ / "elsewhere", local_ / "webview2");

  cleanup_profile_folders(job({"p1"}));

  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "accounts" / "p1" / "Cookies"));
  EXPECT_EQ(failures(), "store|102|{\"error\":\"Too many levels of symbolic links\",\"profileId\":\"p1\"}\n");
}

TEST_F(ProfileCleanup, AFolderThatCannotBeDeletedIsRecordedAndTheOthersStillGo) {
  put_file(accounts_ / "stuck" / "Default" / "Cookies");
  put_file(accounts_ / "free" / "Default" / "Cookies");
  fs::permissions(accounts_ / "stuck" / "Default", fs::perms::owner_read | fs::perms::owner_exec);

  // As an ordinary user: permissions do not bind the super-user.
  ASSERT_TRUE(testing::run_unprivileged(root_.path(), [&] { cleanup_profile_folders(job({"stuck", "free"})); }));
  fs::permissions(accounts_ / "stuck" / "Default", fs::perms::owner_all);

  EXPECT_TRUE(fs::exists(accounts_ / "stuck" / "Default" / "Cookies"));
  EXPECT_FALSE(fs::exists(accounts_ / "free"));
  EXPECT_EQ(failures(), "store|102|{\"error\":\"Permission denied\",\"profileId\":\"stuck\"}\n");
}

TEST_F(ProfileCleanup, WithoutTheDatabaseNothingIsDeleted) {
  put_file(accounts_ / "p1" / "Cookies");
  auto unopenable = job({"p1"});
  unopenable.database_path = root_ / "missing-folder" / "kestrelon.sqlite3";
  cleanup_profile_folders(unopenable);
  EXPECT_TRUE(fs::exists(accounts_ / "p1" / "Cookies"));
}

}  // namespace
}  // namespace lumora::stores
