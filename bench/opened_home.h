// A home in a fresh temporary folder, opened as the program opens it (no
// process start), for benchmarks of command bodies; removed afterwards.
#pragma once

#include <filesystem>
#include <utility>

#include "app/application.h"
#include "command/command_context.h"
#include "platform/paths.h"
#include "run_checks.h"
#include "temp_folder.h"

namespace lumora::bench {

struct OpenedHome {
  std::filesystem::path folder = make_temp_folder();
  platform::AppPaths paths;
  app::OpenedApplication opened;

  OpenedHome() {
    auto resolved = platform::resolve_app_paths_for_home(folder);
    check(resolved.has_value(), "paths");
    paths = *resolved;
    auto application = app::open_application(paths);
    check(application.has_value(), "open_application");
    opened = std::move(*application);
  }
  ~OpenedHome() {
    opened = app::OpenedApplication{};
    std::filesystem::remove_all(folder);
  }
  OpenedHome(const OpenedHome&) = delete;
  OpenedHome& operator=(const OpenedHome&) = delete;
  command::CommandContext context() { return command::CommandContext(paths, opened.state.get(), nullptr); }
};

}  // namespace lumora::bench
