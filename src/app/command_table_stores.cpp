// The command table's rows for stores, their platform accounts, login windows
// and session pages; command_table.cpp adds them in the table's order.
#include "app/command_table_rows.h"

#include "sessions/selector_profile_commands.h"
#include "sessions/surface_probe.h"
#include "stores/account_check_commands.h"
#include "stores/account_commands.h"
#include "stores/account_removal.h"
#include "stores/login_check_commands.h"
#include "stores/login_window_close.h"
#include "stores/login_window_open.h"
#include "stores/store_commands.h"

namespace lumora::app::command_rows {

// The reason differs from the other row files' because the store view exists and simply does
// without these commands. It covers eight rows, among them adding an account, setting its status
// and the three account checks; the rows a view does call use kView, so the two kinds stand mixed
// in the list below.
constexpr command::CommandCallers kDormant = tool_only("dormant: the store view adds and checks accounts without it");

// Adds the rows for page selectors, stores, accounts and login windows in one insert at the
// table's end. The braces form an initializer list, whose elements are const, so the entries are
// copied into the vector and CommandEntry has to stay copyable. The insert may also reallocate the
// vector, so a reference or iterator into the table taken before this call must not be used after
// it.
void add_store_commands(std::vector<command::CommandEntry>& table) {
  // Mode and options are chosen row by row. Opening a login window and probing a page run as
  // kAsyncTask and set no options; hiding, closing and checking a login, and the three account
  // checks, are kSync and set waits_outside because they wait on the desktop. They spell the
  // option out, since kCallsService is kept for model and media services though its value is the
  // same. Argument types do not catch every slip: the selector profile row has four strings in a
  // row, so two swapped names would still compile. The reply mode is plain text, whereas the
  // account status is an enum.
  table.insert(table.end(), {
      // Platform sessions: the page-adaptation panel's selector profiles
      entry("get_platform_selector_profiles", kView, command::CommandMode::kSync, &sessions::get_platform_selector_profiles),
      entry("save_platform_selector_profile", kView, command::CommandMode::kSync, &sessions::save_platform_selector_profile,
              arg<std::string>("accountId"), arg<std::string>("platform"), arg<std::string>("composerSelector"),
              arg<std::string>("sendButtonSelector")),
      entry("reset_platform_selector_profile", kView, command::CommandMode::kSync, &sessions::reset_platform_selector_profile,
              arg<std::string>("accountId")),
      // Stores and their platform accounts
      entry("add_store", kView, command::CommandMode::kSync, &stores::add_store, arg<stores::AddStoreInput>("input")),
      entry("toggle_store", kView, command::CommandMode::kSync, &stores::toggle_store, arg<std::string>("storeId")),
      entry("set_store_reply_mode", kView, command::CommandMode::kSync, &stores::set_store_reply_mode, arg<std::string>("storeId"),
              arg<std::string>("mode")),
      entry("add_platform_account", kDormant, command::CommandMode::kSync, &stores::add_platform_account,
              arg<stores::PlatformAccountInput>("input")),
      entry("upsert_platform_account", kDormant, command::CommandMode::kSync, &stores::upsert_platform_account,
              arg<stores::UpsertPlatformAccountInput>("input")),
      entry("set_platform_account_status", kDormant, command::CommandMode::kSync, &stores::set_platform_account_status,
              arg<std::string>("accountId"), arg<PlatformLoginStatus>("status")),
      // Platform account checks: verified on this computer, they wait on login windows and desktop clients
      entry("account_complete_login", kDormant, command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::account_complete_login_command, arg<std::string>("accountId")),
      entry("account_reconnect", kDormant, command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::account_reconnect_command, arg<std::string>("accountId")),
      entry("account_health_check", kDormant, command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::account_health_check_command, arg<std::string>("accountId")),
      // Platform login windows and login checks (window and client steps wait on the desktop)
      entry("open_platform_login", kView, command::CommandMode::kAsyncTask, &stores::open_platform_login_command,
              arg<std::string>("accountId")),
      entry("hide_platform_login", kView, command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::hide_platform_login_command, arg<std::string>("accountId")),
      entry("close_platform_login", kDormant, command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::close_platform_login_command, arg<std::string>("accountId")),
      entry("check_platform_login", kDormant, command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::check_platform_login_command, arg<std::string>("accountId")),
      // The read-only probe of an account's session page or Qianniu workbench
      entry("probe_platform_surface", kView, command::CommandMode::kAsyncTask, &sessions::probe_platform_surface_command,
              arg<std::string>("accountId")),
      entry("account_set_auto_reconnect", kView, command::CommandMode::kSync, &stores::account_set_auto_reconnect_command,
              arg<std::string>("accountId"), arg<bool>("enabled")),
      // Stores: removing an account with its store
      entry("remove_platform_account", kView, command::CommandMode::kSync, &stores::remove_platform_account_command,
              arg<std::string>("accountId")),
  });
}

}  // namespace lumora::app::command_rows
