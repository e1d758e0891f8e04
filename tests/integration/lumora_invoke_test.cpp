/*
 * Checks the lumora-invoke program from the outside: what it creates in a home, which exit code
 * and error text it gives, and how it finds the database from the folder it is handed. Tests start
 * it through run_process and then look at its output, at the file system, or at the SQLite file
 * opened directly. Temporary homes keep the tests apart, while the calls within one test share a
 * home and so see each other's data. A last test asks the main program for its version.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "db/connection.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::run_process;

// Spells out the path by itself instead of asking the program, so a moved or renamed database file
// makes these tests fail.
std::filesystem::path database_under(const std::filesystem::path& home) {
  return home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3";
}

TEST(LumoraInvoke, OpeningANewHomeCreatesTheDatabase) {
  testing::TempDir home;
  auto result = run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto database = database_under(home.path());
  ASSERT_TRUE(std::filesystem::exists(database));
  auto connection = db::open_database(database);
  ASSERT_TRUE(connection);
  // SQLite adds sqlite_sequence on its own for AUTOINCREMENT columns, so it is left out. The
  // expected number has to change whenever the schema gains or loses a table.
  auto tables = db::query_count(*connection,
                                "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence'");
  ASSERT_TRUE(tables);
  EXPECT_EQ(*tables, 67);
  // The mask also keeps the set-id and sticky bits, so the folder must have exactly mode 0700:
  // full access for the owner and none for group or others.
  EXPECT_EQ(std::filesystem::status(database.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Nothing is written outside the home.
  EXPECT_FALSE(std::filesystem::exists(home / "config" / "autostart"));
}

TEST(LumoraInvoke, AnswersAndExitCodes) {
  testing::TempDir home;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  };
  // Exit code 1 means that a command was tried and failed. The last case has no --home, which is a
  // usage error and gives 2.
  const Case cases[] = {
      {{"--home", home.path().string(), "no_such_command", "{}"}, 1, "Command no_such_command not found\n"},
      {{"--home", home.path().string(), "bootstrap", "{"}, 1,
       "invalid JSON arguments: EOF while parsing an object at line 1 column 1\n"},
      {{"no_such_command"}, 2, "usage: lumora-invoke --home DIR [COMMAND ['JSON-ARGS']]\n"},
  };
  for (const auto& c : cases) {
    // The program path has to be the first element, with the arguments of the case after it.
    std::vector<std::string> argv{LUMORA_INVOKE_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = run_process(argv);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(LumoraInvoke, HelpListsEveryCommandWithItsArgumentKeys) {
  auto result = run_process({LUMORA_INVOKE_PATH, "--help"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("usage: lumora-invoke --home DIR [COMMAND ['JSON-ARGS']]\n")) << result.out;
  // Each text has a line break on both sides, so it matches a whole help line: an added, missing
  // or reordered key fails the test.
  for (const char* line : {"\n  add_store {\"input\"}\n", "\n  bootstrap {}\n",
                           "\n  load_older_messages {\"conversationId\", \"beforeMessageId\", \"throughCreatedAt\"}\n",
                           "\n  test_ai_provider_connection {\"providerProfileId\", \"modelId\"}\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line;
  }
}

// The folder someone sees the database in, given as the home, opens that
// database: no second, empty home appears inside it.
TEST(LumoraInvoke, TheDataFolderGivenAsHomeOpensItsOwnDatabase) {
  testing::TempDir home;
  auto added = run_process({LUMORA_INVOKE_PATH, "--home", home.path().string(), "add_store",
                            R"({"input":{"name":"一店","platform":"jd","account_label":"","mode":"auto"}})"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  const std::filesystem::path data_folder = database_under(home.path()).parent_path();

  // The second store is added with the inner data folder as home. Finding two stores in the first
  // database, and no nested data folder, shows that both calls used the same file.
  auto again = run_process({LUMORA_INVOKE_PATH, "--home", data_folder.string(), "add_store",
                            R"({"input":{"name":"二店","platform":"jd","account_label":"","mode":"auto"}})"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_FALSE(std::filesystem::exists(data_folder / "data"));
  auto connection = db::open_database(database_under(home.path()));
  ASSERT_TRUE(connection);
  EXPECT_EQ(db::query_count(*connection, "SELECT COUNT(*) FROM stores"), 2);

  // A folder further down is refused instead of being traced back to the database, and the refusal
  // must leave nothing behind in it.
  auto inside = run_process({LUMORA_INVOKE_PATH, "--home", (data_folder / "secrets").string()});
  EXPECT_EQ(inside.exit_code, 1);
  EXPECT_NE(inside.err.find("lies inside the data folder"), std::string::npos) << inside.err;
  EXPECT_FALSE(std::filesystem::exists(data_folder / "secrets" / "data"));
}

// A key sent where another kind of value belongs is not repeated in the
// answer, neither as a direct argument nor inside a nested input.
TEST(LumoraInvoke, MisplacedKeysAreHiddenInArgumentErrors) {
  testing::TempDir home;
  struct Case {
    const char* command;
    const char* args;
    const char* err;
  };
  // The number sits once directly in the arguments and twice inside input. The error names the
  // outermost argument, so the nested cases say input and not apiKey.
  const Case cases[] = {
      {"auto_configure_ai_key", R"({"apiKey":73519246})",
       "invalid args `apiKey` for command `auto_configure_ai_key`: invalid type: integer `[已隐藏]`, expected a string\n"},
      {"save_ai_provider_key", R"({"input":{"providerProfileId":"p","apiKey":73519246}})",
       "invalid args `input` for command `save_ai_provider_key`: invalid type: integer `[已隐藏]`, expected a string\n"},
      {"save_ai_model_key", R"({"input":{"modelProfileId":"m","apiKey":7351.9246}})",
       "invalid args `input` for command `save_ai_model_key`: invalid type: floating point `[已隐藏]`, expected a "
       "string\n"},
  };
  for (const auto& c : cases) {
    auto result = run_process({LUMORA_INVOKE_PATH, "--home", home.path().string(), c.command, c.args});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.err);
    // Both the integer and the fraction begin with these four digits, so one search also catches
    // an error that shows just the start of the key.
    EXPECT_EQ(result.err.find("7351"), std::string::npos);
  }

  // A key typed into a field that is no key field, and a pasted document.
  const std::string pasted(100 * 1024, 'x');
  // The short key is replaced as a whole, while the 102400 letters are cut to the first 32 and an
  // ellipsis. At 100 KiB the pasted text stays below the 128 KiB that Linux allows for a single
  // program argument; a much larger one would keep the program from starting.
  const std::pair<std::string, std::string> misplaced[] = {
      {R"({"accountId":"a-1","enabled":"sk-4f9XqL2mP8vR"})",
       "invalid args `enabled` for command `account_set_auto_reconnect`: invalid type: string \"[已隐藏]\", "
       "expected a boolean\n"},
      {R"({"accountId":"a-1","enabled":")" + pasted + R"("})",
       "invalid args `enabled` for command `account_set_auto_reconnect`: invalid type: string \"" +
           std::string(32, 'x') + "…\", expected a boolean\n"},
  };
  for (const auto& [args, err] : misplaced) {
    auto result = run_process(
        {LUMORA_INVOKE_PATH, "--home", home.path().string(), "account_set_auto_reconnect", args});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, err);
  }
}

// No home is passed, so the version must be printed without one. The whole line is compared, and a
// new version number has to be entered here too.
TEST(LumoraProgram, PrintsItsVersion) {
  auto version = run_process({LUMORA_PROGRAM_PATH, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "Lumora 0.3.242\n");
}

}  // namespace
}  // namespace lumora
