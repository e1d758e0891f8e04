// The knowledge sync of the command cloud_client_sync: after one cloud pass,
// the seller's reply knowledge is exchanged with the cloud service in two
// steps over four tables (knowledge, store_customer_profiles,
// customer_personas, rules):
//
//   1. the pull asks "/client/knowledge/load" for the cloud's copy and, when
//      it holds any row, merges it into the four local tables;
//   2. the push sends the four local tables, whole (merged), to
//      "/client/knowledge".
//
// The merge keeps the seller's edits: rows are matched by the table's key
// (id; store_id for the profiles). Held on both sides, the copy with the
// later updated_at wins (a tie keeps the local one); a cloud time past now
// and kCloudClockAllowance, or one that is no time beside a local time,
// never wins, so a copy stamped so cannot undo every later edit of the
// seller's. Held on one side only, the time of the last merge whose push
// the cloud accepted (kept in meta) tells a new row from a deleted one: a
// row changed after it is new and kept (a cloud row inserted), a row not
// changed since is one the other side deleted, and it goes (a local row
// deleted, a cloud row not inserted). That time belongs to the cloud copy
// it was agreed with (address, customer code and customer id): before any
// merge with the configured one, one-sided rows are all kept, so a copy
// that never held the seller's rows deletes none of them. A merge whose
// push failed leaves that time as it was: the cloud never got the local
// rows, so their absence there next time is no deletion.
//
// The cloud's copy is outside input, so the pull checks the whole answer
// before it writes anything: each table present as an array of objects,
// every member name one of the table's columns (as the database describes
// the table), every value a JSON string (a whole number as "1", as the push
// sends it), the value of an integer column a whole number, and each row
// naming its key. Only then are the four tables merged, in one
// transaction: a row the database refuses (a
// constraint, a store that does not exist) leaves all four as they were. A
// pull that failed skips the push, so a half-applied or refused copy is
// never sent back. An answer that is no JSON (an error page served as 200,
// a body cut short) is such a failure, not an empty copy: the push would
// replace the cloud's copy with the local tables.
//
// Store ids ("001", "002", ...) are handed out per installation, so two
// machines of one seller that share a cloud copy can each have a store
// "001" that is another shop. The push therefore sends, beside the four
// tables, the member "stores": one {clientId, id, name, platform} per local
// store, this installation's client id in each. A pull whose copy names a
// store id of another installation, in a row's store_id or store_ids_json,
// where that installation's store is not the local store of the same id
// (another platform or name), or where this installation has no store of
// that id, is refused whole, and so is the push after it: merged, the other
// shop's knowledge and service settings would be filed on this shop (or on
// the store this installation adds next, which takes that free id), and
// this shop's pushed back over the other's. A copy
// without "stores" (a cloud or a client that does not keep them) is merged
// as before.
//
// The outcome of a sync that exchanged anything is kept in the identity's
// lastSyncError (a failure's text, in the seller's words) until a sync goes
// through: the cloud pass reaching the service every minute says nothing of
// whether the knowledge got across.
//
// Both steps need the customer id and the access token; without either
// nothing is sent. Their outcomes are not the command's: it answers the
// status view once the pass succeeded.
//
// Thread-safety: any thread; each step opens its own connection.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

#include "cloud_client/cloud_identity.h"
#include "cloud_client/cloud_transport.h"
#include "common/json/value.h"
#include "common/pause.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::cloud_client {

inline constexpr std::string_view kKnowledgeLoadPath = "/client/knowledge/load";
inline constexpr std::string_view kKnowledgePushPath = "/client/knowledge";

// The tables, in the order they are replaced.
inline constexpr std::array<std::string_view, 4> kKnowledgeTables{"knowledge", "store_customer_profiles",
                                                                  "customer_personas", "rules"};

// "{}" is the table's name.
inline constexpr std::string_view kSyncTableMissing = "同步数据缺少 {} 表";
inline constexpr std::string_view kSyncRowNotObject = "同步行不是对象";
inline constexpr std::string_view kSyncUnknownColumn = "同步行含有 {} 表没有的列";
// "{}" is table.column.
inline constexpr std::string_view kSyncValueNotText = "同步行的值必须是文本：{}";
inline constexpr std::string_view kSyncValueNotInteger = "同步行的值必须是整数文本：{}";
// "{}" are the table and its key column.
inline constexpr std::string_view kSyncRowKeyMissing = "同步行缺少 {} 表的 {} 列";

