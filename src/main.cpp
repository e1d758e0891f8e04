// Process entry of the Lumora desktop program.
#include "app/desktop_program.h"

#ifdef LUMORA_TEST_ATTACH
#include <cstdlib>
#include <string_view>

#include "ai_gateway/base64.h"
#include "cloud_client/release_signing_key.h"
#include "imaging/segmentation_model.h"
#include "net/address_screen.h"
#endif

int main(int argc, char** argv) {
#ifdef LUMORA_TEST_ATTACH
  lumora::app::ProgramOptions options{.test_attach = true};
  // Tests run a small segmentation model of their own.
  lumora::imaging::allow_segmentation_digest_setting();
  // Tests serve reference downloads from a loopback HTTPS host of their own.
  lumora::net::allow_test_download_settings();
  // Tests sign releases with a key of their own (base64 of its public half).
  if (const char* key = std::getenv("LUMORA_TEST_RELEASE_PUBLIC_KEY")) {
    if (auto raw = lumora::ai_gateway::base64_decode_strict(key)) lumora::cloud_client::trust_test_release_key(*raw);
  }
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
