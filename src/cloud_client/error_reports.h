// Error reports to the cloud service, and the delivery that usage reports
// share: post at once; when the service cannot be reached (no answer, or a
// 5xx after every attempt) keep the report in the offline queue under its
// idempotency key; any other refusal fails the call and queues nothing.
//
// The error report's message is cut to its first 2000 characters and then
// masked (secret_masking.h) with the keys this process holds: the text and
// media keys, the shared image service's key and the cloud access token.
// Those held keys are hidden once more before the cut, so that a key the
// cut would split leaves none of its letters in the report.
//
// Thread-safety: any thread; the queue file is guarded by its own lock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_client/cloud_identity.h"
#include "cloud_client/cloud_transport.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::command {
class AppState;
class CommandContext;
}  // namespace lumora::command

namespace lumora::cloud_client {

inline constexpr std::string_view kErrorReportAccepted = "异常已上报";
// "{count}" is replaced by the queue's length.
inline constexpr std::string_view kErrorReportQueued = "云端暂不可用，已进入离线队列（{count} 条）";
inline constexpr std::size_t kErrorMessageMaxChars = 2000;

struct CloudReportResult {
  bool accepted = false;
  bool queued = false;
  std::string idempotency_key;
  std::string message;

  friend constexpr auto json_record(const CloudReportResult*) {
    return json::record<CloudReportResult>(
        "CloudReportResult", json::field("accepted", &CloudReportResult::accepted),
        json::field("queued", &CloudReportResult::queued),
        json::identifier(json::field("idempotencyKey", &CloudReportResult::idempotency_key)),
        json::field("message", &CloudReportResult::message));
  }
};

struct CloudClientErrorInput {
  std::string module;
  std::string error_code;
  std::string message;
  std::optional<std::string> timestamp;
  std::optional<std::string> client_version;

  friend constexpr auto json_record(const CloudClientErrorInput*) {
    return json::record<CloudClientErrorInput>(
        "CloudClientErrorInput", json::field("module", &CloudClientErrorInput::module),
        json::field("errorCode", &CloudClientErrorInput::error_code),
        json::field("message", &CloudClientErrorInput::message),
        json::field("timestamp", &CloudClientErrorInput::timestamp),
        json::field("clientVersion", &CloudClientErrorInput::client_version));
  }
};

// How one kind of report is delivered.
struct CloudReportRoute {
  std::string_view path;         // e.g. "/client/report-error"
  std::string_view queue_kind;   // "error" or "usage"
  std::string_view accepted_text;
  std::string_view queued_text;  // with "{count}"
};

// Posts `payload` under `idempotency_key`, queues it when the service is
// unreachable; notes the exchange in `contacts`. A report the full queue
// cannot take fails with kCloudQueueFull (a report whose key is queued
// already counts as queued).
Result<CloudReportResult> deliver_cloud_report(const command::AppState& state, const CloudIdentity& identity,
                                               const CloudReportRoute& route, std::string idempotency_key,
                                               json::Value payload, const CloudCallOptions& options,
                                               CloudContactLog& contacts);

// The keys this home holds, for masking: the text and media keys, the
// shared image service's key, the cloud access token and every key of the
// model centre's container (each when set).
std::vector<std::string> held_secret_values(const command::AppState& state);

// The eight-member error payload (members in byte order of their names).
json::Value error_report_payload(const CloudIdentity& identity, const CloudClientErrorInput& input,
                                 std::span<const std::string> known_secrets);

// The report: check_cloud_ready, payload, delivery, the contact recorded.
Result<CloudReportResult> cloud_client_report_error(const command::AppState& state,
                                                    const CloudClientErrorInput& input, const Pause& pause = {});

Result<CloudReportResult> cloud_client_report_error_command(command::CommandContext& context,
                                                            CloudClientErrorInput input);

}  // namespace lumora::cloud_client

// The records' codecs are compiled once, in error_reports.cpp.
namespace lumora {
extern template struct json::Codec<cloud_client::CloudReportResult>;
extern template struct json::Codec<cloud_client::CloudClientErrorInput>;
}  // namespace lumora
