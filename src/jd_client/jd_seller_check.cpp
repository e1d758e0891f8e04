#include "jd_client/jd_seller_check.h"

#include <string>

#include "db/row_list.h"
#include "jd_client/jd_page_reads.h"
#include "jd_client/jd_reception_round.h"
#include "stores/jd_identity.h"

namespace lumora::jd_client {
namespace {

constexpr std::string_view kBoundFingerprintSql =
    "SELECT verified_account_fingerprint FROM platform_accounts WHERE id = ?1";

}  // namespace

Status check_jd_client_seller(db::DbConnection& connection, std::string_view account_id,
                              const JdDevToolsEndpoint& endpoint) {
  const auto rows =
      LUMORA_TRY(db::query_rows(connection, kBoundFingerprintSql, {db::SqlValue(account_id)}, db::text_column0));
  const std::string bound = rows.empty() ? std::string() : rows.front();
  const desktop::JdSessionProbe probe = LUMORA_TRY(probe_jd_sessions(endpoint));
  if (!probe.ready) return fail(std::string(kJdSessionsNotReady));
  // An empty binding never equals an observed seller.
  const auto observed = stores::jd_client_identity_fingerprint(probe);
  if (!observed || *observed != bound) return fail(std::string(kJdSellerMismatchNotSent));
  return {};
}

}  // namespace lumora::jd_client
