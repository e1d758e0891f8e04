// The JD watch pass: keeps the JD stores served in the background. The poll
// loop's JD job runs one pass every 4 s over the enabled JD accounts of the
// running stores that are ready to be served (login marked by the operator,
// or verified with a ready adapter). For each it finds the 商家咚咚 client
// that shows the account, remembers a new-message reminder for 90 s, checks
// that the seller signed in to the client is the one bound to the account
// (and blocks the store when not), runs the DevTools reception round and,
// when that fails, reads the client's window through accessibility, which
// never sends.
//
// The pass keeps nothing in memory; the reminder time, the bound
// fingerprint and the store's running flag are in the database. Times come
// from lumora::clock(). Runs on the JD job's thread with its own connection.
#pragma once

#include <string>
#include <vector>

#include "command/app_state.h"
#include "common/pause.h"
#include "common/result.h"
#include "db/connection.h"
#include "desktop/desktop_clients.h"
#include "jd_client/jd_accessibility_reader.h"
#include "jd_client/jd_reception_round.h"
#include "stores/login_observation.h"

namespace lumora::jd_client {

// A reminder seen this long ago (inclusive) still counts as recent.
inline constexpr std::int64_t kJdNotificationMemoryMillis = 90'000;

inline constexpr std::string_view kJdIdentityBlockedHealth =
    "当前京东叮咚身份与绑定店铺不一致，已停止读取和自动回复";

// What the pass works through: the desktop's clients, the accessibility
// reader of the fallback and the reception round's channel.
struct JdWatchServices {
  desktop::DesktopClients& clients;
  AccessibilityReader& reader;
  JdReceptionChannel channel;
};

// One selected account row.
struct JdWatchAccount {
  std::string account_id;
  std::string store_id;
  std::string platform;
  std::string account_label;
  std::string store_name;
  bool enabled = false;
  std::string verification_state;
  std::string adapter_state;
  bool manual_login_marked = false;
  bool store_running = false;
  // Automatic reconnection on: the session cycle's account pass verifies
  // the login and stores what it finds. Off, this pass does it.
  bool auto_reconnect = true;
};

// The enabled accounts stored under one of the JD platform names ("京东",
// "京东咚咚", "JD", "JINGDONG", exactly) with their stores.
Result<std::vector<JdWatchAccount>> select_jd_watch_accounts(db::DbConnection& connection);

// Enabled, its store running, a JD platform, and the login marked or
// verified with a ready adapter.
bool jd_account_watched(const JdWatchAccount& account);

// One pass over the selected accounts; every failure ends quietly.
void watch_jd_accounts(db::DbConnection& connection, command::AppState& state, JdWatchServices& services);

// The same with the given desktop clients (this computer's in the program),
// this computer's accessibility reader and the configured endpoint.
void watch_jd_accounts(db::DbConnection& connection, command::AppState& state, desktop::DesktopClients& clients,
                       const Pause& pause = sleep_pause);

// Whether a JD login observation confirmed through the client's DevTools
// channel belongs to an account whose store this pass serves (running, the
// rounds' channel marks standing on the account): its rounds write the
// account's adapter columns and status text and the store's state and
// health, and whoever stores the observation leaves those to them.
bool jd_channel_marks_stand(db::DbConnection& connection, std::string_view platform, std::string_view account_id,
                            const stores::LoginObservation& observation);

// The pass for one account. An account that does not reconnect by itself
// has what the client shows of its login stored after the round, as the
// account pass stores it for the others, so its store never claims a
// channel that went away.
void run_jd_watch_round(db::DbConnection& connection, command::AppState& state, const JdWatchAccount& account,
                        JdWatchServices& services);

}  // namespace lumora::jd_client
