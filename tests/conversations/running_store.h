// One running store with its primary account, seeded by SQL for the tests
// that need a store answering automatically: store "s1" (reply mode auto)
// and its account "a1" (一号, profile "p1"), both on `platform` as a store's
// platform is stored: "taobao" as a script or an import writes it, "淘宝" as
// the seller picks it (the outgoing check reads the seller's word). The
// store goes in before its account, so no foreign key stands in the way.
#pragma once

#include <string>
#include <string_view>

namespace lumora::conversations {

inline std::string running_store_sql(std::string_view platform, std::string_view name = "茶铺") {
  const std::string on = "'" + std::string(platform) + "'";
  return "INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, "
         "created_at, updated_at) VALUES ('s1', " + on + ", '" + std::string(name) +
         "', 'REAL', 'a1', 1, 'auto', 't', 't');\n"
         "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
         "VALUES ('a1', 's1', " + on + ", '一号', 'p1', 't', 't');\n";
}

// Store "s1" 茶铺 on "taobao".
inline const std::string kRunningStore = running_store_sql("taobao");

}  // namespace lumora::conversations
