#include "cloud_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/json/text_reader.h"
#include "common/json/writer.h"

#include "cloud_client/report_queue.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "db/key_file_change.h"
#include "platform/user_secret.h"
#include "support/stopped_invoke.h"

namespace lumora::testing {

CloudHome::CloudHome()
    : paths_(platform::resolve_app_paths_for_home(dir_.path(), platform::MapEnvironment{}).value()),
      state_(std::make_unique<command::AppState>(paths_, platform::make_user_secret_protector(paths_),
                                                 command::ApiKeys{})) {
  // As in every home the program opens: a key change beside its record
  // keeps its run mark in the database.
  std::filesystem::create_directories(paths_.data_dir);
  const Status initialised = db::init_database(paths_.database_path);
  EXPECT_TRUE(initialised) << (initialised ? "" : initialised.error());
  state_->set_changed_key_file_check([paths = paths_](const std::filesystem::path& key_file) {
    auto checking = db::open_database(paths.database_path);
    return checking && db::key_file_awaits_commit(*checking, paths, key_file);
  });
}

cloud_client::CloudIdentity CloudHome::configure(const std::string& backend_url, const std::string& code,
                                                 std::optional<std::string> token) {
  auto status = cloud_client::cloud_client_configure(*state_, {backend_url, code, std::move(token)});
  EXPECT_TRUE(status) << (status ? "" : status.error());
  auto identity = cloud_client::check_cloud_ready(*state_);
  EXPECT_TRUE(identity) << (identity ? "" : identity.error());
  return identity.value_or(cloud_client::CloudIdentity{});
}

void CloudHome::set_customer_id(const std::string& customer_id) {
  auto changed = cloud_client::change_cloud_identity(*state_, [&](auto& identity) -> Status {
    identity->customer_id = customer_id;
    return {};
  });
  ASSERT_TRUE(changed) << changed.error();
}

std::string CloudHome::identity_text() const { return read_text_file(cloud_client::cloud_identity_path(paths_)); }

std::string CloudHome::queue_text() const { return read_text_file(cloud_client::cloud_queue_path(paths_)); }

bool kill_invoke_at(const std::filesystem::path& home, const std::string& command, const std::string& arguments,
                    std::string_view step, std::string_view file, const std::string& overrides_json,
                    const std::function<void()>& while_stopped) {
  json::Value overrides = json::parse(overrides_json).value();
  overrides["test.stop_at"] = json::Value(step);
  overrides["test.stop_file"] = json::Value(file);
  const std::filesystem::path overrides_path = home / "crash-overrides.json";
  write_text_file(overrides_path, json::to_text(overrides));

  return kill_invoke_when_stopped(home, command, arguments, overrides_path, while_stopped);
}

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace lumora::testing
