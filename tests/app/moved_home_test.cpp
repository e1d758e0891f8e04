// A home moved away while the program runs: the commands and the recovery
// copy stop with the notice instead of starting a second, empty home at the
// old place, and what was saved before the move opens whole at the new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/application.h"
#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "common/json/json.h"
#include "platform/home_place.h"
#include "support/opened_home.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

namespace fs = std::filesystem;

// Every path below `folder`, relative to it; none when it is missing.
std::set<std::string> tree_of(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    names.insert(fs::relative(it->path(), folder).string());
  }
  return names;
}

json::Value parsed(const command::CommandAnswer& answer) {
  auto value = json::parse(answer.body);
  EXPECT_TRUE(value) << answer.body;
  return value ? std::move(*value) : json::Value();
}

// What becomes of the home's old place after the home itself went to
// `moved_to`.
struct Departure {
  const char* name;
  void (*leave)(const platform::AppPaths& old_paths, const fs::path& moved_to);
};

const Departure kDepartures[] = {
    {"moved", [](const platform::AppPaths&, const fs::path&) {}},
    // The main window's browser writes its profile on and brings the data
    // folder back, empty but for that profile.
    {"moved, the browser's profile folder back",
     [](const platform::AppPaths& old_paths, const fs::path&) {
       fs::create_directories(old_paths.main_webview_profile_dir() / "Default");
     }},
    // A copy of the database now stands where the home was: another file,
    // whose writes the moved home would never see.
    {"moved, a copy of its database in its place",
     [](const platform::AppPaths& old_paths, const fs::path& moved_to) {
       fs::create_directories(old_paths.data_dir);
       fs::copy_file(moved_to / "data" / platform::kAppIdentifier / platform::kDatabaseFileName,
                     old_paths.database_path);
     }},
};

class MovedHomeTest : public OpenedHomeTest {
 protected:
  command::CommandAnswer run(CommandDispatcher& dispatcher, std::string_view name, std::string_view arguments) {
    auto parsed_arguments = json::parse(arguments);
    EXPECT_TRUE(parsed_arguments);
    return dispatcher.invoke_and_wait(name, std::move(*parsed_arguments));
  }

  testing::TempDir elsewhere_;
};

TEST_F(MovedHomeTest, CommandsAndRecoveryCopiesStopAndTheMovedHomeOpensWhole) {
  for (const Departure& departure : kDepartures) {
    SCOPED_TRACE(departure.name);
    ASSERT_NO_FATAL_FAILURE(open_home());
    const platform::AppPaths old_paths = state().paths();
    const fs::path moved_to = elsewhere_ / departure.name;
    {
      CommandDispatcher dispatcher(command_table(), old_paths, &state());
      ASSERT_TRUE(run(dispatcher, "add_store",
                      R"({"input":{"name":"搬家前的店","platform":"taobao","account_label":"a1","mode":"assist"}})")
                      .ok);
      ASSERT_TRUE(run(dispatcher, "cloud_client_configure",
                      R"({"input":{"backendUrl":"http://127.0.0.1:9","customerCode":"before","accessToken":"t-1"}})")
                      .ok);

      fs::rename(home_.path(), moved_to);
      departure.leave(old_paths, moved_to);
      const std::set<std::string> left_behind = tree_of(home_.path());

      const std::string notice = std::string(platform::kHomeMovedText) + old_paths.data_dir.string();
      for (auto [name, arguments] : {
               std::pair{"bootstrap", "{}"},
               std::pair{"add_store",
                         R"({"input":{"name":"搬家后的店","platform":"taobao","account_label":"a2","mode":"assist"}})"},
               std::pair{"cloud_client_configure",
                         R"({"input":{"backendUrl":"http://127.0.0.1:9","customerCode":"after","accessToken":"t-2"}})"},
           }) {
        const command::CommandAnswer answer = run(dispatcher, name, arguments);
        EXPECT_FALSE(answer.ok) << name << ": " << answer.body;
        EXPECT_NE(answer.body.find(notice), std::string::npos) << name << ": " << answer.body;
      }
      for (auto moment : {RecoveryCopyMoment::kTimer, RecoveryCopyMoment::kClose}) {
        auto copied = write_reported_recovery_copy(old_paths, state(), moment);
        ASSERT_FALSE(copied);
        EXPECT_NE(copied.error().find(notice), std::string::npos) << copied.error();
      }
      // Not one file or folder more at the old place: no database, key,
      // identity, user key or recovery copy.
      EXPECT_EQ(tree_of(home_.path()), left_behind);
    }

    // The next start, at the new place, finds everything saved before.
    connection_ = db::DbConnection();
    opened_ = OpenedApplication{};
    auto moved_paths = platform::resolve_app_paths_for_home(moved_to);
    ASSERT_TRUE(moved_paths) << moved_paths.error();
    auto reopened = open_application(*moved_paths);
    ASSERT_TRUE(reopened) << reopened.error();
    {
      CommandDispatcher dispatcher(command_table(), *moved_paths, reopened->state.get());
      const json::Value snapshot = parsed(run(dispatcher, "bootstrap", "{}"));
      EXPECT_EQ(*snapshot.find("stats")->find("total_stores"), json::Value(1));
      EXPECT_EQ(*snapshot.find("stores")->as_array().front().find("name"), json::Value("搬家前的店"));
      const json::Value cloud = parsed(run(dispatcher, "cloud_client_status", "{}"));
      EXPECT_EQ(*cloud.find("customerCode"), json::Value("before"));
      dispatcher.wait_idle();
    }
    reopened->state.reset();
    fs::remove_all(home_.path());
  }
}

}  // namespace
}  // namespace lumora::app
