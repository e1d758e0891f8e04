#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/application.h"
#include "common/system_log.h"
#include "db/connection.h"
#include "db/disk_error_texts.h"
#include "db/init_database.h"
#include "db/recovery/database_check.h"
#include "db/recovery/recovery_copy.h"
#include "db/recovery/recovery_restore.h"
#include "db/secret_files.h"
#include "platform/file_lock.h"
#include "platform/home_place.h"
#include "platform/user_secret.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

// The bytes of each file in `folder` whose name starts with `prefix`: the
// copies a start set aside.
std::vector<std::string> contents_named(const std::filesystem::path& folder, std::string_view prefix) {
  std::vector<std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) contents.push_back(testing::read_bytes(entry.path()));
  }
  return contents;
}

// A home whose data is gone and whose recovery copy, written by a first
// opening, is all that is left.
void leave_only_the_recovery_copy(const platform::AppPaths& paths) {
  {
    auto opened = open_application(paths);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(db::write_recovery_copy(opened->state->recovery_copy_writers(), paths.database_path,
                                        paths.local_data_dir, paths.recovery_dir));
  }
  std::filesystem::remove_all(paths.data_dir);
}

TEST(Application, DeletedDataComesBackFromTheRecoveryCopy) {
  testing::TempDir home;
  auto paths = *platform::resolve_app_paths_for_home(home.path());
  {
    auto opened = open_application(paths);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(command::save_media_api_key(*opened->state, "media-key-value"));
    auto connection = db::open_database(paths.database_path);
    ASSERT_TRUE(db::run_sql_batch(*connection,
                                  "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
                                  "('001', '美团', '一号店', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    ASSERT_TRUE(db::write_recovery_copy(opened->state->recovery_copy_writers(), paths.database_path,
                                        paths.local_data_dir, paths.recovery_dir));
  }
  std::filesystem::remove_all(paths.data_dir);

  auto reopened = open_application(paths);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(reopened->restored);
  EXPECT_EQ(*command::media_api_key(*reopened->state), std::optional<std::string>("media-key-value"));
  auto connection = db::open_database(paths.database_path);
  EXPECT_EQ(*db::query_count(*connection, "SELECT COUNT(*) FROM stores WHERE id = '001'"), 1);
  EXPECT_EQ(*db::query_count(*connection,
                             "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_restored' AND "
                             "detail_json = '{\"source\":\"external_local_recovery\"}'"),
            1);
  // The seller reads what came back and from when: what was saved after
  // the copy is not there.
  const std::filesystem::path copy = paths.recovery_dir / "current-state" / "kestrelon.sqlite3";
  EXPECT_EQ(testing::dump_joined_rows(*connection,
                                      "SELECT json_extract(detail_json, '$.message') FROM audit_events "
                                      "WHERE action = 'runtime.recovery_warning'"),
            fmt::format("已从 {} 写入的恢复副本还原数据库文件 {}；此后保存的数据不在还原后的数据库中\n",
                        db::local_write_time_text(copy), paths.database_path.string()));

  // A live database is never replaced by the copy.
  ASSERT_TRUE(db::run_sql_batch(*connection, "DELETE FROM stores"));
  auto third = open_application(paths);
  ASSERT_TRUE(third) << third.error();
  EXPECT_FALSE(third->restored);
  EXPECT_EQ(*db::query_count(*connection, "SELECT COUNT(*) FROM stores"), 0);
}

