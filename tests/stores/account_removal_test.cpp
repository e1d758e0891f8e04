// Removing an account removes its whole store: the rows of every table that
// reach the store (directly, through its accounts, products or tasks, or by
// the schema's cascades), its number for good, its accounts' windows and
// their profile folders with their recovery mirrors, and nothing of any
// other store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "conversations/message_baseline_store.h"
#include "db/recovery/recovery_layout.h"
#include "db/recovery/recovery_restore.h"
#include "db/seed/store_id_sequence.h"
#include "fakes/fake_window_shell.h"
#include "platform/detached_work.h"
#include "platform/file_lock.h"
#include "stores/account_removal.h"
#include "stores/account_windows.h"
#include "stores/profile_cleanup.h"
#include "stores/store_removal_fixture.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/forked_holder.h"
#include "support/opened_home.h"
#include "support/run_process.h"
#include "support/unprivileged.h"

namespace lumora::stores {
namespace {

namespace fs = std::filesystem;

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
      put_file(approval_profile(profile) / "Default" / "Cookies", "back office session");
    }
  }

  fs::path live_profile(std::string_view profile_id) {
    return state().paths().webview_accounts_dir() / std::string(profile_id);
  }
  // The folder of an approval back office that runs in a browser of its own.
  fs::path approval_profile(std::string_view profile_id) {
    return state().paths().local_data_dir / "webview2" / "approval" / std::string(profile_id);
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

  // lumora-invoke returned only once the purge had ended: every row of the
  // store is gone, rows of store 101 that named it only lost the reference.
  EXPECT_EQ(removal_faults(connection_), "");
  EXPECT_EQ(testing::column0(connection_, "SELECT count(*) FROM store_purges"), std::vector<std::string>{"0"});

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
    EXPECT_FALSE(fs::exists(approval_profile(profile))) << profile;
  }
  EXPECT_EQ(testing::read_bytes(live_profile("keep-profile") / "Default" / "Cookies"), "session");
  EXPECT_EQ(testing::read_bytes(mirrored_profile("keep-profile") / "Default" / "Cookies"), "session");
  EXPECT_EQ(testing::read_bytes(approval_profile("keep-profile") / "Default" / "Cookies"), "back office session");
  EXPECT_EQ(count_events("store.login_profile_cleanup_failed"), "0\n");
}

// The page-session rows of `meta` are named by hashes of the account id: an
// account saved again under the same id (moving it to another store is
// removing it and creating it again) must not find the removed one's last
// chat, baselines, pending intake or passed-over takes. The other store's
// rows stay.
TEST_F(AccountRemoval, TheRemovedAccountsPageSessionRowsGoWithTheStore) {
  using namespace conversations;
  exec("UPDATE conversations SET platform_account_id = 'acct-a', external_conversation_id = 'buyer-1' "
       "WHERE id = 'gone-conv';"
       "UPDATE conversations SET platform_account_id = 'keep-acct', external_conversation_id = 'buyer-1' "
       "WHERE id = 'kept-conv';");
  const std::string passed_over(kPassedOverTakeKeyPrefix);
  struct Row {
    std::string key;
    std::string value;
    bool kept;
  };
  const Row rows[] = {
      {last_page_conversation_key("acct-a"), "{}", false},
      {dom_sequence_key("acct-a", "buyer-1"), "{}", false},
      {pending_intake_key("acct-a", "buyer-1"), "{}", false},
      {passed_over + platform_message_key("acct-a", "buyer-1", "i1"), "acct-c", false},
      // Saved at first sight, before any message of the chat was stored.
      {dom_sequence_key("acct-c", "buyer-2"), R"({"externalConversationId":"buyer-2"})", false},
      {pending_intake_key("acct-c", "buyer-2"), "{}", false},
      {dom_sequence_key("keep-acct", "buyer-2"), R"({"externalConversationId":"buyer-2"})", true},
      {pending_intake_key("keep-acct", "buyer-2"), "{}", true},
      {dom_sequence_key("keep-acct", "buyer-3"), "not json", true},
      {last_page_conversation_key("keep-acct"), "{}", true},
      {dom_sequence_key("keep-acct", "buyer-1"), "{}", true},
      {pending_intake_key("keep-acct", "buyer-1"), "{}", true},
      {passed_over + platform_message_key("keep-acct", "buyer-1", "i1"), "keep-acct", true},
  };
  for (const Row& row : rows) {
    testing::exec_statement(connection_, "INSERT INTO meta (key, value) VALUES (?1, ?2)",
                            {db::SqlValue(row.key), db::SqlValue(row.value)});
  }
  const auto removed = invoke("remove_platform_account", R"({"accountId":"acct-b"})");
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  for (const Row& row : rows) {
    EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT count(*) FROM meta WHERE key = ?1",
                                        {db::SqlValue(row.key)}),
              row.kept ? "1\n" : "0\n")
        << row.key;
  }
}

