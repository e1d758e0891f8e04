/*
 * Watches the JD accounts one after another on the caller's connection. A round finds the
 * account's desktop client and its notification state, compares the signed-in seller with the
 * bound one, and then runs the reception round over the client's pages. A seller mismatch, seen
 * before or during that round, stops the store and ends the account's turn. When the reception
 * round fails for another reason, the client is read through Windows accessibility instead,
 * provided a matching client was found. The stored notification time is what links one round to
 * the next.
 */
#include "jd_client/jd_watch.h"

#include <chrono>
#include <optional>

#include "common/clock.h"
#include "common/json/value.h"
#include "common/signed_number.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/meta_values.h"
#include "db/row_readers.h"
#include "db/row_list.h"
#include "domain/jd_platform_names.h"
#include "jd_client/jd_client_discovery.h"
#include "jd_client/jd_page_reads.h"
#include "jd_client/jd_reception_round_choice.h"
#include "stores/account_liveness.h"
#include "stores/account_lookups.h"
#include "stores/desktop_client_login.h"
#include "stores/jd_identity.h"
#include "stores/store_start_check.h"

namespace lumora::jd_client {
namespace {

constexpr std::string_view kEntityType = "platform_account";
constexpr std::string_view kNotificationTitle = "新消息提醒";

// account_of reads these columns by position, 0 to 10, so a column added or moved here must be
// changed there as well. The manual login mark is selected as a yes/no value, not as its time.
constexpr std::string_view kSelectAccountsSql =
    "SELECT pa.id, pa.store_id, pa.platform, pa.account_label, s.name, pa.enabled, pa.verification_state, "
    "pa.adapter_state, pa.manual_login_marked_at IS NOT NULL, s.running, pa.auto_reconnect "
    "FROM platform_accounts pa JOIN stores s ON s.id = pa.store_id "
    "WHERE pa.enabled = 1 AND pa.platform IN ('京东', '京东咚咚', 'JD', 'JINGDONG')";
// ?3 fills both time columns, so the two always agree. With running at 0, jd_account_watched turns
// the store's accounts away once they are selected again.
constexpr std::string_view kBlockStoreSql =
    "UPDATE stores SET running = 0, runtime_state = 'BLOCKED', health_message = ?2, runtime_updated_at = ?3, "
    "updated_at = ?3 WHERE id = ?1";
// Gives a row only while the account is in one of the two ready states and its store is running;
// the caller asks only whether a row came back.
constexpr std::string_view kChannelServedSql =
    "SELECT 1 FROM platform_accounts a JOIN stores s ON s.id = a.store_id "
    "WHERE a.id = ?1 AND a.adapter_state IN ('DRAFT_READY', 'SEND_READY') AND s.running = 1";

// Builds an account from one row of kSelectAccountsSql. A column that cannot be read fails the
// whole row instead of leaving a default in the account.
db::DbResult<JdWatchAccount> account_of(const db::Row& row) {
  JdWatchAccount account;
  auto text = [&](int index, std::string& into) -> db::DbResult<void> {
    auto value = row.column_text(index);
    if (!value) return std::unexpected(value.error());
    into = std::move(*value);
    return {};
  };
  auto flag = [&](int index, bool& into) -> db::DbResult<void> {
    auto value = row.column_int(index);
    if (!value) return std::unexpected(value.error());
    into = *value != 0;
    return {};
  };
  // The braced list runs all eleven reads, left to right, before the loop looks at the first
  // result; the error returned is that of the lowest failing step in the list.
  for (auto step : {text(0, account.account_id), text(1, account.store_id), text(2, account.platform),
                    text(3, account.account_label), text(4, account.store_name), flag(5, account.enabled),
                    text(6, account.verification_state), text(7, account.adapter_state),
                    flag(8, account.manual_login_marked), flag(9, account.store_running),
                    flag(10, account.auto_reconnect)}) {
    if (!step) return std::unexpected(step.error());
  }
  return account;
}

// A client without a process id gets 0 here.
JdDesktopClient desktop_client_of(const desktop::JdClientInfo& info) {
  return JdDesktopClient{.is_jingmai = info.kind == desktop::JdClientKind::kJingmai,
                         .window_titles = info.window_titles,
                         .executable_path = info.executable_path,
                         .running = info.running(),
                         .process_id = static_cast<std::uint32_t>(info.process_id.value_or(0))};
}

// The first running 商家咚咚 client whose windows show the account.
std::optional<desktop::JdClientInfo> matching_client(desktop::DesktopClients& clients, const JdWatchAccount& account) {
  for (const desktop::JdClientInfo& info : clients.discover_jd_clients()) {
    // Jingmai clients and clients that are not running are passed over before their titles are
    // compared, so neither can stand for the account.
    if (info.kind != desktop::JdClientKind::kDongdong || !info.running()) continue;
    if (client_matches_account(desktop_client_of(info), account.account_label, account.store_name)) return info;
  }
  return std::nullopt;
}

// Without a matching client there is no notification. The title only has to begin with the
// notification text after leading white space, so anything may follow it.
bool shows_notification(const std::optional<desktop::JdClientInfo>& client) {
  if (!client) return false;
  for (const std::string& title : client->window_titles) {
    if (trim_start(title).starts_with(kNotificationTitle)) return true;
  }
  return false;
}

// Stores the sighting, or tells whether the stored one is recent (deleting
// one outside the window).
bool recent_notification(db::DbConnection& connection, std::string_view account_id, bool notification_now,
                         std::int64_t now_millis) {
  const std::string key = jd_pending_notification_key(account_id);
  // Each new sighting overwrites the stored time, so the memory window runs from the latest
  // sighting, not from the first.
  if (notification_now) {
    (void)db::write_meta_text(connection, key, std::to_string(now_millis));
    return true;
  }
  auto stored = db::read_meta_text(connection, key);
  // A failed read and a missing key both count as no sighting; a stored value that is not a number
  // does too, and stays in place.
  if (!stored || !*stored) return false;
  const auto seen = parse_signed(**stored);
  if (!seen) return false;
  // The limit itself still counts as recent. A stored time later than now, as after the clock was
  // set back, fails the first test and is deleted: seen at 5000 with now at 4000 is not recent.
  if (now_millis >= *seen && now_millis - *seen <= kJdNotificationMemoryMillis) return true;
  (void)db::delete_meta_key(connection, key);
  return false;
}

// Stops the store and records why. The audit event says only whether each fingerprint was present,
// never its value, which tells "nothing bound" apart from "another seller".
void block_store(db::DbConnection& connection, const JdWatchAccount& account, std::string_view bound,
                 bool observed_present) {
  (void)db::execute_sql(connection, kBlockStoreSql,
                        {db::SqlValue(account.store_id), db::SqlValue(kJdIdentityBlockedHealth),
                         db::SqlValue(now_text())});
  (void)db::write_audit_event(connection, "platform.jd_identity_blocked", kEntityType, account.account_id,
                              json::Value::object({{"reason", "MERCHANT_FINGERPRINT_MISMATCH"},
                                                   {"boundFingerprintPresent", !is_blank(bound)},
                                                   {"observedFingerprintPresent", observed_present},
                                                   {"sendBlocked", true}}));
}

// What the client shows of the login of an account the account pass leaves
// alone, stored as that pass stores it.
void observe_unattended_login(db::DbConnection& connection, const JdWatchAccount& account,
                              desktop::DesktopClients& clients) {
  // Accounts with auto_reconnect set are left to the account pass, so their login is not observed
  // twice.
  if (account.auto_reconnect) return;
  const stores::LoginObservation observation = stores::check_jd_login(
      clients, connection, account.account_id, account.account_label, account.store_id, account.store_name);
  (void)stores::apply_account_liveness(connection, account.account_id, now_text(), observation,
                                       jd_channel_marks_stand(connection, account.platform, account.account_id,
                                                              observation));
}

}  // namespace

// True only when a verified observation came through the local page channel and the database still
// shows the account ready in a running store. The cheap tests come first, so the query runs only
// for observations that passed them.
bool jd_channel_marks_stand(db::DbConnection& connection, std::string_view platform, std::string_view account_id,
                            const stores::LoginObservation& observation) {
  if (!domain::is_jd_platform(platform) || !observation.identity_verified) return false;
  // A detail without "mode", or with one that is not this string, does not count as the page
  // channel.
  const auto mode = observation.detail.find("mode");
  if (mode == observation.detail.end() || mode->second.string_if() != "JD_CDP_LOCAL") return false;
  const auto served =
      db::query_optional_row(connection, kChannelServedSql, {db::SqlValue(account_id)}, db::flag_column0);
  // A failed query counts as not served.
  return served && served->has_value();
}

Result<std::vector<JdWatchAccount>> select_jd_watch_accounts(db::DbConnection& connection) {
  return db::query_rows(connection, kSelectAccountsSql, account_of);
}

// A manual login mark is enough by itself, whatever the verification and adapter states say.
// Without it both must hold: "VERIFIED" passes in any letter case, but only together with a ready
// adapter state.
bool jd_account_watched(const JdWatchAccount& account) {
  if (!account.enabled || !account.store_running || !domain::is_jd_platform(account.platform)) return false;
  return account.manual_login_marked ||
         (ascii_lower(account.verification_state) == "verified" && stores::adapter_state_ready(account.adapter_state));
}

// The steps depend on their order: the notification is stored before anything can end the round,
// and the seller is compared before the reception round may read or send.
void run_jd_watch_round(db::DbConnection& connection, command::AppState& state, const JdWatchAccount& account,
                        JdWatchServices& services) {
  const auto client = matching_client(services.clients, account);
  const bool notification_now = shows_notification(client);
  const auto now_millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
  const bool recent = recent_notification(connection, account.account_id, notification_now, now_millis);
  // Read once and used for both the check below and the reception round, so the two compare
  // against the same binding.
  const std::string bound = stores::find_verified_account_fingerprint(connection, account.account_id);

  // Only a ready probe can block the store here. A failed or unready one proves nothing about the
  // seller, so the round goes on and makes its own check.
  if (auto probe = probe_jd_sessions(services.channel.endpoint); probe && probe->ready) {
    const auto observed = stores::jd_client_identity_fingerprint(*probe);
    if (!observed || *observed != bound) {
      block_store(connection, account, bound, observed.has_value());
      return;
    }
  }

  const JdReceptionAccount reception{
      .account_id = account.account_id, .store_id = account.store_id, .bound_fingerprint = bound};
  auto round = run_jd_reception_round(connection, state, reception, notification_now, recent, services.channel);
  // A probe that failed above never lets a later one with another seller
  // read or send: the round refused it, and the store stops here.
  if (round && round->identity_mismatch) {
    block_store(connection, account, bound, round->observed_fingerprint_present);
    return;
  }
  // Reached after a failed reception round as well as a good one, but not after a mismatch, which
  // has already returned.
  observe_unattended_login(connection, account, services.clients);
  // From here on the page channel has failed, and its error is recorded before the fallback is
  // tried.
  if (round) return;
  (void)db::write_audit_event(connection, "platform.jd_cdp_fallback", kEntityType, account.account_id,
                              json::Value::object({{"error", round.error()}, {"fallback", "WINDOWS_UI_AUTOMATION"}}));
  // The accessibility read needs a process to look at, so without a matching client the round ends
  // with an audit event.
  if (!client) {
    (void)db::write_audit_event(connection, "platform.desktop_adapter_blocked", kEntityType, account.account_id,
                                json::Value::object({{"reason", "CLIENT_IDENTITY_NOT_FOUND"},
                                                     {"accountLabel", account.account_label},
                                                     {"storeName", account.store_name}}));
    return;
  }
  // Uses the process found at the start of the round; the client is not looked up again.
  read_jd_client_by_accessibility(connection, state,
                                  JdAccessibilityTarget{.account_id = account.account_id,
                                                        .store_id = account.store_id,
                                                        .account_label = account.account_label,
                                                        .store_name = account.store_name,
                                                        .process_id = static_cast<std::uint32_t>(*client->process_id)},
                                  services.reader);
}

void watch_jd_accounts(db::DbConnection& connection, command::AppState& state, JdWatchServices& services) {
  auto accounts = select_jd_watch_accounts(connection);
  // When the accounts cannot be read the pass does nothing, and the caller is not told.
  if (!accounts) return;
  for (const JdWatchAccount& account : *accounts) {
    if (jd_account_watched(account)) run_jd_watch_round(connection, state, account, services);
  }
}

// Builds the services for one pass and hands over to the overload above. `reader` is kept in a
// local because the services use the object it points to until that call returns.
void watch_jd_accounts(db::DbConnection& connection, command::AppState& state, desktop::DesktopClients& clients,
                       const Pause& pause) {
  const auto reader = system_accessibility_reader();
  // The lock folder is the one holding the database file: for /data/app.db it is /data.
  JdWatchServices services{.clients = clients,
                           .reader = *reader,
                           .channel = JdReceptionChannel::through(
                               JdDevToolsEndpoint::from_config().with_lock_folder(state.db_path().parent_path()), pause)};
  watch_jd_accounts(connection, state, services);
}

}  // namespace lumora::jd_client
