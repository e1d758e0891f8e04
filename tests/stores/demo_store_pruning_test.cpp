// Start-up pruning of the demo stores awaiting a claim: which stores are
// looked at, how a profile folder is judged, what is deleted or renamed
// with which audit record, and that a failure leaves nothing of the pass.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/connection.h"
#include "stores/demo_store_pruning.h"
#include "support/db_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace lumora::stores {
namespace {

namespace fs = std::filesystem;

// Only the id, health message and primary account vary. The fixed platform 'taobao' matters,
// because it reappears in the name a kept store is given.
constexpr std::string_view kUnclaimedStoreSql =
    "INSERT INTO stores (id, platform, name, health_message, primary_account_id, created_at, updated_at) "
    "VALUES (?1, 'taobao', '演示店', ?2, ?3, 't', 't')";
// The second parameter names a store row, so the tests insert the store before its accounts.
constexpr std::string_view kAccountSql =
    "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
    "VALUES (?1, ?2, '淘宝', 'a', ?3, 't', 't')";

// The members are public because the case tables below call them through a DemoStorePruning
// reference from inside a derived test class, where C++ would refuse access to protected ones.
class DemoStorePruning : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(root_ / "kestrelon.sqlite3", connection_));
    fs::create_directories(profiles_);
  }

  // The default health message is what makes a store eligible for pruning; passing another one
  // takes it out. The primary account stays null.
  void add_store(std::string_view id, std::string_view health = kUnclaimedDemoHealthMessage) {
    testing::exec_statement(connection_, kUnclaimedStoreSql, {id, health, nullptr});
  }
  void add_account(std::string_view id, std::string_view store_id, std::string_view profile_id) {
    testing::exec_statement(connection_, kAccountSql, {id, store_id, profile_id});
  }

  // Rows come in the order they were written, and the filter leaves out audit events of other
  // actions.
  std::string events() {
    return testing::dump_joined_rows(connection_,
                                     "SELECT action, entity_type, entity_id, detail_json FROM audit_events "
                                     "WHERE action LIKE 'demo.%' ORDER BY rowid");
  }
  std::string stores() { return testing::dump_joined_rows(connection_, "SELECT id, name FROM stores ORDER BY id"); }

  // The order of these members counts: profiles_ is built from root_, and connection_, declared
  // last, is destroyed before the folder that holds its database.
  testing::TempDir root_;
  fs::path profiles_ = root_ / "webview2" / "accounts";
  db::DbConnection connection_;
};

