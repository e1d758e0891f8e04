// The two jobs of the platform poll loop as the program runs them: each
// opens its own connection, tests whether automatic reception may run, and
// then hands the connection to its pass (the background session cycle, or
// the JD watch pass).
//
// Automatic reception runs only on the user's own model service: the
// settings name DeepSeek or an OpenAI-compatible service and a text-model
// key is held in memory, or the model centre routes customer replies (a
// tested model through its own provider or through a tested relay: the
// route the message intake takes). Without either, the cycle job stops
// every running store that is not a demo store, with a message saying what
// to do, and the JD job does nothing at all.
//
// Every failure ends the job quietly: a database that cannot be opened or
// settings that cannot be read leave everything as it was, and the next tick
// tries again. The passes report their own outcomes in the rows they write.
//
// Thread-safety: each call uses its own connection; AppState is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "command/app_state.h"
#include "common/pause.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::sessions {

// Keys and connection tests live on the AI service page (the settings page has
// no key field), so the text names that page and what to do there.
inline constexpr std::string_view kModelKeyRequiredMessage =
    "请先在「AI 服务」页的文字模型中接入客户自己的 DeepSeek 或其他官方大模型 API Key 并通过真实连接测试，再启动 AI 自动接待";

// One pass of a job over its open connection.
using SessionPass = std::function<void(db::DbConnection&)>;

// Whether automatic reception may run with this provider and key state.
bool automatic_reception_ready(AiProvider provider, bool model_key_held);

// The test above on the stored settings and the key in memory, else
// whether the model centre has a customer reply route. A key lock that broke
// counts as no key held, a route that cannot be resolved as no route;
// settings that cannot be read give their error text.
Result<bool> automatic_reception_ready(db::DbConnection& connection, const command::AppState& state);

// Stops every running store whose integration kind is not "DEMO": not
// running, runtime state "BLOCKED", kModelKeyRequiredMessage, its times at
// `now`, and its queued automatic replies withdrawn (WithdrawalReason::
// kStoreStopped), in one transaction. Returns how many stores it stopped,
// or the database text (nothing changed then).
Result<std::int64_t> stop_stores_without_model_key(db::DbConnection& connection, std::string_view now);

// What a running store reads from a program's start until its account is
// read again.
inline constexpr std::string_view kRecheckingAfterStartHealth =
    "程序已重新启动，正在重新核对店铺登录和消息通道";

// At the program's start, before its first screen: a real store that the
// last run left reading, drafting or sending, whose primary account is a
// reconnect candidate (list_reconnect_candidates: the account pass or the
// JD watch reads it again), reads "STARTING" with kRecheckingAfterStartHealth
// (a store whose latest replies went unconfirmed keeps that text) until its
// account is read: what the last run saw is not shown as seen now. Demo
// stores and stores switched off or blocked are left as they are. Returns
// how many stores it marked, or the database text.
Result<std::int64_t> mark_stores_rechecking_after_start(db::DbConnection& connection, std::string_view now);

// The background job: on a fresh connection, first `every_pass` (when
// given), which needs no model key, then, with automatic reception ready,
// `cycle`; otherwise it stops the non-demo stores (a failure of that is
// ignored) and runs no cycle.
void run_background_cycle_task(const command::AppState& state, const SessionPass& cycle,
                               const SessionPass& every_pass = {});

// The JD job: runs `watch` on a fresh connection only when automatic
// reception is ready; otherwise it writes nothing.
void run_jd_watch_task(const command::AppState& state, const SessionPass& watch);

// The poll loop's JD job as the program runs it: run_jd_watch_task with the
// JD watch pass over this computer's clients, its page waits through `pause`.
void run_jd_watch_job(command::AppState& state, const Pause& pause = sleep_pause);

}  // namespace lumora::sessions
