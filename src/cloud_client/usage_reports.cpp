/*
 * Turns one AI model call into a usage report and delivers it to the cloud service, or leaves it
 * to the offline queue. The command entry passes its input to cloud_client_report_usage, which
 * checks that the cloud identity is ready, normalises the input into a UsageReport, builds the
 * JSON payload and hands it to deliver_cloud_report. The key, total and payload helpers are
 * separate functions because the usage sync shares the payload builder.
 */
#include "cloud_client/usage_reports.h"

#include <limits>
#include <utility>

#include "cloud_client/error_reports.h"
#include "cloud_client/report_queue.h"
#include "cloud_client/secret_masking.h"
#include "command/command_context.h"
#include "common/clock.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"

namespace lumora::cloud_client {

std::uint64_t usage_total_tokens(std::uint64_t prompt, std::uint64_t completion, std::uint64_t total) {
  if (total != 0) return total;
  // Subtracting from the maximum can't wrap, whereas prompt + completion could. With prompt at the
  // maximum and completion at 1, the limit is one below prompt, so the result is held at the
  // maximum.
  if (prompt > std::numeric_limits<std::uint64_t>::max() - completion) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return prompt + completion;
}

std::string usage_idempotency_key(const std::optional<std::string>& usage_record_id) {
  if (usage_record_id && !is_blank(*usage_record_id)) return *usage_record_id;
  // The key is new on each call, so repeating a report without a record id can't be recognised as
  // the same one.
  return "usage:" + uuid_hyphenated(random_uuid_v4());
}

json::Value usage_report_payload(const CloudIdentity& identity, const UsageReport& report) {
  // The comparison on cost sends NaN as 0.0 as well as negative values. Absent optionals are
  // written as null rather than left out; usage_sync_payload relies on this builder and then
  // overwrites cost and sets or erases errorReason.
  return json::Value::object({
      {"clientId", identity.client_id},
      {"completionTokens", report.completion_tokens},
      {"cost", report.cost > 0 ? report.cost : 0.0},
      {"customerCode", identity.customer_code},
      {"customerId", identity.customer_id ? json::Value(*identity.customer_id) : json::Value(nullptr)},
      {"errorReason", report.error_reason ? json::Value(*report.error_reason) : json::Value(nullptr)},
      {"feature", report.feature},
      {"idempotencyKey", report.idempotency_key},
      {"model", report.model},
      {"promptTokens", report.prompt_tokens},
      {"provider", report.provider},
      {"status", report.status},
      {"timestamp", report.timestamp},
      {"totalTokens", usage_total_tokens(report.prompt_tokens, report.completion_tokens, report.total_tokens)},
      {"usageRecordId", report.idempotency_key},
  });
}

Result<CloudReportResult> cloud_client_report_usage(const command::AppState& state,
                                                    const CloudClientUsageInput& input, const Pause& pause) {
  auto identity = LUMORA_TRY(check_cloud_ready(state));
  // The default status applies only when the member is absent; an empty string is kept as given.
  // The same holds for the timestamp, which otherwise takes the current time.
  UsageReport report{
      .provider = std::string(trim(input.provider)),
      .model = std::string(trim(input.model)),
      .feature = std::string(trim(input.feature)),
      .prompt_tokens = input.prompt_tokens,
      .completion_tokens = input.completion_tokens,
      .total_tokens = input.total_tokens,
      .cost = input.cost,
      .status = input.status.value_or("success"),
      // A failed call's reason often quotes the key the provider refused:
      // it is hidden as in an error report before the reason leaves.
      .error_reason = input.error_reason
                          ? std::optional<std::string>(mask_secrets_in_text(*input.error_reason,
                                                                            held_secret_values(state)))
                          : std::nullopt,
      .timestamp = input.timestamp ? *input.timestamp : format_offset_text(clock().now()),
      .idempotency_key = usage_idempotency_key(input.usage_record_id),
  };
  json::Value payload = usage_report_payload(identity, report);
  static constexpr CloudReportRoute kRoute{.path = kUsageReportPath,
                                           .queue_kind = kUsageQueueKind,
                                           .accepted_text = kUsageReportAccepted,
                                           .queued_text = kUsageReportQueued};
  CloudContactLog contacts;
  // The queue key and the payload's idempotencyKey come from the same field and must stay equal.
  // The result is held instead of returned at once, so contacts are recorded after a failed
  // delivery too, and a failure to record them doesn't change what the caller gets.
  auto result = deliver_cloud_report(state, identity, kRoute, report.idempotency_key, std::move(payload),
                                     cloud_call_options(state, pause), contacts);
  (void)record_cloud_contact(state, identity, contacts);
  return result;
}

Result<CloudReportResult> cloud_client_report_usage_command(command::CommandContext& context,
                                                            CloudClientUsageInput input) {
  // No pause is passed, so the default empty one applies.
  return cloud_client_report_usage(context.state(), input);
}

}  // namespace lumora::cloud_client

namespace lumora {
// The header declares this instantiation extern, so without this definition code using the codec
// would fail to link.
template struct json::Codec<cloud_client::CloudClientUsageInput>;
}  // namespace lumora