// A removal killed after its commit, before its profile folders went: the
// next opening of the home takes them and their mirrors, and leaves alone a
// recorded profile an account names again.
TEST_F(AccountRemoval, TheNextOpeningFinishesAProfileCleanUpAKillCutShort) {
  ASSERT_TRUE(mark_store_removed(connection_, "acct-b", "102"));
  exec("INSERT INTO store_purge_files (kind, item_id) VALUES ('login_profile', 'keep-profile')");
  ASSERT_EQ(start().exit_code, 0);

  for (const std::string& profile : kRemovedProfiles) {
    EXPECT_FALSE(fs::exists(live_profile(profile))) << profile;
    EXPECT_FALSE(fs::exists(mirrored_profile(profile))) << profile;
  }
  EXPECT_EQ(testing::read_bytes(live_profile("keep-profile") / "Default" / "Cookies"), "session");
  EXPECT_EQ(testing::read_bytes(mirrored_profile("keep-profile") / "Default" / "Cookies"), "session");
  EXPECT_EQ(testing::column0(connection_, "SELECT item_id FROM store_purge_files WHERE kind = 'login_profile'"),
            std::vector<std::string>{"keep-profile"});
  EXPECT_EQ(count_events("store.login_profile_cleanup_failed"), "0\n");
}

// A removal made before the approval back offices' folders went with their
// account left them, login and all, with nothing recorded: the next
// opening takes those that no account names and leaves the others.
TEST_F(AccountRemoval, AnOpeningRemovesTheApprovalFoldersOfAccountsGoneEarlier) {
  put_file(approval_profile("gone-profile") / "Default" / "Cookies", "back office session");
  ASSERT_EQ(start().exit_code, 0);

  EXPECT_FALSE(fs::exists(approval_profile("gone-profile")));
  for (std::string_view profile : {"keep-profile", "profile-a", "profile-b", "profile-c"}) {
    EXPECT_EQ(testing::read_bytes(approval_profile(profile) / "Default" / "Cookies"), "back office session") << profile;
  }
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
    shell::WindowOptions spec;
    spec.label = label;
    spec.profile_dir = live_profile("x");
    ASSERT_TRUE(shell.create(spec));
  }
  StopSignal purge_stop;
  platform::DetachedWork detached;
  auto snapshot = remove_platform_account({.shell = &shell}, "acct-c", state().paths(), detached, purge_stop);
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
                        "close_profile " + approval_profile("profile-a").string(),
                        "close_profile " + live_profile("profile-b").string(),
                        "close_profile " + approval_profile("profile-b").string(),
                        "close_profile " + live_profile("profile-c").string(),
                        "close_profile " + approval_profile("profile-c").string(),
                    }));
  EXPECT_EQ(shell.labels(), std::vector<std::string>{login_window_label("keep-acct")});
}

