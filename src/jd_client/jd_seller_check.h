// Whether the JD merchant client shows the seller bound to an account, asked
// right before a reply goes into the client on the seller's manual road. The
// watch pass asks before each round and stops the store on a mismatch; a
// manual reply is refused the same way, so no reply of one store ever goes
// out through a client signed in as another shop (or as a seller never
// bound to the account).
//
// Reads the account's bound fingerprint and probes the client's pages; writes
// nothing. Any thread.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "jd_client/jd_devtools_endpoint.h"

namespace lumora::jd_client {

inline constexpr std::string_view kJdSellerMismatchNotSent = "当前京东咚咚登录的店铺与绑定店铺不一致，未发送";

// Ok when the client is ready and its signed-in seller's fingerprint is the
// one bound to the account. Otherwise the probe's own error text, "京东会话状态
// 尚未就绪" for a client that is not ready, kJdSellerMismatchNotSent for
// another seller or none bound (also when the binding cannot be read).
Status check_jd_client_seller(db::DbConnection& connection, std::string_view account_id,
                              const JdDevToolsEndpoint& endpoint);

}  // namespace lumora::jd_client