// "{}" are the store id, the other installation's store (name and
// platform) and the local one.
inline constexpr std::string_view kSyncStoreOfAnotherShop =
    "云端知识里编号 {} 的店铺是另一台电脑上的「{}」（{}），本机编号 {} 的店铺是「{}」（{}），不是同一家店；"
    "为免把别的店铺的知识和客服设置记到本店，本次没有合并云端知识，也没有上传本机知识。"
    "请让每台电脑使用自己的客户编号，或在一台电脑上管理这些店铺";
// "{}" are the store id and the other installation's store (name and
// platform).
inline constexpr std::string_view kSyncStoreOnlyElsewhere =
    "云端知识里编号 {} 的店铺是另一台电脑上的「{}」（{}），本机没有这家店；"
    "为免把它的知识和客服设置记到本机以后添加的店铺上，本次没有合并云端知识，也没有上传本机知识。"
    "请让每台电脑使用自己的客户编号，或在一台电脑上管理这些店铺";
// What lastSyncError holds: this prefix and the failure's text.
inline constexpr std::string_view kSyncFailedPrefix = "知识同步失败：";

// How far another machine's clock may run ahead of ours: a cloud copy's
// time up to this past now is still an edit's time.
inline constexpr std::chrono::minutes kCloudClockAllowance{5};

// The meta keys of the last merge's time (timestamp text) and of the cloud
// copy it was made with (knowledge_merge_partner).
inline constexpr std::string_view kKnowledgeMergedAtKey = "knowledge_sync.merged_at";
inline constexpr std::string_view kKnowledgeMergedWithKey = "knowledge_sync.merged_with";

// The payload of a pull answer: the value at "/data/payload" when that
// resolves (whatever it is), else the member "payload"; nullptr when
// neither exists.
const json::Value* knowledge_payload(const json::Value& answer);

// True when any of the four tables is an array with at least one element.
bool knowledge_payload_has_rows(const json::Value& payload);

// The cloud copy an identity exchanges with: its address, customer code and
// customer id, as one text.
std::string knowledge_merge_partner(const CloudIdentity& identity);

// Checks the whole payload (see above), then merges it into the four tables
// in one immediate transaction, against the last merge with `partner`'s
// copy. Errors:
// kSyncTableMissing, kSyncRowNotObject, kSyncUnknownColumn,
// kSyncValueNotText, kSyncValueNotInteger, kSyncRowKeyMissing or the
// database's text; the tables are then unchanged.
Status merge_knowledge_tables(db::DbConnection& connection, const json::Value& payload, std::string_view partner);

// Notes `merged_at` as the time of the last merge both sides hold, and
// `partner` as the cloud copy it was made with, in one transaction.
Status note_knowledge_merge(db::DbConnection& connection, std::string_view merged_at, std::string_view partner);

// The local stores as the push describes them: one object per store with
// the members clientId (`client_id`), id, name and platform.
Result<json::Value> describe_local_stores(db::DbConnection& connection, std::string_view client_id);

// Refuses a payload whose rows name a store id that its "stores" member
// gives to another installation than `client_id`, as another shop than the
// local store of that id (kSyncStoreOfAnotherShop) or as a store this
// installation does not have (kSyncStoreOnlyElsewhere).
Status check_store_owners(db::DbConnection& connection, const json::Value& payload, std::string_view client_id);

// The four tables as the push sends them: an object with one array per
// table, one object per row, one member per column, each value the text
// the database gives it (null for NULL).
Result<json::Value> read_knowledge_tables(db::DbConnection& connection);

// The pull for a ready identity. False without a customer id or a token
// (nothing sent) and when the answer holds no row; true when the tables
// were merged. Errors: cloud_error_text of a failed call, the texts of
// merge_knowledge_tables, the database's. The exchange is noted in
// `contacts`.
Result<bool> pull_cloud_knowledge(const command::AppState& state, const CloudIdentity& identity,
                                  const CloudCallOptions& options, CloudContactLog& contacts);

// The push for a ready identity; nothing is read or sent without a customer
// id or a token. Errors: the database's texts (nothing sent),
// cloud_error_text of a failed call.
Status push_cloud_knowledge(const command::AppState& state, const CloudIdentity& identity,
                            const CloudCallOptions& options, CloudContactLog& contacts);

// The command's work: the cloud pass (its refusal or failure is the
// answer), the pull, the push when the pull did not fail, the merge time
// noted once the cloud accepted the push of a merge, the contact recorded
// once, then the status view.
Result<CloudClientStatus> cloud_client_sync(const command::AppState& state, const Pause& pause = {});

// Command-table entry.
Result<CloudClientStatus> cloud_client_sync_command(command::CommandContext& context);

}  // namespace lumora::cloud_client
