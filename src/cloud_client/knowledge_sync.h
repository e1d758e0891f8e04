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
// later updated_at wins (a tie keeps the local one), and a winning cloud
// copy sets only the columns it names (the others keep the seller's
// values, not the table's defaults); a cloud time past now
// and kCloudClockAllowance, or one that is no time beside a local time,
// never wins, so a copy stamped so cannot undo every later edit of the
// seller's. A row only the cloud holds is inserted, unless the seller
// deleted it here: the merges whose push the cloud accepted (the last
// one's time and the keys every push sent, kept in meta) tell one from the
// other (a row a push sent and not changed since the last merge is one the
// seller deleted; a row no push sent is new here, whatever its time, as
// another machine may have saved it before that merge and sent it after). That merge
// belongs to the cloud copy it was agreed with (address, customer code and
// customer id); a merge whose push failed leaves it as it was. A home
// merged before the keys were noted goes by the time alone. A row only the
// seller holds goes when a push of this home sent it and it has not changed
// here since the last merge: the cloud's copy lacks it because the seller
// deleted it on another machine. A row no push of this home sent stays
// (saved here and never synced, or on a home that noted no keys), and the
// push gives it to the cloud.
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
// Both steps need the customer id and the access token; without either
// nothing is sent. Their outcomes are not the command's: it answers the
// status view once the pass succeeded.
//
// Thread-safety: any thread; each step opens its own connection, and the
// exchanges of one home, in any of its processes, run one at a time
// (lock_knowledge_exchange).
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
#include "platform/file_lock.h"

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

// How far another machine's clock may run ahead of ours: a cloud copy's
// time up to this past now is still an edit's time.
inline constexpr std::chrono::minutes kCloudClockAllowance{5};

// The meta keys of the last merge's time (timestamp text), of the cloud
// copy it was made with (knowledge_merge_partner) and of the keys its push
// sent (knowledge_keys_text).
inline constexpr std::string_view kKnowledgeMergedAtKey = "knowledge_sync.merged_at";
inline constexpr std::string_view kKnowledgeMergedWithKey = "knowledge_sync.merged_with";
inline constexpr std::string_view kKnowledgeMergedKeysKey = "knowledge_sync.merged_keys";

// How long a sync waits for another one of this home (in this process or
// another) to end its exchange: two full pulls and pushes with all their
// retries. Past it, the sync answers the status without an exchange.
inline constexpr std::chrono::minutes kKnowledgeExchangeLockWait{3};

// How often a sync waiting for that lock tries it again, and looks at the
// program's close meanwhile.
inline constexpr std::chrono::milliseconds kKnowledgeExchangeLockStep{200};
// A sync that stopped waiting for the lock because the program closes.
inline constexpr std::string_view kKnowledgeExchangeClosing = "程序正在关闭，本次知识同步已跳过";

// The lock that lets one knowledge exchange of this home run at a time,
// from the time taken before its pull to the merge it notes, tried every
// kKnowledgeExchangeLockStep; failures: kFileLockTimeout past
// kKnowledgeExchangeLockWait, kKnowledgeExchangeClosing as soon as
// `closing` (when given) is asked for, or the cause.
Result<platform::FileLock> lock_knowledge_exchange(const command::AppState& state,
                                                   const StopSignal* closing = nullptr);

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

// Notes `merged_at` as the time of the last merge both sides hold,
// `partner` as the cloud copy it was made with and `sent_keys` beside the
// keys earlier pushes to that copy sent, in one transaction.
Status note_knowledge_merge(db::DbConnection& connection, std::string_view merged_at, std::string_view partner,
                            std::string_view sent_keys);

// The keys of the rows of `tables` (as read_knowledge_tables gives them),
// as a JSON object of one array of key texts per table.
Result<std::string> knowledge_keys_text(db::DbConnection& connection, const json::Value& tables);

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
// id or a token (none). Gives the knowledge_keys_text of what the cloud
// accepted. Errors: the database's texts (nothing sent),
// cloud_answer_too_large_text for a body past cloud_answer_max_bytes() (not
// sent: no pull could read that copy back), cloud_error_text of a failed
// call.
Result<std::optional<std::string>> push_cloud_knowledge(const command::AppState& state,
                                                        const CloudIdentity& identity,
                                                        const CloudCallOptions& options, CloudContactLog& contacts);

// The command's work: the cloud pass (its refusal or failure is the
// answer), the pull, the push when the pull did not fail, the merge time
// noted once the cloud accepted the push of a merge, the contact recorded
// once, then the status view. `closing` (when given) stops the calls as
// the cloud pass's stop does and ends the wait for another exchange's lock:
// the program's close is not held for minutes.
Result<CloudClientStatus> cloud_client_sync(const command::AppState& state, const Pause& pause = {},
                                            const StopSignal* closing = nullptr);

// Command-table entry: the program's close ends the call's waits (its
// retry pauses and the wait for the exchange's lock).
Result<CloudClientStatus> cloud_client_sync_command(command::CommandContext& context);

}  // namespace lumora::cloud_client
