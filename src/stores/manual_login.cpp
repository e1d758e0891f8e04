#include "stores/manual_login.h"

#include <fmt/format.h>

namespace lumora::stores {
namespace {

// Every condition reads the row as stored: SQLite evaluates all of SET
// against the old row. A fully ready account (logged in, verified, with
// reading or sending proven) keeps its states so that re-confirming a login
// never takes proven abilities away.
constexpr std::string_view kMarkSql = R"sql(
UPDATE platform_accounts SET
  login_status = CASE WHEN ready.yes THEN login_status ELSE 'LOGGING_IN' END,
  manual_login_marked_at = ?2,
  verification_state = CASE WHEN ready.yes THEN verification_state ELSE 'VERIFYING' END,
  adapter_state = CASE WHEN ready.yes THEN adapter_state ELSE 'NOT_INSTALLED' END,
  status_message = CASE WHEN ready.yes
    THEN '正在重新核对登录会话；已验证的消息能力暂时保留'
    ELSE '已人工标记登录，等待安装或接入平台验证器' END,
  last_heartbeat = ?2,
  updated_at = ?2
FROM (SELECT login_status = 'LOGGED_IN' AND verification_state = 'VERIFIED'
             AND adapter_state IN ('DRAFT_READY', 'SEND_READY') AS yes
      FROM platform_accounts WHERE id = ?1) AS ready
WHERE platform_accounts.id = ?1
)sql";

}  // namespace

Status mark_manual_login(db::DbConnection& connection, std::string_view account_id, std::string_view now) {
  auto changed = db::execute_sql(connection, kMarkSql, {account_id, now});
  if (!changed) return fail(db::db_error_text(changed.error()));
  if (*changed == 0) return fail(fmt::format("账号档案 {} 不存在", account_id));
  return {};
}

}  // namespace lumora::stores
