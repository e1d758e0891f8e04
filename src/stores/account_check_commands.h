// The operator's account checks: "account_complete_login" (the login was
// finished by hand: mark it and verify at once), "account_reconnect" (retry
// the local check and count the attempt; for JD, first make sure the
// client's local channel is up) and "account_health_check" (re-run the
// local check). Each verifies the account on this computer only, writes
// the result through the liveness update, records one audit event and
// answers with the operations snapshot.
//
// Thread-safety: each call opens its own connection; calls may overlap with
// each other and with the background session cycle (the last writer wins).
// They wait on login windows and desktop clients, so they run on a worker
// thread that may block, never on a shell thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/result.h"
#include "desktop/login_surfaces.h"

namespace lumora::stores {

// Each fails with "账号档案 <id> 不存在" for an unknown account, with the
// JD texts below before anything is written, or with a database text
// (what was written before the failing step stays).

// A JD account needs one of its clients running: "未检测到正在运行的京麦或
// 商家咚咚，不能开始京东账号核对" otherwise.
Result<command::SnapshotAnswer> complete_account_login(const std::filesystem::path& database,
                                                              const desktop::LoginSurfaces& surfaces,
                                                              std::string_view account_id);
// A JD account's bridge error ends it unchanged. Without a manual-login
// mark nothing is verified: the account reads expired until one is made.
Result<command::SnapshotAnswer> reconnect_account(const std::filesystem::path& database,
                                                         const desktop::LoginSurfaces& surfaces, std::string_view account_id);
Result<command::SnapshotAnswer> check_account_health(const std::filesystem::path& database,
                                                            const desktop::LoginSurfaces& surfaces,
                                                            std::string_view account_id);

// The command bodies: the surfaces of CommandContext::login_surfaces, the snapshot as
// JSON text.
Result<command::SnapshotAnswer> account_complete_login_command(command::CommandContext& context, std::string account_id);
Result<command::SnapshotAnswer> account_reconnect_command(command::CommandContext& context, std::string account_id);
Result<command::SnapshotAnswer> account_health_check_command(command::CommandContext& context, std::string account_id);

}  // namespace lumora::stores