// A start that put the copy in place and then ended before its records (a
// kill, or a full disk failing the opening that follows): the next start
// finds a database and restores nothing, yet the seller still reads that the
// data is the copy's, once.
TEST(Application, ARestoreWhoseStartEndedBeforeItsRecordsIsToldByTheNextStart) {
  testing::TempDir home;
  auto paths = *platform::resolve_app_paths_for_home(home.path());
  ASSERT_NO_FATAL_FAILURE(leave_only_the_recovery_copy(paths));
  const std::filesystem::path copy = paths.recovery_dir / "current-state" / "kestrelon.sqlite3";
  const std::string told = fmt::format("已从 {} 写入的恢复副本还原数据库文件 {}；此后保存的数据不在还原后的数据库中\n",
                                       db::local_write_time_text(copy), paths.database_path.string());
  // The start's own first step, and nothing after it.
  platform::forget_home_in_place(paths);
  auto restored = db::restore_at_start_up(paths);
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_TRUE(restored->restored);

  const std::string warnings_sql =
      "SELECT json_extract(detail_json, '$.message') FROM audit_events WHERE action = 'runtime.recovery_warning'";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto reopened = open_application(paths);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_FALSE(reopened->restored);
    auto connection = db::open_database(paths.database_path);
    EXPECT_EQ(testing::dump_joined_rows(*connection, warnings_sql), told);
    EXPECT_EQ(*db::query_count(*connection,
                               "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_restored'"),
              1);
  }
}

