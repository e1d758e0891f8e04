// The update check as this build answers it. No update service address can
// be configured yet, so the check never asks anything: it answers the state
// of an unconfigured service, which the settings view shows as such
// ("更新服务未配置"), instead of leaving the view to report a missing
// command.
//
// Thread-safety: may be called from any thread.
#pragma once

#include "app/command_dispatcher.h"
#include "common/json/json.h"
#include "common/result.h"

namespace lumora::app {

// The update record with state "UNCONFIGURED": this client's version, empty
// release notes, no signature, not mandatory, every other member null.
json::Value unconfigured_update_status();

// The `check_for_update` command.
Result<json::Value> check_for_update_command(command::CommandContext& context);

}  // namespace lumora::app
