/*
 * Records what a reading round has proven about an account and its store through two UPDATE
 * statements. Each statement works out the next values in a subquery and compares them with the
 * stored row, so an unchanged row is not touched. The account statement settles the adapter state
 * first, and the store statement then reads that stored state to choose the runtime state and
 * health text. The comparison uses IS NOT, which treats two NULLs as equal, so a column that stays
 * NULL does not count as a change.
 */
#include "conversations/channel_marks.h"

#include "conversations/send_health.h"
#include "db/execute.h"

namespace lumora::conversations {
namespace {

// ?1 id, ?2 now, ?3 proven adapter state, ?4 capabilities, ?5 adapter stage
// and version, ?6 1 when an outranking state keeps its stage and version,
// ?7 status message, ?8 1 when the login is confirmed.
constexpr std::string_view kAccountSql = R"sql(
UPDATE platform_accounts SET
  login_status = next.login_status,
  verification_state = next.verification_state,
  verified_at = next.verified_at,
  last_login_at = next.last_login_at,
  adapter_state = next.adapter_state,
  adapter_stage = next.adapter_stage,
  adapter_version = next.adapter_version,
  capabilities_json = next.capabilities_json,
  status_message = next.status_message,
  last_heartbeat = ?2,
  updated_at = ?2
FROM (SELECT id,
  CASE WHEN ?8 = 1 THEN 'LOGGED_IN' ELSE login_status END AS login_status,
  CASE WHEN ?8 = 1 THEN 'VERIFIED' ELSE verification_state END AS verification_state,
  CASE WHEN ?8 = 1 THEN COALESCE(verified_at, ?2) ELSE verified_at END AS verified_at,
  CASE WHEN ?8 = 1 THEN COALESCE(last_login_at, ?2) ELSE last_login_at END AS last_login_at,
  CASE WHEN outranks THEN adapter_state ELSE ?3 END AS adapter_state,
  CASE WHEN outranks AND ?6 = 1 THEN adapter_stage ELSE ?5 END AS adapter_stage,
  CASE WHEN outranks AND ?6 = 1 THEN adapter_version ELSE ?5 END AS adapter_version,
  CASE WHEN outranks THEN capabilities_json ELSE ?4 END AS capabilities_json,
  ?7 AS status_message
  FROM (SELECT *,
    CASE adapter_state WHEN 'SEND_READY' THEN 3 WHEN 'DRAFT_READY' THEN 2 WHEN 'READ_ONLY_READY' THEN 1 ELSE 0 END
      > CASE ?3 WHEN 'SEND_READY' THEN 3 WHEN 'DRAFT_READY' THEN 2 WHEN 'READ_ONLY_READY' THEN 1 ELSE 0 END AS outranks
    FROM platform_accounts WHERE id = ?1)) AS next
WHERE platform_accounts.id = next.id
  AND (platform_accounts.login_status, platform_accounts.verification_state, platform_accounts.verified_at,
       platform_accounts.last_login_at, platform_accounts.adapter_state, platform_accounts.adapter_stage,
       platform_accounts.adapter_version, platform_accounts.capabilities_json, platform_accounts.status_message)
  IS NOT (next.login_status, next.verification_state, next.verified_at, next.last_login_at, next.adapter_state,
          next.adapter_stage, next.adapter_version, next.capabilities_json, next.status_message)
)sql";

// Reads the account's adapter state as stored. A store the seller stopped
// while the road read its account is not started again. ?1 store id,
// ?2 account id, ?3 now, ?4 1 when the runtime state tells a stopped store,
// ?5 1 when automatic replies are switched on, ?6-?9 the stopped, sending,
// drafting and reading health texts, ?10 the reading runtime state, ?11 the
// text of a sending store whose latest replies went unconfirmed, which it
// keeps (conversations/send_health.h).
constexpr std::string_view kStoreSql = R"sql(
UPDATE stores SET
  running = next.running,
  reply_mode = next.reply_mode,
  runtime_state = next.runtime_state,
  health_message = next.health_message,
  last_heartbeat = ?3,
  runtime_updated_at = ?3,
  updated_at = ?3
FROM (SELECT store.id,
  CASE WHEN ?4 = 1 THEN CASE WHEN store.stopped THEN 0 ELSE 1 END ELSE store.running END AS running,
  CASE WHEN ?5 = 1 AND NOT store.stopped
         AND NOT EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'store.reply_mode_changed'
                         AND a.entity_id = store.id)
    THEN 'auto' ELSE store.reply_mode END AS reply_mode,
  CASE WHEN store.stopped THEN 'STOPPED'
    WHEN account.adapter_state = 'SEND_READY' THEN 'RUNNING_SEND'
    WHEN account.adapter_state = 'DRAFT_READY' THEN 'RUNNING_DRAFT'
    ELSE ?10 END AS runtime_state,
  CASE WHEN store.stopped THEN ?6
    WHEN account.adapter_state = 'SEND_READY' AND store.health_message = ?11 THEN ?11
    WHEN account.adapter_state = 'SEND_READY' THEN ?7
    WHEN account.adapter_state = 'DRAFT_READY' THEN ?8
    ELSE ?9 END AS health_message
  FROM (SELECT id, running, reply_mode, health_message,
          CASE WHEN ?4 = 1 THEN runtime_state = 'STOPPED' ELSE running <> 1 END AS stopped
        FROM stores WHERE id = ?1) AS store,
       (SELECT (SELECT adapter_state FROM platform_accounts WHERE id = ?2) AS adapter_state) AS account) AS next