// The program's log holds the system's words only where something failed:
// a start that has no restore to tell (no notice beside the database, the
// usual case) and a restore over a home that had none before log nothing.
TEST(Application, AStartWithNothingAmissLogsNoSystemError) {
  enable_system_log();
  struct Case {
    const char* name;
    void (*prepare)(const platform::AppPaths& paths);
  };
  const Case cases[] = {
      {"a new home", [](const platform::AppPaths&) {}},
      {"a home opened before",
       [](const platform::AppPaths& paths) {
         auto opened = open_application(paths);
         ASSERT_TRUE(opened) << opened.error();
       }},
      {"a home restored from its recovery copy", [](const platform::AppPaths& paths) {
         leave_only_the_recovery_copy(paths);
         platform::forget_home_in_place(paths);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    auto paths = *platform::resolve_app_paths_for_home(home.path());
    ASSERT_NO_FATAL_FAILURE(c.prepare(paths));
    ::testing::internal::CaptureStderr();
    auto opened = open_application(paths);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(logged, "");
  }
}

// Two starts on one home: A restores, B (a lumora-invoke) opens meanwhile
// and tells the restore from the notice. What A's records then tell is the
// notice as it stands with what A holds beyond it: nothing, not a second
// "restored".
TEST(Application, ARestoreToldByAnotherStartIsNotToldAgain) {
  testing::TempDir home;
  auto paths = *platform::resolve_app_paths_for_home(home.path());
  ASSERT_NO_FATAL_FAILURE(leave_only_the_recovery_copy(paths));
  platform::forget_home_in_place(paths);
  auto a = db::restore_at_start_up(paths);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(a->restored);

  auto b = open_application(paths);
  ASSERT_TRUE(b) << b.error();
  auto connection = db::open_database(paths.database_path);
  EXPECT_EQ(*db::query_count(*connection,
                             "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_restored'"),
            1);
  const db::RestoreOutcome left_for_a = db::with_restore_notice(paths.database_path, db::not_in_notice(*a));
  EXPECT_FALSE(left_for_a.restored);
  EXPECT_TRUE(left_for_a.warnings.empty());
}

// The notice is on the disk before the restored file is: a start whose
// notice cannot be written (a full disk; here a folder standing where it
// goes) puts nothing in place and fails, so the next start restores and
// tells instead of opening a database nobody said was the copy's.
TEST(Application, ARestoreWhoseNoticeCannotBeWrittenPutsNothingInPlace) {
  testing::TempDir home;
  auto paths = *platform::resolve_app_paths_for_home(home.path());
  ASSERT_NO_FATAL_FAILURE(leave_only_the_recovery_copy(paths));
  const std::filesystem::path notice = paths.database_path.string() + ".restore-notice";
  std::filesystem::create_directories(notice / "in-the-way");

  auto failed = open_application(paths);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("无法写入还原记录"), std::string::npos) << failed.error();
  EXPECT_FALSE(std::filesystem::exists(paths.database_path));

  std::filesystem::remove_all(notice);
  auto reopened = open_application(paths);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(reopened->restored);
  auto connection = db::open_database(paths.database_path);
  EXPECT_EQ(*db::query_count(*connection,
                             "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_restored'"),
            1);
  EXPECT_EQ(*db::query_count(*connection, "SELECT COUNT(*) FROM audit_events WHERE action = "
                                          "'runtime.recovery_warning' AND instr(detail_json, '写入的恢复副本还原数据库文件') > 0"),
            1);
  EXPECT_FALSE(std::filesystem::exists(notice));
}

// A zero-length database (a crash or a full disk) is renamed aside, never
// deleted: the copy comes back when there is one, otherwise a new database
// starts; either way the audit log says what happened.
TEST(Application, ZeroLengthDatabaseIsMovedAsideAndAudited) {
  // Emptied to nothing, or to the one page of no table that an opening of
  // the missing file leaves (the journal mode in its header): neither holds
  // anything of the seller's, and the recovery copy comes back.
  struct Case {
    const char* name;
    bool header_only;
    bool with_copy;
  };
  const Case cases[] = {{"zero length", false, true},
                        {"zero length, no copy", false, false},
                        {"one page, no table", true, true},
                        {"one page, no table, no copy", true, false}};
  for (const auto& [name, header_only, with_copy] : cases) {
    SCOPED_TRACE(name);
    testing::TempDir home;
    auto paths = *platform::resolve_app_paths_for_home(home.path());
    {
      auto opened = open_application(paths);
      ASSERT_TRUE(opened) << opened.error();
      auto connection = db::open_database(paths.database_path);
      ASSERT_TRUE(db::run_sql_batch(*connection,
                                    "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
                                    "('001', '美团', '一号店', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
      if (with_copy) {
        ASSERT_TRUE(db::write_recovery_copy(opened->state->recovery_copy_writers(), paths.database_path,
                                        paths.local_data_dir, paths.recovery_dir));
      }
    }
    std::filesystem::resize_file(paths.database_path, 0);
    std::string left_bytes;
    if (header_only) {
      testing::TempDir elsewhere;
      {
        auto opening = testing::open_file(elsewhere / "opened.sqlite3");
        testing::exec(opening, "PRAGMA journal_mode = WAL");
      }
      left_bytes = testing::read_bytes(elsewhere / "opened.sqlite3");
      ASSERT_FALSE(left_bytes.empty());
      testing::write_bytes(paths.database_path, left_bytes);
    }

    auto reopened = open_application(paths);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(reopened->restored, with_copy);
    const std::string aside = paths.database_path.string() + ".stale";
    ASSERT_TRUE(std::filesystem::exists(aside));
    EXPECT_EQ(testing::read_bytes(aside), left_bytes);
    auto connection = db::open_database(paths.database_path);
    EXPECT_EQ(*db::query_count(*connection, "SELECT COUNT(*) FROM stores WHERE id = '001'"), with_copy ? 1 : 0);
    EXPECT_EQ(*db::query_count(*connection,
                               "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_restored'"),
              with_copy ? 1 : 0);
    EXPECT_EQ(*db::query_count(*connection,
                               "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_warning' AND "
                               "instr(detail_json, '" + aside + "') > 0"),
              1);
    EXPECT_EQ(*db::query_count(*connection,
                               "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_warning' AND "
                               "instr(detail_json, '写入的恢复副本还原数据库文件') > 0"),
              with_copy ? 1 : 0);
  }
}

// A database the disk damaged so that the start cannot read it keeps the
// seller out no longer while a sound recovery copy exists: the damaged file
// is renamed aside under a dated name with its bytes as they were, the copy
// comes back, and the audit log names the file set aside and
// the copy's time. Without a sound copy the start fails as before and the
// damaged file stays where it is, untouched.
TEST(Application, ADatabaseThatNoLongerReadsIsSetAsideForASoundCopy) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    bool sound_copy;
    std::string_view refusal = db::kDatabaseCorruptText;
    std::string_view told = "已损坏，无法读取";
  };
  const auto zero_first_page = [](const fs::path& db) {
    std::string bytes = testing::read_bytes(db);
    std::fill_n(bytes.begin(), 4096, '\0');
    testing::write_bytes(db, bytes);
  };
  // Another program's database file put where this one's belongs: it reads
  // as sound, but holds none of the seller's stores or settings. Taken for
  // an empty workstation, it would gain every table of this program, and the
  // copy written at the close would replace the one holding the stores.
  const auto other_programs_file = [](std::string_view journal) {
    return [journal](const fs::path& db) {
      testing::TempDir elsewhere;
      {
        auto other = testing::open_file(elsewhere / "notes.sqlite3");
        testing::exec(other, fmt::format("PRAGMA journal_mode = {}; CREATE TABLE notes (id INTEGER PRIMARY KEY, "
                                         "body TEXT); INSERT INTO notes (body) VALUES ('not the seller''s');",
                                         journal));
      }
      fs::remove(db.string() + "-wal");
      fs::remove(db.string() + "-shm");
      testing::write_bytes(db, testing::read_bytes(elsewhere / "notes.sqlite3"));
    };
  };
  constexpr std::string_view kOtherTold = "不是本软件的数据库";
  const Case cases[] = {
      {"first page zeroed", zero_first_page, true},
      {"cut in the middle", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2 + 1000); }, true},
      {"first page zeroed, the copy damaged too", zero_first_page, false},
      {"another program's file", other_programs_file("DELETE"), true, db::kOtherProgramsDatabaseText, kOtherTold},
      {"another program's file in WAL mode", other_programs_file("WAL"), true, db::kOtherProgramsDatabaseText,
       kOtherTold},
      {"another program's file, the copy damaged", other_programs_file("DELETE"), false,
       db::kOtherProgramsDatabaseText, kOtherTold},
  };
  for (const auto& [name, damage, sound_copy, refusal, told] : cases) {
    SCOPED_TRACE(name);
    testing::TempDir home;
    auto paths = *platform::resolve_app_paths_for_home(home.path());
    const fs::path copy = paths.recovery_dir / "current-state" / "kestrelon.sqlite3";
    {
      auto opened = open_application(paths);
      ASSERT_TRUE(opened) << opened.error();
      auto connection = db::open_database(paths.database_path);
      ASSERT_TRUE(db::run_sql_batch(*connection,
                                    "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
                                    "('001', '美团', '一号店', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
      ASSERT_TRUE(db::write_recovery_copy(opened->state->recovery_copy_writers(), paths.database_path,
                                          paths.local_data_dir, paths.recovery_dir));
    }
    if (!sound_copy) fs::resize_file(copy, 4096);
    damage(paths.database_path);
    const std::string damaged_bytes = testing::read_bytes(paths.database_path);

    auto reopened = open_application(paths);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(paths.data_dir)) {
      if (entry.path().filename().string().starts_with("kestrelon.sqlite3.damaged-")) aside.push_back(entry.path());
    }
    std::ranges::sort(aside);
    if (!sound_copy) {
      ASSERT_FALSE(reopened);
      EXPECT_EQ(reopened.error(), refusal);
      EXPECT_TRUE(aside.empty());
      EXPECT_EQ(testing::read_bytes(paths.database_path), damaged_bytes);
      continue;
    }
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_TRUE(reopened->restored);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::read_bytes(aside[0]), damaged_bytes);
    auto connection = db::open_database(paths.database_path);
    EXPECT_EQ(*db::query_count(*connection, "SELECT COUNT(*) FROM stores WHERE id = '001'"), 1);
    EXPECT_EQ(*db::query_count(*connection,
                               "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_restored'"),
              1);
    EXPECT_EQ(*db::query_count(*connection, "SELECT COUNT(*) FROM audit_events WHERE action = "
                                            "'runtime.recovery_warning' AND instr(detail_json, '" +
                                                aside[0].string() + "') > 0 AND instr(detail_json, '" +
                                                db::local_write_time_text(copy) + "') > 0 AND instr(detail_json, '" +
                                                std::string(told) + "') > 0"),
              1);
  }
}