// An account of the removed store stored under an older id that reduces to
// the window label of the other store's account ("keep-acct旧" and
// "keep-acct") never owned that window: the other store's session stays.
TEST_F(AccountRemoval, TheOtherStoresWindowUnderTheSameLabelStaysOpen) {
  exec("INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
       "VALUES ('keep-acct旧', '102', '淘宝', 'old', 'profile-old', 'u', 'u')");
  shell::FakeWindowShell shell;
  for (const std::string& label : {login_window_label("keep-acct"), approval_window_label("keep-acct")}) {
    shell::WindowOptions spec;
    spec.label = label;
    spec.profile_dir = live_profile("keep-profile");
    ASSERT_TRUE(shell.create(spec));
  }
  StopSignal purge_stop;
  platform::DetachedWork detached;
  auto snapshot = remove_platform_account({.shell = &shell}, "acct-a", state().paths(), detached, purge_stop);
  ASSERT_TRUE(snapshot) << snapshot.error();
  detached.wait_all();
  EXPECT_EQ(shell.labels(),
            (std::vector<std::string>{approval_window_label("keep-acct"), login_window_label("keep-acct")}));
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT id FROM platform_accounts"), "keep-acct\n");
}

TEST_F(AccountRemoval, AStoreGoneBeforeTheTransactionFailsWithNothingDeleted) {
  exec("PRAGMA foreign_keys = OFF; DELETE FROM stores WHERE id = '102';");
  auto deleted = mark_store_removed(connection_, "acct-a", "102");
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

// A restore from the recovery copy in another process, copying the profile
// back under its lock: the removal waits for it, then takes the mirror and
// the live folder, so the next opening has nothing to bring back.
TEST_F(ProfileCleanup, ARestoreUnderwayHoldsOffTheRemovalAndNothingComesBackAfter) {
  const fs::path mirror = recovery_ / "current-state" / "webview2" / "accounts" / "p1";
  put_file(accounts_ / "p1" / "Default" / "Cookies", "session");
  put_file(mirror / "Default" / "Cookies", "session");
  const fs::path lock_target = db::profile_lock_target(recovery_, "p1");
  fs::create_directories(lock_target.parent_path());
  testing::ForkedHolder restorer([&](const std::function<void()>& keep) {
    auto lock = platform::FileLock::acquire(lock_target, std::chrono::milliseconds(0));
    if (!lock) return false;
    keep();
    return true;
  });
  ASSERT_TRUE(restorer.held());

  auto cleaning = std::async(std::launch::async, [&] { cleanup_profile_folders(job({"p1"})); });
  // A clean-up that does not wait for the lock is done long before this.
  (void)cleaning.wait_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(fs::exists(accounts_ / "p1" / "Default" / "Cookies"));
  EXPECT_TRUE(fs::exists(mirror / "Default" / "Cookies"));
  restorer.end();
  cleaning.get();

  EXPECT_FALSE(fs::exists(accounts_ / "p1"));
  EXPECT_FALSE(fs::exists(mirror));
  EXPECT_FALSE(fs::exists(platform::lock_file_path(lock_target)));
  auto restored = db::restore_from_recovery_copy(root_ / "kestrelon.sqlite3", local_, recovery_);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_FALSE(fs::exists(accounts_ / "p1"));
  EXPECT_EQ(failures(), "");
}

// A mirror that cannot be removed would bring the live folder back at the
// next opening: the live folder stays as it was, and the failure is recorded.
TEST_F(ProfileCleanup, AMirrorThatCannotBeRemovedKeepsTheLiveFolder) {
  const fs::path mirror = recovery_ / "current-state" / "webview2" / "accounts" / "stuck";
  put_file(accounts_ / "stuck" / "Default" / "Cookies", "session");
  put_file(mirror / "Default" / "Cookies", "session");
  fs::permissions(mirror / "Default", fs::perms::owner_read | fs::perms::owner_exec);

  ASSERT_TRUE(testing::run_unprivileged(root_.path(), [&] { cleanup_profile_folders(job({"stuck"})); }));
  fs::permissions(mirror / "Default", fs::perms::owner_all);

  EXPECT_EQ(testing::read_bytes(accounts_ / "stuck" / "Default" / "Cookies"), "session");
  EXPECT_EQ(failures(), "store|102|{\"error\":\"恢复副本: Permission denied\",\"profileId\":\"stuck\"}\n");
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
