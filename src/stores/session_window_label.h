// Which account a session window label belongs to. A label keeps only the
// ASCII letters, digits, "-" and "_" of an account id, so two stored
// accounts with older ids (say "店铺-1" and "门店-1") can reduce to one
// label. Such accounts must never share a window, since they would share
// one logged-in back office: the label belongs to the account stored first
// (by created_at, then id), and every other account with that label is
// refused until the seller stores it again under a new id.
//
// Thread-safety: the connection's one-thread rule.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "stores/login_strategy.h"

namespace lumora::stores {

// The account's session window label (login_window_label). Fails with
// "账号 <id> 与已保存的账号 <other> 对应同一个后台会话窗口 <label>，
// 两个账号不能共用一个登录会话；请删除账号 <id> 后重新添加" (one line)
// when an account stored earlier has the same label, or with
// "无法确认后台会话窗口归属: <database text>" when the accounts cannot be read.
Result<std::string> claim_session_window_label(db::DbConnection& connection, std::string_view account_id);

// The label of the account's login window for its login strategy: a web
// login opens the account's session window, so claim_session_window_label
// (with its refusal); a desktop client's login is login_window_label.
Result<std::string> login_window_label_for(db::DbConnection& connection, std::string_view account_id,
                                           LoginStrategyKind strategy);

}  // namespace lumora::stores