// Only a file that still reads as damaged under the recovery folder's lock
// is set aside: one another start has just restored reads as sound and stays
// (the start opens it), and one whose schema this build cannot parse (an
// object written by another tool or a newer build) holds all its data, so
// the start fails on it with its text and it stays where it is, untouched.
TEST(Application, OnlyAFileStillDamagedUnderTheLockIsSetAside) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* change;  // run on the live file after the copy was written
    bool start_opens;
  };
  const Case cases[] = {
      {"sound now", "", true},
      {"schema this build cannot parse",
       "PRAGMA writable_schema = ON; INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES "
       "('view', 'later_view', 'later_view', 0, 'CREATE VIEW later_view AS SELECT (((');",
       false},
  };
  for (const auto& [name, change, start_opens] : cases) {
    SCOPED_TRACE(name);
    testing::TempDir home;
    auto paths = *platform::resolve_app_paths_for_home(home.path());
    {
      auto opened = open_application(paths);
      ASSERT_TRUE(opened) << opened.error();
      ASSERT_TRUE(db::write_recovery_copy(opened->state->recovery_copy_writers(), paths.database_path,
                                          paths.local_data_dir, paths.recovery_dir));
    }
    if (*change != '\0') {
      auto connection = db::open_database(paths.database_path);
      ASSERT_TRUE(connection) << connection.error();
      ASSERT_TRUE(db::run_sql_batch(*connection, change));
    }
    const std::string live_bytes = testing::read_bytes(paths.database_path);
    const auto set_aside = [&] {
      std::vector<fs::path> aside;
      for (const auto& entry : fs::directory_iterator(paths.data_dir)) {
        if (entry.path().filename().string().find(".damaged-") != std::string::npos) aside.push_back(entry.path());
      }
      return aside;
    };

    db::RestoreOutcome outcome;
    auto restored = db::restore_over_damaged_database(paths, outcome);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_FALSE(*restored);
    EXPECT_FALSE(outcome.restored);
    EXPECT_TRUE(set_aside().empty());
    EXPECT_TRUE(testing::read_bytes(paths.database_path) == live_bytes);

    auto reopened = open_application(paths);
    if (start_opens) {
      EXPECT_TRUE(reopened) << reopened.error();
    } else {
      ASSERT_FALSE(reopened);
      EXPECT_EQ(reopened.error(), db::kDatabaseCorruptText);
      EXPECT_TRUE(testing::read_bytes(paths.database_path) == live_bytes);
    }
    EXPECT_TRUE(set_aside().empty());
  }
}