// A store is a candidate when its id is 002 or 003, its health message is the unclaimed one, and
// it holds at least one account and none but demo accounts. The account's number need not match
// the store's: account-demo-002 counts in store 003 too.
TEST_F(DemoStorePruning, OnlyDemoStoresHoldingOnlyDemoAccountsAreExamined) {
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas capture nothing and get the fixture as their argument.
    void (*fill)(DemoStorePruning&);
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"002 with its demo account", [](DemoStorePruning& t) {
         t.add_store("002");
         t.add_account("account-demo-002", "002", "p2");
       }, {"002"}},
      {"003 with the other demo account", [](DemoStorePruning& t) {
         t.add_store("003");
         t.add_account("account-demo-002", "003", "p2");
       }, {"003"}},
      {"002 that also holds another account", [](DemoStorePruning& t) {
         t.add_store("002");
         t.add_account("account-demo-002", "002", "p2");
         t.add_account("real-account", "002", "p9");
       }, {}},
      {"004 with a demo account", [](DemoStorePruning& t) {
         t.add_store("004");
         t.add_account("account-demo-002", "004", "p2");
       }, {}},
      {"002 with another health message", [](DemoStorePruning& t) {
         t.add_store("002", "等待启动");
         t.add_account("account-demo-002", "002", "p2");
       }, {}},
      {"002 without accounts", [](DemoStorePruning& t) { t.add_store("002"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The delete names no accounts. Later cases insert account-demo-002 again, so they rely on the
    // earlier row having gone with its store.
    testing::exec(connection_, "DELETE FROM stores; DELETE FROM audit_events;");
    c.fill(*this);
    auto found = find_unclaimed_demo_stores(connection_, profiles_);
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> ids;
    for (const auto& store : *found) ids.push_back(store.store_id);
    EXPECT_EQ(ids, c.candidates);
    // The pass would delete the stores found above, since p2 has no folder; deletion has a test of
    // its own below.
    if (!c.candidates.empty()) continue;
    // Without candidates the pass writes nothing.
    const std::string before = stores();
    ASSERT_TRUE(prune_unclaimed_demo_stores(connection_, profiles_));
    EXPECT_EQ(stores(), before);
    EXPECT_EQ(events(), "");
  }
}

// The link itself is what counts: following "dangling" would find nothing and make its folder look
// absent. An invalid id is indeterminate, not absent, because absence is what allows a store to be
// deleted. "present/.." would lead to an existing folder, yet its form alone rules it out.
TEST_F(DemoStorePruning, AFolderIsJudgedWithoutFollowingLinksAndOnlyForValidIds) {
  fs::create_directories(profiles_ / "present");
  fs::create_directory_symlink(root_ / "nowhere", profiles_ / "dangling");
  std::ofstream(profiles_ / "plain-file") << "x";
  struct Case {
    std::string profile_id;
    ProfileFolderState state;
  };
  const Case cases[] = {
      {"present", ProfileFolderState::kExists},
      {"dangling", ProfileFolderState::kExists},  // something is there
      {"plain-file", ProfileFolderState::kExists},
      {"absent", ProfileFolderState::kAbsent},
      {std::string(128, 'a'), ProfileFolderState::kAbsent},
      {std::string(129, 'a'), ProfileFolderState::kIndeterminate},
      {"", ProfileFolderState::kIndeterminate},
      {"..", ProfileFolderState::kIndeterminate},
      {"present/..", ProfileFolderState::kIndeterminate},
      {"a b", ProfileFolderState::kIndeterminate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_profile_folder(profiles_, c.profile_id), c.state) << c.profile_id;
  }
  // Nothing at all where the profiles should be: every folder is absent.
  EXPECT_EQ(judge_profile_folder(profiles_ / "plain-file", "present"), ProfileFolderState::kAbsent);
}

TEST_F(DemoStorePruning, AFolderThatCannotBeLookedAtIsUndecided) {
  fs::create_directories(profiles_ / "present");
  // Without search permission the lookup of "present" fails, which must not be mistaken for the
  // folder being absent.
  fs::permissions(profiles_, fs::perms::none);
  // As an ordinary user (permissions do not bind the super-user); the
  // answer comes back as the child's exit.
  const bool undecided = testing::run_unprivileged(profiles_, [&] {
    // The throw makes run_unprivileged return false; a gtest failure noted in the child would not
    // reach this process.
    if (judge_profile_folder(profiles_, "present") != ProfileFolderState::kIndeterminate) throw 1;
  });
  // The owner needs access again before the folder's contents can be removed.
  fs::permissions(profiles_, fs::perms::owner_all);
  EXPECT_TRUE(undecided);
}

// Store 002 has no profile folder, so its row and account are deleted. Store 003 has one, so it
// stays and is renamed after its platform: "待认领的", then "taobao", then "登录档案".
TEST_F(DemoStorePruning, AStoreWithoutFoldersGoesAndOneWithAFolderIsRenamedOnce) {
  add_store("002");
  add_account("account-demo-002", "002", "demo-profile-002");
  add_store("003");
  add_account("account-demo-003", "003", "demo-profile-003");
  fs::create_directories(profiles_ / "demo-profile-003");

  ASSERT_TRUE(prune_unclaimed_demo_stores(connection_, profiles_));
  EXPECT_EQ(stores(), "003|待认领的taobao登录档案\n");
  EXPECT_EQ(testing::column0(connection_, "SELECT id FROM platform_accounts"),
            std::vector<std::string>{"account-demo-003"});
  // The text is compared whole, so the order of stores, the order of the JSON keys and the empty
  // list all count. Only the retained event lists existing and indeterminate ids.
  const std::string expected_events =
      "demo.unclaimed_profile_pruned|store|002|{\"accountIds\":[\"account-demo-002\"],"
      "\"profileIds\":[\"demo-profile-002\"],\"profilePathSource\":\"RESTRICTED_PROFILE_ID_JOIN\","
      "\"reason\":\"PROFILE_DIRECTORIES_ABSENT\"}\n"
      "demo.unclaimed_profile_retained|store|003|{\"accountIds\":[\"account-demo-003\"],"
      "\"existingProfileIds\":[\"demo-profile-003\"],\"indeterminateProfileIds\":[],"
      "\"profileIds\":[\"demo-profile-003\"],\"profilePathSource\":\"RESTRICTED_PROFILE_ID_JOIN\","
      "\"reason\":\"PROFILE_DIRECTORY_PRESENT\"}\n";
  EXPECT_EQ(events(), expected_events);

  // The next start finds the name already set: nothing more is written.
  const std::string updated = testing::dump_joined_rows(connection_, "SELECT updated_at FROM stores");
  ASSERT_TRUE(prune_unclaimed_demo_stores(connection_, profiles_));
  EXPECT_EQ(events(), expected_events);
  // Comparing updated_at also catches a rewrite of the same name, which neither the name nor the
  // events would show.
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT updated_at FROM stores"), updated);
}

// An undecided folder is treated like a present one: the store is kept and renamed. The audit
// record tells the two apart, with the id under indeterminateProfileIds and a reason of its own.
// Had the id been joined to the path, the folder made below would have put it under
// existingProfileIds.
TEST_F(DemoStorePruning, AnInvalidProfileIdKeepsTheStoreUndecided) {
  add_store("002");
  add_account("account-demo-002", "002", "../escape");
  // What the id would reach if it were joined as it stands.
  fs::create_directories(root_ / "webview2" / "escape");

  ASSERT_TRUE(prune_unclaimed_demo_stores(connection_, profiles_));
  EXPECT_EQ(stores(), "002|待认领的taobao登录档案\n");
  EXPECT_EQ(events(),
            "demo.unclaimed_profile_retained|store|002|{\"accountIds\":[\"account-demo-002\"],"
            "\"existingProfileIds\":[],\"indeterminateProfileIds\":[\"../escape\"],"
            "\"profileIds\":[\"../escape\"],\"profilePathSource\":\"RESTRICTED_PROFILE_ID_JOIN\","
            "\"reason\":\"PROFILE_DIRECTORY_INDETERMINATE\"}\n");
}

// The whole pass is one transaction: store 002 could be deleted by itself, but it comes back, and
// its audit event goes, when 003 fails.
TEST_F(DemoStorePruning, AFailureOnTheSecondStoreUndoesTheFirst) {
  add_store("002");
  add_account("account-demo-002", "002", "demo-profile-002");
  add_store("003");
  add_account("account-demo-003", "003", "demo-profile-003");
  // In SQLite, RAISE(ABORT) undoes only the statement that fired the trigger and leaves the
  // transaction open. The return of store 002 therefore depends on the pass rolling back.
  testing::exec(connection_,
                "CREATE TRIGGER hold_003 BEFORE DELETE ON stores WHEN old.id = '003' "
                "BEGIN SELECT RAISE(ABORT, 'store 003 is held'); END;");

  auto pruned = prune_unclaimed_demo_stores(connection_, profiles_);
  ASSERT_FALSE(pruned);
  EXPECT_EQ(pruned.error(), "store 003 is held");
  EXPECT_EQ(stores(), "002|演示店\n003|演示店\n");
  EXPECT_EQ(events(), "");
}

// This runs the real program, so it covers what the tests above cannot: that opening a home calls
// the pass, and that its error reaches stderr with exit code 1.
TEST(DemoStorePruningAtStartUp, RunsAtEveryStartAndItsFailureEndsTheStart) {
  testing::TempDir home;
  const auto start = [&] { return testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()}); };
  // The first start creates the database and its schema, which the inserts below need.
  ASSERT_EQ(start().exit_code, 0);
  const fs::path database = home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3";
  {
    // Each connection lives in its own block, so it is gone before the next process opens the same
    // file.
    db::DbConnection connection = testing::open_file(database);
    for (std::string_view id : {"002", "003"}) {
      const std::string account = "account-demo-" + std::string(id);
      testing::exec_statement(connection, kUnclaimedStoreSql, {id, kUnclaimedDemoHealthMessage, account});
      testing::exec_statement(connection, kAccountSql, {account, id, "demo-profile-" + std::string(id)});
    }
    // A trigger is stored in the database file, so it also holds in the process started next.
    testing::exec(connection,
                  "CREATE TRIGGER hold_003 BEFORE DELETE ON stores WHEN old.id = '003' "
                  "BEGIN SELECT RAISE(ABORT, 'store 003 is held'); END;");
  }
  const auto refused = start();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "store 003 is held\n");

  {
    // Both stores are still there, so the failed start left the work whole for a later one.
    db::DbConnection connection = testing::open_file(database);
    EXPECT_EQ(testing::column0(connection, "SELECT id FROM stores WHERE id IN ('002', '003') ORDER BY id"),
              (std::vector<std::string>{"002", "003"}));
    testing::exec(connection, "DROP TRIGGER hold_003;");
  }
  // With the trigger gone, the same rows are pruned at the next start. Neither store has a profile
  // folder, so both are deleted, not renamed.
  ASSERT_EQ(start().exit_code, 0);
  db::DbConnection connection = testing::open_file(database);
  EXPECT_EQ(testing::column0(connection, "SELECT id FROM stores WHERE id IN ('002', '003')"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace lumora::stores
