/*
 * Writes what an attempt to fill the composer showed back to the account's database, along one of
 * two paths. A reported selector is checked, compared with the head of the stored list and moved
 * to the front before the profile is written. A failed fill marks the profile and the account,
 * then takes the conversation off automatic sending inside a transaction. Both paths finish with
 * an audit event.
 */
#include "sessions/composer_selector.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "sessions/selector_profile_store.h"
#include "stores/login_status_writes.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kAccountEntityType = "platform_account";

// The status test leaves messages in any other status as they are.
constexpr std::string_view kCancelQueuedRepliesSql =
    "UPDATE messages SET status = 'CANCELLED' WHERE conversation_id = ?1 AND status = 'QUEUED_PLATFORM'";
constexpr std::string_view kHandToPersonSql =
    "UPDATE conversations SET mode = 'HUMAN', status = 'HUMAN_HANDLING', decision_source = ?2 WHERE id = ?1";

// The used selector first, then the earlier entries in their order, each
// kept at its first appearance only.
std::vector<std::string> composer_list_led_by(const std::string& used, const std::vector<std::string>& earlier) {
  // With used `b` and earlier `a, b, c, a` the result is `b, a, c`: because the list starts with
  // the used selector, its old entry is dropped as a duplicate, which amounts to a move to the
  // front.
  std::vector<std::string> list{used};
  for (const std::string& selector : earlier) {
    if (std::find(list.begin(), list.end(), selector) == list.end()) list.push_back(selector);
  }
  return list;
}

// Takes the conversation off automatic sending; both writes or neither.
db::DbResult<void> hand_conversation_to_person(db::DbConnection& connection, std::string_view conversation_id,
                                               std::string_view decision_source) {
  // Immediate mode takes the write lock up front, so a database busy with another writer fails
  // here, before either update has run. The early returns below skip the commit, so a failed
  // second update does not leave the first one in force.
  auto transaction = db::Transaction::begin(connection, db::Transaction::Mode::kImmediate);
  if (!transaction) return std::unexpected(transaction.error());
  auto cancelled = db::execute_sql(connection, kCancelQueuedRepliesSql, {db::SqlValue(conversation_id)});
  if (!cancelled) return std::unexpected(cancelled.error());
  auto handed = db::execute_sql(connection, kHandToPersonSql,
                                {db::SqlValue(conversation_id), db::SqlValue(decision_source)});
  if (!handed) return std::unexpected(handed.error());
  return transaction->commit();
}

}  // namespace

std::string composer_mismatch_message(std::string_view reason) {
  std::string message = "发送框定位失败（";
  message += reason;
  message += "）";
  return message;
}

void learn_composer_selector(const std::filesystem::path& database_path, std::string_view account_id,
                             std::string_view platform, const json::Value& fill_answer) {
  const json::Value* reported = fill_answer.find("composerSelectorUsed");
  if (reported == nullptr || !reported->is_string()) return;
  const std::string used(trim(reported->as_string()));
  if (used.empty()) return;

  auto connection = db::open_database(database_path);
  if (!connection) return;
  std::optional<PlatformSelectorProfile> profile = load_selector_profile(*connection, account_id).value_or(std::nullopt);
  // Being somewhere in the list is not enough to stop here: a selector in second place goes on and
  // is moved up.
  if (profile && !profile->composer_selectors.empty() && profile->composer_selectors.front() == used) return;

  const std::vector<std::string> earlier = profile ? profile->composer_selectors : std::vector<std::string>{};
  // The upsert takes both lists, so the stored send buttons are passed back in; otherwise learning
  // a composer would replace them.
  const std::vector<std::string> send_buttons = profile ? profile->send_button_selectors : std::vector<std::string>{};
  auto written = upsert_selector_profile(*connection, account_id, platform, composer_list_led_by(used, earlier),
                                         send_buttons, kSelectorSourceLearned, used, "");
  // The event follows a successful write only, so the audit trail does not report a selector that
  // was not stored.
  if (!written) return;
  (void)db::write_audit_event(*connection, "platform.adapter_selector_learned", kAccountEntityType, account_id,
                              json::Value::object({{"composerSelector", json::Value(used)},
                                                   {"platform", json::Value(platform)}}));
}

void record_selector_mismatch(const std::filesystem::path& database_path, std::string_view account_id,
                              std::string_view platform, std::string_view conversation_id, std::string_view reason,
                              std::string_view message) {
  auto connection = db::open_database(database_path);
  if (!connection) return;
  (void)record_selector_profile_error(*connection, account_id, platform, reason);
  (void)stores::write_account_status_message(*connection, account_id, message, now_text());
  // The results of the writes above are dropped, so their failure does not keep the conversation
  // from being handed over. A blank id skips this step alone; the audit event is still written.
  if (!is_blank(conversation_id)) (void)hand_conversation_to_person(*connection, conversation_id, message);
  (void)db::write_audit_event(*connection, "platform.adapter_selector_mismatch", kAccountEntityType, account_id,
                              json::Value::object({{"message", json::Value(message)},
                                                   {"nextStep", json::Value(kSelectorMismatchNextStep)},
                                                   {"platform", json::Value(platform)},
                                                   {"reason", json::Value(reason)}}));
}

}  // namespace lumora::sessions