// A recovery copy that cannot be written (here a file stands where its
// folder goes) is recorded beside the restore's reports, in the seller's
// words, from the timer and at close alike; a copy that is written records
// nothing.
TEST(Application, AFailedRecoveryCopyIsRecordedBesideTheRestoreReports) {
  testing::TempDir home;
  auto paths = *platform::resolve_app_paths_for_home(home.path());
  auto opened = open_application(paths);
  ASSERT_TRUE(opened) << opened.error();
  auto connection = db::open_database(paths.database_path);
  ASSERT_TRUE(connection) << connection.error();
  const auto warnings = [&] {
    return testing::dump_joined_rows(*connection,
                                     "SELECT entity_type, entity_id, json_extract(detail_json, '$.message') "
                                     "FROM audit_events WHERE action = 'runtime.recovery_warning' ORDER BY rowid");
  };

  ASSERT_TRUE(write_reported_recovery_copy(paths, *opened->state, RecoveryCopyMoment::kClose));
  EXPECT_EQ(warnings(), "");

  std::filesystem::remove_all(paths.recovery_dir);
  testing::write_bytes(paths.recovery_dir, "not a folder");
  std::string reason;
  for (RecoveryCopyMoment moment : {RecoveryCopyMoment::kTimer, RecoveryCopyMoment::kClose}) {
    auto written = write_reported_recovery_copy(paths, *opened->state, moment);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().find("exists"), std::string::npos) << written.error();
    EXPECT_EQ(written.error().find("directory"), std::string::npos) << written.error();
    reason = written.error();
  }
  // The second report repeats the first, so the audit writer counts it
  // instead of adding a row.
  EXPECT_EQ(warnings(), "system|kestrelon|本机恢复副本未能写入：" + reason + "\n");
}

