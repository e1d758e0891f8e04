/*
 * Answers the update check with a fixed record built in memory, touching no file, database or
 * network, so two calls in one build give equal answers.
 */
#include "app/update_check_command.h"

#include <string>

#include "platform/paths.h"

namespace lumora::app {

json::Value unconfigured_update_status() {
  // Every member of the record is written, absent values as null.
  return json::Object{
      {"currentVersion", std::string(platform::kAppVersion)},
      {"state", "UNCONFIGURED"},
      {"latestVersion", json::Value()},
      {"releaseNotes", ""},
      {"publishedAt", json::Value()},
      {"installerUrl", json::Value()},
      {"sha256", json::Value()},
      {"signatureVerified", false},
      {"mandatory", false},
      {"downloadSizeBytes", json::Value()},
      {"checkedAt", json::Value()},
      {"error", json::Value()},
  };
}

// The context goes unused, and the plain record converts to a successful Result: this command has
// no error path.
Result<json::Value> check_for_update_command(command::CommandContext&) { return unconfigured_update_status(); }

}  // namespace lumora::app
