// Process entry of the Lumora desktop program.
//
// Start-up so far: resolve the folders, then open the application data (the
// data folder, the database schema and its seeds). The window shell, the
// single-instance channel, the key files, the recovery copies, the
// background threads and start with the desktop session join this sequence
// as they are built.
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Lumora %s\n", LUMORA_VERSION);
      return 0;
    }
  }

  auto paths = lumora::platform::resolve_app_paths();
  if (!paths) {
    std::fprintf(stderr, "Failed to setup app: %s\n", paths.error().c_str());
    return 1;
  }
  auto application = lumora::app::open_application(*paths);
  if (!application) {
    std::fprintf(stderr, "Failed to setup app: %s\n", application.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "Lumora %s: data in %s\n", LUMORA_VERSION, paths->data_dir.c_str());
  return 0;
}