// A kill between a key file's temporary and its rename leaves a decryptable
// copy of a key that was never committed. Opening the home (here through
// lumora-invoke) removes every such temporary, beside the key files and
// beside the user key, except one whose target a writer holds right now.
// So goes a key file a settings save kept under a second name when the
// save's process has ended; a running process's stays for its save.
TEST(Application, OpeningTheHomeRemovesKeyTemporariesAKillLeft) {
  namespace fs = std::filesystem;
  testing::TempDir home;
  auto paths = *platform::resolve_app_paths_for_home(home.path());
  {
    auto opened = open_application(paths);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(command::save_media_api_key(*opened->state, "media-key-value"));
  }
  const std::string sealed_key = testing::read_bytes(paths.media_key_path);
  const fs::path user_key = platform::user_key_path(paths);
  const fs::path left_media = paths.secrets_dir / "media-api-key.dpapi.tmp-a1B2c3";
  const fs::path left_container = paths.secrets_dir / "ai-model-keys.dpapi.tmp-d4E5f6";
  const fs::path left_user_key = user_key.parent_path() / "user.key.tmp-g7H8i9";
  const fs::path in_flight = paths.secrets_dir / "model-api-key.dpapi.tmp-j0K1l2";
  const fs::path unrelated = paths.secrets_dir / "notes.txt";
  for (const fs::path& path : {left_media, left_container, in_flight, unrelated}) {
    testing::write_bytes(path, sealed_key);
  }
  testing::write_bytes(left_user_key, std::string(32, 'k'));
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const fs::path kept_by_ended = paths.secrets_dir / fmt::format("model-api-key.dpapi.before-{}-0", ended);
  const fs::path kept_by_running = paths.secrets_dir / fmt::format("model-api-key.dpapi.before-{}-0", ::getpid());
  for (const fs::path& path : {kept_by_ended, kept_by_running}) testing::write_bytes(path, sealed_key);
  auto writer = platform::FileLock::acquire(paths.model_key_path);
  ASSERT_TRUE(writer) << writer.error();

  const auto result = testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home.path().string(), "get_ai_model_center", "{}"});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  EXPECT_FALSE(fs::exists(left_media));
  EXPECT_FALSE(fs::exists(left_container));
  EXPECT_FALSE(fs::exists(left_user_key));
  EXPECT_TRUE(fs::exists(in_flight));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_FALSE(fs::exists(kept_by_ended));
  EXPECT_TRUE(fs::exists(kept_by_running));
  EXPECT_EQ(testing::read_bytes(paths.media_key_path), sealed_key);
}

// A key the seller cleared after the last recovery copy stays cleared: no
// later opening of the home (a restart after a kill, lumora-invoke beside a
// running program) brings it back from the copy, whichever road cleared it.
TEST(Application, AKeyClearedAfterTheRecoveryCopyIsNotRestoredAtTheNextOpening) {
  namespace fs = std::filesystem;
  testing::TempDir home;
  auto paths = *platform::resolve_app_paths_for_home(home.path());
  const auto invoke = [&](std::string_view command, std::string_view args) {
    return testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string(), std::string(command),
                                 std::string(args)});
  };
  const auto saved = invoke("save_ai_provider_key", R"({"input":{"providerProfileId":"deepseek","apiKey":"sk-p","clear":false}})");
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  {
    auto opened = open_application(paths);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(command::apply_key_changes(*opened->state, {.new_key = "model-key"}, {.new_key = "media-key"}));
    ASSERT_TRUE(db::write_recovery_copy(opened->state->recovery_copy_writers(), paths.database_path,
                                        paths.local_data_dir, paths.recovery_dir));
    ASSERT_TRUE(command::apply_key_changes(*opened->state, {.clear = true}, {.clear = true}));
  }
  ASSERT_FALSE(fs::exists(paths.model_key_path));
  ASSERT_FALSE(fs::exists(paths.media_key_path));
  const auto cleared = invoke("clear_ai_provider_key", R"({"providerProfileId":"deepseek"})");
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  ASSERT_FALSE(fs::exists(paths.ai_model_keys_path));

  const auto later = invoke("get_ai_model_center", "{}");
  ASSERT_EQ(later.exit_code, 0) << later.err;
  auto reopened = open_application(paths);
  ASSERT_TRUE(reopened) << reopened.error();
  for (const fs::path& path : {paths.model_key_path, paths.media_key_path, paths.ai_model_keys_path}) {
    EXPECT_FALSE(fs::exists(path)) << path << " came back";
  }
  EXPECT_EQ(*command::media_api_key(*reopened->state), std::nullopt);
  EXPECT_EQ(later.out.find("sk-p"), std::string::npos);
}