WHERE stores.id = next.id
  AND (stores.running, stores.reply_mode, stores.runtime_state, stores.health_message)
  IS NOT (next.running, next.reply_mode, next.runtime_state, next.health_message)
)sql";

}  // namespace

// Ranks the stored adapter state against the proven one, with any state outside the three named
// ones counting as 0. A stored SEND_READY (3) outranks a proven READ_ONLY_READY (1) and stays; on
// a tie the proven state's capabilities and version are written. The status message is replaced in
// either case. A confirmed login fills the login and verification times only where they are still
// NULL, so the first ones survive later rounds.
Status write_account_marks(db::DbConnection& connection, std::string_view account_id, std::string_view now,
                           const ChannelMarks& marks) {
  // The values bind by position, so their order must follow ?1 to ?8 in the SQL; ?5 fills both the
  // stage and the version column.
  return db::execute(connection, kAccountSql,
                     {account_id, now, marks.adapter_state, marks.capabilities, marks.adapter_version,
                      marks.outranking_state_keeps_version, marks.status_message, marks.confirms_login});
}

// Takes the account's state from the table and not from the marks: when a road proves
// READ_ONLY_READY but the row still holds SEND_READY, a running store becomes RUNNING_SEND with
// the sending health text. An account id without a row yields NULL, which falls through to the
// reading state and text. A stopped store gets the stopped state and text whatever its account can
// do.
Status write_store_marks(db::DbConnection& connection, std::string_view store_id, std::string_view account_id,
                         std::string_view now, const ChannelMarks& marks) {
  // The order must follow ?1 to ?11. The last value is both looked for and kept: a sending store
  // that already shows this text is not reset to the ordinary sending text.
  return db::execute(connection, kStoreSql,
                     {store_id, account_id, now, marks.stopped_by_runtime_state, marks.switches_on_auto_replies,
                      marks.stopped_health, marks.sending_health, marks.drafting_health, marks.reading_health,
                      marks.reading_runtime_state, kUnconfirmedSendsHealth});
}

// Opens no transaction, so a caller that needs both rows to change together must hold one around
// this call.
Status write_channel_marks(db::DbConnection& connection, std::string_view account_id, std::string_view store_id,
                           std::string_view now, const ChannelMarks& marks) {
  // This has to come first, since the store statement reads the adapter state written here; in the
  // other order the store would show the previous round's state.
  LUMORA_TRY(write_account_marks(connection, account_id, now, marks));
  return write_store_marks(connection, store_id, account_id, now, marks);
}

}  // namespace lumora::conversations
