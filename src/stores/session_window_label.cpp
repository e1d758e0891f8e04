/*
 * Gives an account its login window label and, for in-app logins, refuses one that another stored
 * account already holds. Different ids can yield the same label, so the stored ids are each turned
 * into a label and compared.
 */
#include "stores/session_window_label.h"

#include <fmt/format.h>

#include "db/row_list.h"
#include "db/row_readers.h"
#include "stores/account_windows.h"

namespace lumora::stores {
namespace {

// The oldest account first: the one that had the label before the others.
constexpr std::string_view kStoredAccountIdsSql = "SELECT id FROM platform_accounts ORDER BY created_at, id";

}  // namespace

Result<std::string> claim_session_window_label(db::DbConnection& connection, std::string_view account_id) {
  std::string label = stores::login_window_label(account_id);
  auto ids = db::query_rows(connection, kStoredAccountIdsSql, db::text_column0);
  if (!ids) return fail("无法确认后台会话窗口归属: " + ids.error());
  for (const auto& id : *ids) {
    if (stores::login_window_label(id) != label) continue;
    // The first match settles it: the oldest account with this label keeps it, even if a later one
    // collides.
    if (id == account_id) return label;
    return fail(fmt::format(
        "账号 {} 与已保存的账号 {} 对应同一个后台会话窗口 {}，两个账号不能共用一个登录会话；请删除账号 {} 后重新添加",
        account_id, id, label, account_id));
  }
  // No stored account has the label, as for an account not saved yet.
  return label;
}

Result<std::string> login_window_label_for(db::DbConnection& connection, std::string_view account_id,
                                           LoginStrategyKind strategy) {
  // Other strategies get the label without a database read or a collision check.
  if (strategy == LoginStrategyKind::kInAppWebView) return claim_session_window_label(connection, account_id);
  return login_window_label(account_id);
}

}  // namespace lumora::stores
