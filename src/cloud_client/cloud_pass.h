// The cloud pass: the cloud client's background work, run by a service of
// the desktop program once at start and then one period (60 s, setting
// "cloud.pass_period_ms") after each pass ends, and first of all by the
// command cloud_client_sync.
//
// A pass takes the identity from check_cloud_ready (a refusal ends it with
// its text and nothing is sent), turns new call records into usage reports
// (its failure ends the pass), flushes the offline queue, refreshes the
// shared image service, records its contact with the cloud once, and
// answers the status view. The outcomes of the flush and the refresh are
// not the pass's: the contact and the status show them.
//
// Thread-safety: passes may overlap (the periodic one, the command, another
// process); each step changes its files under their locks.
#pragma once

#include <chrono>

#include "cloud_client/cloud_identity.h"
#include "cloud_client/cloud_transport.h"
#include "common/pause.h"
#include "common/result.h"

namespace lumora::cloud_client {

inline constexpr std::chrono::milliseconds kCloudPassPeriod{60'000};
// How long the periodic pass goes on once its stop was asked for, at most.
inline constexpr std::chrono::milliseconds kCloudPassStopBound = net::kStopBound;

// The wait after each pass: kCloudPassPeriod unless the service settings
// say otherwise ("cloud.pass_period_ms").
std::chrono::milliseconds cloud_pass_period();

// The steps of a pass after the readiness check: the usage sync (its error
// is returned and nothing else runs), the flush and the refresh (their
// outcomes disregarded). Every exchange is noted in `contacts`; nothing is
// recorded. Once `stop` (when given) is asked for, no further step starts
// (and, through `options.stop`, the call under way ends and no further
// attempt starts).
Status run_cloud_pass_steps(const command::AppState& state, CloudIdentity& identity,
                            const CloudCallOptions& options, CloudContactLog& contacts,
                            const StopSignal* stop = nullptr);

// One whole pass: readiness, the steps, the contact recorded once, the
// status. `pause` is the wait between a call's attempts.
Result<CloudClientStatus> run_cloud_pass(const command::AppState& state, const Pause& pause = {},
                                         const StopSignal* stop = nullptr);

// The periodic pass until `stop` is asked for: a pass at once, then one
// cloud_pass_period() after each pass ends. The stop also cuts short the
// waits between attempts, abandons the attempt under way and starts no
// further attempt nor step, so the loop ends within kCloudPassStopBound
// (2 s) of the stop; what the stopped call carried stays queued for a later pass.
void run_cloud_pass_loop(const command::AppState& state, const StopSignal& stop);

}  // namespace lumora::cloud_client
