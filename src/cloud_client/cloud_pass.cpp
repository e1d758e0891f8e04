#include "cloud_client/cloud_pass.h"

#include "cloud_client/report_queue.h"
#include "cloud_client/shared_service_refresh.h"
#include "cloud_client/usage_sync.h"
#include "common/service_config.h"

namespace lumora::cloud_client {

std::chrono::milliseconds cloud_pass_period() {
  return service_config().millis("cloud.pass_period_ms", kCloudPassPeriod);
}

Status run_cloud_pass_steps(const command::AppState& state, CloudIdentity& identity,
                            const CloudCallOptions& options, CloudContactLog& contacts, const StopSignal* stop) {
  auto stopping = [stop] { return stop != nullptr && stop->requested(); };
  LUMORA_TRY(sync_usage_records(state, identity));
  // A queue or a service that fails here is the next pass's to try again;
  // the contact and the status tell the seller.
  if (!stopping()) (void)flush_cloud_queue(state, identity, options, contacts);
  if (!stopping()) (void)refresh_shared_image_service(state, identity, options, contacts);
  return {};
}

Result<CloudClientStatus> run_cloud_pass(const command::AppState& state, const Pause& pause, const StopSignal* stop) {
  CloudIdentity identity = LUMORA_TRY(check_cloud_ready(state));
  CloudCallOptions options = cloud_call_options(state, pause);
  options.stop = stop;
  CloudContactLog contacts;
  LUMORA_TRY(run_cloud_pass_steps(state, identity, options, contacts, stop));
  // A contact that cannot be recorded costs only the status's freshness.
  (void)record_cloud_contact(state, identity, contacts);
  return cloud_client_status(state);
}

void run_cloud_pass_loop(const command::AppState& state, const StopSignal& stop) {
  const Pause pause = stoppable_pause(stop);
  const std::chrono::milliseconds period = cloud_pass_period();
  while (!stop.requested()) {
    (void)run_cloud_pass(state, pause, &stop);
    if (stop.wait_for(period)) return;
  }
}

}  // namespace lumora::cloud_client
