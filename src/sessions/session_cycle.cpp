#include "sessions/session_cycle.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <set>
#include <string>

#include "approvals/approval_attempt.h"
#include "common/json/member.h"
#include "common/time_text.h"
#include "conversations/message_baseline.h"
#include "conversations/page_message_intake.h"
#include "conversations/reply_attempt.h"
#include "conversations/session_cycle_rows.h"
#include "db/audit_writer.h"
#include "domain/jd_platform_names.h"
#include "jd_client/jd_watch.h"
#include "sessions/dom_message_reader.h"
#include "sessions/dom_message_reader_answer.h"
#include "sessions/reply_dispatch_probe.h"
#include "sessions/session_cycle_confirmation.h"
#include "sessions/session_window_restore.h"
#include "sessions/workbench_route.h"
#include "sessions/workbench_route_check.h"
#include "stores/account_liveness.h"
#include "stores/account_windows.h"
#include "stores/login_strategy.h"
#include "stores/login_verification.h"
#include "stores/session_window_label.h"

namespace lumora::sessions {
namespace {

void write_pass_failure(db::DbConnection& connection, bool restoring, std::string_view error) {
  (void)db::write_audit_event(connection, restoring ? kSessionsRestoreFailedAction : kSessionsSyncFailedAction,
                              "operations", "kestrelon", json::Value::object({{"error", json::Value(error)}}));
}

// Restores (when restoring) and verifies each candidate; the failures'
// texts, or none when every account was served. An account whose session
// cannot be restored (its profile folder unusable, its browser not
// starting) is written as unconfirmed with that failure, so its store no
// longer reads as serving what nobody reads (a restore that works at the
// next cycle brings it back), and the accounts after it are still served:
// one broken store would otherwise keep every store added after it
// unrestored, and unread, cycle after cycle. `written` holds the accounts
// whose store the last work pass wrote (their workbench confirmed, or their
// window found held away from it): what it wrote stands.
bool closing(const SessionCycleSurfaces& surfaces) { return surfaces.stop != nullptr && surfaces.stop->requested(); }

std::optional<std::string> account_pass_failure(db::DbConnection& connection, const SessionCycleSurfaces& surfaces,
                                                bool restoring, const std::set<std::string>& written) {
  auto candidates = conversations::list_reconnect_candidates(connection);
  if (!candidates) return candidates.error();
  const std::string now = now_text();
  std::optional<std::string> restore_failures;
  for (const conversations::ReconnectCandidate& account : *candidates) {
    if (closing(surfaces)) break;
    stores::LoginObservation observation;
    bool restored_now = true;
    {
      const auto guard = surfaces.locks.lock(stores::login_window_label(account.account_id));
      // The list was read before the passes of the accounts ahead of this
      // one, which may take many seconds: an account removed (or disabled)
      // meanwhile gets no window and no profile folder back. A removal holds
      // this lock until its commit, so what is read here stands.
      if (auto still = conversations::read_enabled_account_platform(connection, account.account_id); still && !*still) {
        continue;
      }
      if (restoring) {
        if (auto restored = restore_session_window(surfaces.shell, connection, account, surfaces.local_data_dir,
                                                   surfaces.login.window_gate, surfaces.pause);
            !restored) {
          const auto failure_text = [&](std::string_view detail) {
            return fmt::format("{} 账号 {} 后台会话恢复失败：{}", account.platform, account.account_label, detail);
          };
          const std::string text = failure_text(restored.error());
          restore_failures = restore_failures ? *restore_failures + "；" + text : text;
          restored_now = false;
          // The store shows what the seller can act on; the browser's or the
          // file system's words and the folder stay in the pass failure record.
          observation = stores::LoginObservation{
              .message = failure_text(restore_failure_for_seller(restored.error())),
              .account_fingerprint = std::nullopt,
              .store_fingerprint = std::nullopt,
              .detail = json::Object{{"mode", json::Value("LOCAL_OBSERVER")}, {"sessionRestored", json::Value(false)}},
          };
        }
      }
      if (restored_now) {
        observation = stores::verify_platform_login(surfaces.login, connection, account.account_id,
                                                    account.platform, account.account_label, account.store_id,
                                                    account.store_name);
      }
    }
    const bool marked_elsewhere =
        written.contains(account.account_id) ||
        jd_client::jd_channel_marks_stand(connection, account.platform, account.account_id, observation);
    if (auto applied =
            stores::apply_account_liveness(connection, account.account_id, now, observation, marked_elsewhere);
        !applied) {
      return restore_failures ? *restore_failures + "；" + applied.error() : applied.error();
    }
  }
  return restore_failures;
}

// An account the account pass leaves alone (automatic reconnection off)
// would still read as logged in, and its store as serving, with its window
// gone (closed, or its browser ended) or its page dead: when the work pass
// finds either, what the window shows is written as the account pass would
// write it, so neither claims a page nobody reads. Nothing is restored or
// reconnected. The caller holds the window's lock.
void observe_unattended_account(db::DbConnection& connection, const SessionCycleSurfaces& surfaces,
                                const conversations::ReadySessionAccount& account) {
  if (!account.unattended_login) return;
  if (stores::platform_login_strategy(account.platform).kind != stores::LoginStrategyKind::kInAppWebView) return;
  const stores::LoginObservation observation = stores::verify_platform_login(
      surfaces.login, connection, account.account_id, account.platform, account.account_label, account.store_id,
      account.store_name);
  (void)stores::apply_account_liveness(connection, account.account_id, now_text(), observation);
}

// One ready account's page work, under its window's lock. Returns whether
// it wrote the account's store: its workbench was confirmed, or the platform
// keeps the window away from the workbench (another shop's page, a page of
// its own) and the route check has stopped steering it back, or the
// workbench's page shows no chat panel, its connection lost, or an open chat
// without a buyer's name of its own, so nothing of the account is read or
// answered.
bool serve_account(command::AppState& state, db::DbConnection& connection, const SessionCycleSurfaces& surfaces,
                   const conversations::ReadySessionAccount& account) {
  if (domain::is_jd_platform(account.platform)) return false;
  // An account whose label belongs to an account stored earlier never
  // touches that account's window.
  const auto label = stores::claim_session_window_label(connection, account.account_id);
  if (!label) return false;
  const auto guard = surfaces.locks.lock(*label);
  if (!surfaces.shell.contains(*label)) {
    observe_unattended_account(connection, surfaces, account);
    return false;
  }

  const auto stored_ref = conversations::read_account_ref(connection, account.account_id);
  const std::string account_ref = stored_ref && *stored_ref ? **stored_ref : std::string();
  const std::optional<std::string> workbench = workbench_page_url(account.platform, account_ref);
  if (workbench) {
    if (auto current = surfaces.shell.current_url(*label); current && !url_matches_workbench(*current, *workbench)) {
      const WorkbenchRouteOutcome outcome = check_workbench_route(
          surfaces.shell, *label, *current, *workbench, account.account_id, account.platform, connection);
      if (!route_held_off(outcome)) return false;
      // The store would otherwise go on reading as serving, its login
      // being fine, while nobody reads its page.
      (void)mark_page_unserved(connection, account.account_id, account.store_id, now_text(), kRouteHeldOff);
      return true;
    }
  }

  const ConversationActivation activation = activate_conversation(
      surfaces.shell, *label, account.platform, account.account_id, connection, surfaces.pause);
  auto read = read_page_messages(surfaces.shell, *label);
  if (!read) {
    (void)db::write_audit_event(connection, kWorkProbeFailedAction, "platform_account", account.account_id,
                                json::Value::object({{"error", json::Value(read.error())}}));
    observe_unattended_account(connection, surfaces, account);
    return false;
  }
  const conversations::PageReading& reading = read->reading;

  bool workbench_verified = false;
  // A page on the workbench's address that shows no chat panel (the
  // platform's maintenance or error notice) serves nobody: the store would
  // otherwise go on reading as sending replies, its login being fine.
  bool unserved = false;
  const WorkbenchReading on_workbench = workbench ? read_workbench(read->answer, *workbench) : WorkbenchReading::kElsewhere;
  if (on_workbench == WorkbenchReading::kConfirmed && chat_connection_lost(reading)) {
    // The page says its connection is lost: nothing reaches it or comes
    // from it, whatever its login proves.
    (void)mark_page_unserved(connection, account.account_id, account.store_id, now_text(), kChatConnectionLost);
    unserved = true;
  } else if (on_workbench == WorkbenchReading::kConfirmed && open_chat_without_customer_name(reading)) {
    // The open chat has no buyer's name to be read under: nothing of the
    // store is read while the page stays on it, whatever its login proves.
    (void)mark_page_unserved(connection, account.account_id, account.store_id, now_text(), kOpenChatWithoutName);
    unserved = true;
  } else if (on_workbench == WorkbenchReading::kConfirmed) {
    confirm_workbench(connection, account);
    workbench_verified = true;
  } else if (on_workbench == WorkbenchReading::kWithoutChat) {
    (void)mark_page_unserved(connection, account.account_id, account.store_id, now_text(), kWorkbenchWithoutChat);
    unserved = true;
  }

  const bool running = account.store_running != 0;
  const conversations::SequenceStage stage = conversations::run_message_sequence_stage(connection, account.account_id, account.store_id, running,
                                                         reading, activation.activation);
  (void)conversations::ingest_page_messages(state, connection, account, reading, stage);
  if (running && stage.reply_allowed) {
    dispatch_queued_reply(connection, surfaces.sender,
                          conversations::ReplyDispatchTarget{
                              .account_id = account.account_id,
                              .platform = account.platform,
                              .conversation_id = conversations::platform_conversation_key(account.account_id, reading.conversation_id),
                              .external_conversation_id = reading.conversation_id,
                              .customer_ref = reading.customer_ref,
                          },
                          surfaces.pause);
  }
  write_work_probe_event(connection, account.account_id,
                         WorkProbe{.store_running = running,
                                   .workbench_verified = workbench_verified,
                                   .href = json::string_member(read->answer, "href").value_or(""),
                                   .title = json::string_member(read->answer, "title").value_or(""),
                                   .reading = &reading,
                                   .activation = activation.activation,
                                   .reconnect = activation.reconnect,
                                   .sequence = stage.outcome});
  return workbench_verified || unserved;
}

}  // namespace

void BackgroundSessionCycle::hand_over_last_run(db::DbConnection& connection) {
  if (interrupted_sends_handed_over_) return;
  // No channel approval of this run has begun yet (they run in run(), on
  // this thread); a seller's review on a command thread may be mid-click,
  // and is spared because its attempt carries this run's id. The watch hands
  // over again at each pass of a run that serves.
  approvals::hand_over_interrupted_approvals(connection);
  // A read that failed is tried again at the next pass.
  interrupted_sends_handed_over_ = conversations::hand_over_sends_interrupted_before(connection, created_at_);
}

void BackgroundSessionCycle::run(command::AppState& state, db::DbConnection& connection,
                                 const SessionCycleSurfaces& surfaces) {
  bool expected = false;
  const bool restoring = sessions_restored_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  hand_over_last_run(connection);

  // A reply queued for a conversation no page shows now would otherwise
  // read as being sent until that conversation comes back.
  conversations::cancel_stale_replies_of_running_stores(connection, now_text());

  if (auto failure = account_pass_failure(connection, surfaces, restoring, workbench_pass_wrote_)) {
    if (restoring) sessions_restored_.store(false, std::memory_order_release);
    write_pass_failure(connection, restoring, *failure);
  }

  workbench_pass_wrote_.clear();
  auto ready = conversations::list_ready_session_accounts(connection);
  if (!ready) return;
  for (const conversations::ReadySessionAccount& account : *ready) {
    if (closing(surfaces)) return;
    // One account's trouble never keeps the others from being served.
    try {
      if (serve_account(state, connection, surfaces, account)) workbench_pass_wrote_.insert(account.account_id);
    } catch (const std::exception&) {
    }
  }

  watch_approval_channels(ApprovalWatchSurfaces{.shell = surfaces.shell,
                                                .locks = surfaces.locks,
                                                .stamps = approval_stamps_,
                                                .local_data_dir = surfaces.local_data_dir,
                                                .route_pause = surfaces.pause,
                                                .page_work = surfaces.approval_page_work,
                                                .stop = surfaces.stop},
                          connection);
}

}  // namespace lumora::sessions
