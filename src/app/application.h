// Opening the application's data: the set-up steps that need no window,
// shared by the desktop program and the lumora-invoke test tool. The program
// then starts its threads and window; lumora-invoke runs one command.
#pragma once

#include "common/result.h"
#include "platform/paths.h"

namespace lumora::app {

struct Application {
  platform::AppPaths paths;
};

// Creates the data folder (mode 0700) and brings the database file up to the
// current schema and seeds. On failure returns the failing step's text.
Result<Application> open_application(const platform::AppPaths& paths);

}  // namespace lumora::app
