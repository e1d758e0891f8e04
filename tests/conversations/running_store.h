// One running store with its primary account, seeded by SQL for the intake
// tests that need a store answering automatically: store "s1" (茶铺, taobao,
// reply mode auto) and its account "a1".
#pragma once

#include <string_view>

namespace lumora::conversations {

inline constexpr std::string_view kRunningStore = R"sql(
INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, created_at,
                    updated_at)
VALUES ('s1', 'taobao', '茶铺', 'REAL', 'a1', 1, 'auto', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a1', 's1', 'taobao', '号', 'p1', 't', 't');
)sql";

}  // namespace lumora::conversations
