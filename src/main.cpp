// Process entry of the Lumora desktop program.
#include <malloc.h>

#include "app/desktop_program.h"
#include "db/connection.h"

#ifdef LUMORA_TEST_ATTACH
#include <cstdlib>
#include <string_view>

#include "common/service_config.h"
#endif

int main(int argc, char** argv) {
  // glibc gives every thread that allocates its own malloc arena, and each
  // of the program's two dozen threads (lanes, workers, the shell's) then
  // keeps a megabyte or so of freed memory in it for good: about 6 MB of
  // the idle program's private memory. Two arenas hold what the threads use
  // at once; they rarely allocate at the same moment.
  mallopt(M_ARENA_MAX, 2);
  (void)lumora::db::configure_sqlite_library();
#ifdef LUMORA_TEST_ATTACH
  lumora::app::ProgramOptions options{.test_attach = true};
  // Tests run a small segmentation model of their own, serve reference
  // downloads from a loopback HTTPS host and sign releases with a key of
  // their own: this build's configuration honours test overrides. Loading
  // it first is what decides so; a load that fails is reported by the start,
  // which asks for the same outcome again.
  (void)lumora::load_service_config(lumora::TestOverrides::kHonoured);
  // Extra switches for the platform accounts' browsers, one a line (tests
  // point the platforms' hosts at a loopback page server).
  if (const char* value = std::getenv("LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      auto line = rest.substr(0, end);
      if (!line.empty()) options.account_browser_switches.emplace_back(line);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  // Stops the program between an automatic approval's click and its
  // outcome, as a crash there would, so tests can prove the restart.
  if (std::getenv("LUMORA_TEST_EXIT_AFTER_APPROVAL_CLICK") != nullptr) {
    options.after_approval_click = [] { std::_Exit(lumora::app::kApprovalClickExitCode); };
  }
  return lumora::app::run_application(argc, argv, options);
#else
  return lumora::app::run_application(argc, argv);
#endif
}
