#include "app/application.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "db/init_database.h"

namespace lumora::app {

Result<Application> open_application(const platform::AppPaths& paths) {
  std::error_code error;
  std::filesystem::create_directories(paths.data_dir, error);
  if (error) return fail(fmt::format("无法创建应用数据目录: {}", error.message()));
  // The folder holds the database and the key files: only the user may enter.
  ::chmod(paths.data_dir.c_str(), 0700);

  LUMORA_TRY(db::init_database(paths.database_path));
  return Application{paths};
}

}  // namespace lumora::app
