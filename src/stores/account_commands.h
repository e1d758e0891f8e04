// The account commands that create and save platform accounts and set an
// account's login status by hand.
//
// None of them can make an account look logged in or verified: a new
// account starts logged out, unverified and without adapter; a saved record
// and a hand-set status may be anything but LOGGED_IN, which only this
// computer's own login verification writes. An account never moves to
// another store. Ids and profile ids given from outside are checked before
// they are stored, since window labels and profile folders are made from
// them; the stored profile path is display text only.
//
// Thread-safety: each call opens its own connection; the two account writers
// hold "BEGIN IMMEDIATE" from their first read to their commit.
#pragma once

#include <string>
#include <string_view>

#include "command/program_answers.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"
#include "stores/store_inputs.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::stores {

// Makes the account the store's primary account when the store has none, or
// names an account that is missing or belongs to another store; a usable
// primary account is kept. Runs in the caller's transaction; fails with the
// database text.
Status set_primary_account_if_missing(db::DbConnection& connection, std::string_view store_id,
                                      std::string_view account_id, std::string_view now);

// Adds a further account with a fresh profile to an existing store of the
// same platform; answers the operations snapshot. Fails with "平台不能为空",
// "账号名称不能为空", "店铺 ID不能为空", "店铺 <id> 不存在" or
// "账号平台必须与已绑定店铺的平台一致".
Result<command::SnapshotAnswer> add_platform_account(command::CommandContext& context,
                                                            PlatformAccountInput input);

// Inserts the account, or overwrites the one with the same id (its profile
// id, a stored profile path and every verification and adapter column
// stay); answers the application snapshot. Refuses LOGGED_IN, an account of
// another store, a platform other than the store's, an id outside
// [A-Za-z0-9_-]{1,128} and a profile id that may not name a folder.
Result<command::SnapshotAnswer> upsert_platform_account(command::CommandContext& context, UpsertPlatformAccountInput input);

// Sets the login status (never LOGGED_IN) with the console's fixed message;
// nothing else of the account changes. Fails with "账号档案 <id> 不存在".
Result<command::SnapshotAnswer> set_platform_account_status(command::CommandContext& context, std::string account_id,
                                                     PlatformLoginStatus status);

}  // namespace lumora::stores
