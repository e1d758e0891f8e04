// The page-adaptation panel's commands: listing the selector profiles of
// the enabled accounts, entering selectors by hand and returning an account
// to the built-in rules.
//
// Each body opens its own connection; a save or reset and its audit event
// are separate statements, so when the audit write fails the change stays
// and the command answers the audit failure. Safe on any command thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sessions/selector_profile_status.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::sessions {

// The answer of a save with both selectors blank; nothing is written then.
inline constexpr std::string_view kNoSelectorGivenText = "至少填写一个页面元素选择器";

// One entry per enabled account, in the accounts' order. One unreadable
// profile fails the whole listing with its text.
Result<std::vector<SelectorProfileEntry>> get_platform_selector_profiles(command::CommandContext& context);

// Trims both selectors; each non-blank one becomes its list alone and a
// blank one empties its list. Stores them with source "manual" (clearing a
// recorded failure), then audits "platform.adapter_selector_saved". The
// account id and platform are stored as given.
Status save_platform_selector_profile(command::CommandContext& context, std::string account_id, std::string platform,
                                      std::string composer_selector, std::string send_button_selector);

// Deletes the account's profile (none is fine), then audits
// "platform.adapter_selector_reset".
Status reset_platform_selector_profile(command::CommandContext& context, std::string account_id);

}  // namespace lumora::sessions
