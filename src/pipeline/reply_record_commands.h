// The seller's edit commands for reply rules, knowledge entries and text
// replacements: save one record (insert, or overwrite under its id) or
// delete one. Each checks and trims its input first (nothing is opened or
// written before the checks pass), writes the row, records one audit event
// and answers with the application snapshot built on the same connection;
// or fails with one error text. Row write and audit event are separate
// statements: when the audit write fails the row stays and the error is
// answered.
//
// Thread-safety: each call opens its own connection; runs on any command
// thread.
#pragma once

#include <string>
#include <string_view>

#include "command/program_answers.h"
#include "common/result.h"
#include "pipeline/reply_record_inputs.h"

namespace lumora::command {
class AppState;
class CommandContext;
}  // namespace lumora::command

namespace lumora::pipeline {

// The three kinds of reply record a delete may remove. Each kind has its own
// fixed statement; no table name travels as text.
enum class ReplyRecordKind { kRule, kKnowledge, kReplacement };

// Deletes the one row with exactly this id (not trimmed) and audits
// "<kind>.deleted" with {"deleted":true}. Fails with "<entity> <id> 不存在"
// ("rule", "knowledge" or "replacement") and writes nothing when no row has
// the id.
Result<command::SnapshotAnswer> delete_reply_record(command::AppState& state, ReplyRecordKind kind, std::string_view id);

// Saves a rule. Fails, in this order, with "规则名称不能为空",
// "匹配内容不能为空" (blank pattern unless fallback), "正则表达式无效: <reason>"
// (a regex pattern RE2 cannot compile), the database's text, the store-scope
// texts, or a write/audit text. An update keeps hit_count and created_at.
// Audits "rule.created" or "rule.updated".
Result<command::SnapshotAnswer> upsert_rule(command::CommandContext& context, UpsertRuleInput input);
Result<command::SnapshotAnswer> delete_rule(command::CommandContext& context, std::string rule_id);

// Saves a knowledge entry: kind PRINCIPLE, COACHING or PRODUCT (trimmed,
// ASCII case folded), else FREEFORM; keywords split at ",", "，" and "|".
// Fails, in this order, with "知识标题不能为空", "知识答案不能为空", the
// database's text, the store-scope texts, "产品知识必须填写产品名称", or a
// write/audit text. Audits "knowledge.created" or "knowledge.updated".
// An entry taught from a message (a buyer's question, or a reply the seller
// corrected) is then recorded as feedback on the reply task of that buyer
// message, or of the one the reply answered.
Result<command::SnapshotAnswer> upsert_knowledge(command::CommandContext& context, UpsertKnowledgeInput input);
Result<command::SnapshotAnswer> delete_knowledge(command::CommandContext& context, std::string knowledge_id);

// Saves a replacement (source trimmed, target as sent). Fails with
// "原文本不能为空", "原文本与替换文本不能相同", or a database/audit text.
// Audits "replacement.created" or "replacement.updated".
Result<command::SnapshotAnswer> upsert_replacement(command::CommandContext& context, UpsertReplacementInput input);
Result<command::SnapshotAnswer> delete_replacement(command::CommandContext& context, std::string replacement_id);

}  // namespace lumora::pipeline