// A key file the disk damaged (emptied, cut short, a byte changed) while
// the recovery copy holds it whole: no later copy replaces the sound one
// with it, and the next start puts the sound one back, keeping the damaged
// file aside and saying so; a start after that changes nothing more. A key
// file sealed under another user's key is whole: it stays where it is, and
// the start says why the key counts as not set.
TEST(Application, ADamagedKeyFileNeverReplacesItsSoundCopyAndGetsItBackAtTheStart) {
  namespace fs = std::filesystem;
  struct Damage {
    const char* name;
    std::function<std::string(const std::string& sealed, const platform::AppPaths& paths)> damaged;
    bool mended;
  };
  const std::vector<Damage> damages = {
      {"emptied", [](const std::string&, const platform::AppPaths&) { return std::string(); }, true},
      {"cut in half", [](const std::string& sealed, const platform::AppPaths&) { return sealed.substr(0, sealed.size() / 2); },
       true},
      {"a byte changed",
       [](const std::string& sealed, const platform::AppPaths&) {
         std::string changed = sealed;
         changed.back() = static_cast<char>(changed.back() ^ 0x5a);
         return changed;
       },
       true},
      {"sealed by another user",
       [](const std::string&, const platform::AppPaths& paths) {
         platform::KeyFileUserSecretProtector other(paths.data_dir.parent_path() / "other-user.key");
         return *other.protect("other-key");
       },
       false},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    testing::TempDir home;
    auto paths = *platform::resolve_app_paths_for_home(home.path());
    const fs::path copied_key = paths.recovery_dir / "current-state" / "secrets" / "model-api-key.dpapi";
    std::string sealed;
    std::string damaged;
    {
      auto opened = open_application(paths);
      ASSERT_TRUE(opened) << opened.error();
      ASSERT_TRUE(command::apply_key_changes(*opened->state, {.new_key = "model-key"}, {}));
      ASSERT_TRUE(write_reported_recovery_copy(paths, *opened->state, RecoveryCopyMoment::kClose));
      sealed = testing::read_bytes(paths.model_key_path);
      damaged = damage.damaged(sealed, paths);
      testing::write_bytes(paths.model_key_path, damaged);

      auto written = write_reported_recovery_copy(paths, *opened->state, RecoveryCopyMoment::kClose);
      ASSERT_FALSE(written);
      EXPECT_NE(written.error().find("model-api-key.dpapi"), std::string::npos) << written.error();
      EXPECT_EQ(testing::read_bytes(copied_key), sealed);
      EXPECT_EQ(testing::read_bytes(paths.recovery_dir / "current-state" / "encrypted-secrets.json"),
                R"(["model-api-key.dpapi"])");
    }
    const auto kept_aside = [&] { return contents_named(paths.secrets_dir, "model-api-key.dpapi.damaged-"); };
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      auto reopened = open_application(paths);
      ASSERT_TRUE(reopened) << reopened.error();
      auto connection = db::open_database(paths.database_path);
      const std::string said = testing::dump_joined_rows(
          *connection,
          "SELECT json_extract(detail_json, '$.message') FROM audit_events "
          "WHERE action = 'runtime.recovery_warning' ORDER BY rowid DESC LIMIT 1");
      EXPECT_EQ(testing::read_bytes(copied_key), sealed);
      if (damage.mended) {
        EXPECT_EQ(*command::model_api_key(*reopened->state), std::optional<std::string>("model-key"));
        EXPECT_EQ(testing::read_bytes(paths.model_key_path), sealed);
        EXPECT_EQ(kept_aside(), std::vector<std::string>{damaged});
        EXPECT_NE(said.find("已原样另存为"), std::string::npos) << said;
        EXPECT_TRUE(write_reported_recovery_copy(paths, *reopened->state, RecoveryCopyMoment::kClose));
      } else {
        EXPECT_EQ(*command::model_api_key(*reopened->state), std::nullopt);
        EXPECT_EQ(testing::read_bytes(paths.model_key_path), damaged);
        EXPECT_EQ(kept_aside(), std::vector<std::string>{});
        EXPECT_NE(said.find("本次启动按未设置处理"), std::string::npos) << said;
        EXPECT_NE(said.find(paths.model_key_path.string()), std::string::npos) << said;
      }
    }
  }
}

