/*
 * Compares the seller the client's pages show with the fingerprint bound to the account, and
 * returns Ok only when the two are equal.
 */
#include "jd_client/jd_seller_check.h"

#include <string>

#include "jd_client/jd_page_reads.h"
#include "jd_client/jd_reception_round.h"
#include "stores/account_lookups.h"
#include "stores/jd_identity.h"

namespace lumora::jd_client {

Status check_jd_client_seller(db::DbConnection& connection, std::string_view account_id,
                              const JdDevToolsEndpoint& endpoint) {
  const std::string bound = stores::find_verified_account_fingerprint(connection, account_id);
  const desktop::JdSessionProbe probe = LUMORA_TRY(probe_jd_sessions(endpoint));
  // A client that is not ready is reported as such, before any comparison, so it is not mistaken
  // for another shop.
  if (!probe.ready) return fail(std::string(kJdSessionsNotReady));
  // An empty binding never equals an observed seller.
  const auto observed = stores::jd_client_identity_fingerprint(probe);
  // No fingerprint from the probe counts as a mismatch too.
  if (!observed || *observed != bound) return fail(std::string(kJdSellerMismatchNotSent));
  return {};
}

}  // namespace lumora::jd_client
