// The seller's store commands: add a store together with its primary
// account, switch a store on or off, and set how it answers buyers. Each
// answers with the refreshed application snapshot, built on the connection
// it wrote with, or with one error text.
//
// add_store and toggle_store write inside one "BEGIN IMMEDIATE" transaction
// (audit events included), so two overlapping calls queue on the database's
// write lock instead of reading the same state; any failure before the
// commit leaves nothing behind.
//
// Thread-safety: each call opens its own connection; runs on any command
// thread.
#pragma once

#include <string>

#include "command/program_answers.h"
#include "common/result.h"
#include "stores/store_inputs.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::stores {

// Creates store <n> ("001", "002", ...; a number once handed out is never
// handed out again), stopped, with reply mode "auto", and its primary
// account: logged out, unverified, without adapter, with a fresh profile id
// and its account_profiles row. Fails with "平台不能为空" or
// "店铺名称不能为空" (platform first) before anything is opened.
Result<command::SnapshotAnswer> add_store(command::CommandContext& context, AddStoreInput input);

// Stops a running store; starts a stopped one when its start check passes.
// A store that may not start is written as "BLOCKED" with the reason and the
// call fails with "无法启动真实店铺：<reason>"; the blocked state stays.
// Fails with "店铺 <id> 不存在" for an unknown store.
Result<command::SnapshotAnswer> toggle_store(command::CommandContext& context, std::string store_id);

// Sets the reply mode ("auto", "semi_auto" or "draft", trimmed and with
// ASCII letters lowered); whether the store runs is left as it is. Fails with
// "不支持的客服模式" before the database is opened, or with
// "店铺 <id> 不存在".
Result<command::SnapshotAnswer> set_store_reply_mode(command::CommandContext& context, std::string store_id,
                                              std::string mode);

}  // namespace lumora::stores