// Without a recovery copy a damaged key file stays as it is, and the start
// says which key counts as not set and why instead of dropping it silently.
TEST(Application, ADamagedKeyFileWithoutACopyIsNamedAtTheStart) {
  testing::TempDir home;
  auto paths = *platform::resolve_app_paths_for_home(home.path());
  {
    auto opened = open_application(paths);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(command::apply_key_changes(*opened->state, {}, {.new_key = "media-key"}));
  }
  const std::string sealed = testing::read_bytes(paths.media_key_path);
  const std::string cut = sealed.substr(0, sealed.size() - 3);
  testing::write_bytes(paths.media_key_path, cut);

  auto reopened = open_application(paths);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(*command::media_api_key(*reopened->state), std::nullopt);
  EXPECT_EQ(testing::read_bytes(paths.media_key_path), cut);
  auto connection = db::open_database(paths.database_path);
  EXPECT_EQ(testing::dump_joined_rows(*connection,
                                      "SELECT json_extract(detail_json, '$.message') FROM audit_events "
                                      "WHERE action = 'runtime.recovery_warning'"),
            fmt::format("视觉与生图 API 密钥文件 {} 无法读取，本次启动按未设置处理，文件原样保留：{}；"
                        "请在设置中重新填写视觉与生图 API 密钥\n",
                        paths.media_key_path.string(),
                        db::load_secret_file(reopened->state->secret_protector(), paths.media_key_path).error()));
}

// A damaged recovery copy never takes the place of a missing database: the
// start creates a new one instead of failing at every start on a file it put
// there itself, and keeps the damaged copy aside in the recovery folder
// (never deleted, never replaced by a later copy), saying so.
TEST(Application, ADamagedRecoveryCopyNeverTakesAMissingDatabasesPlace) {
  namespace fs = std::filesystem;
  testing::TempDir home;
  auto paths = *platform::resolve_app_paths_for_home(home.path());
  const fs::path current = paths.recovery_dir / "current-state";
  const fs::path copy = current / "kestrelon.sqlite3";
  {
    auto opened = open_application(paths);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(write_reported_recovery_copy(paths, *opened->state, RecoveryCopyMoment::kClose));
  }
  std::string damaged = testing::read_bytes(copy);
  damaged.replace(0, 4096, 4096, 'x');
  testing::write_bytes(copy, damaged);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(paths.database_path.string() + suffix);

  const auto kept_aside = [&] { return contents_named(current, "kestrelon.sqlite3.damaged-"); };
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    auto reopened = open_application(paths);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(db::database_damage(paths.database_path), std::nullopt);
    EXPECT_EQ(kept_aside(), std::vector<std::string>{damaged});
    auto connection = db::open_database(paths.database_path);
    EXPECT_EQ(*db::query_count(*connection,
                               "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_warning' AND "
                               "instr(detail_json, '已损坏（file is not a database），未用它还原数据库') > 0"),
              1);
    ASSERT_TRUE(write_reported_recovery_copy(paths, *reopened->state, RecoveryCopyMoment::kClose));
    EXPECT_EQ(db::database_damage(copy), std::nullopt);
  }
}

}  // namespace
}  // namespace lumora::app
