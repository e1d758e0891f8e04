/*
 * Turns a client error into a masked JSON payload and sees it through to one of three ends:
 * delivered, queued, or returned as a failure. The identity check comes first, then the held keys
 * are gathered, because the payload needs both before anything is sent. Delivery takes its path,
 * queue kind and texts from a route, so it knows nothing of errors as such. Each exchange goes
 * into a contact log the caller owns, and the caller writes that to the identity once delivery has
 * returned, whatever the outcome.
 */
#include "cloud_client/error_reports.h"

#include <utility>
#include <vector>

#include "ai_model_center/model_keys.h"
#include "cloud_client/report_queue.h"
#include "cloud_client/secret_masking.h"
#include "cloud_client/shared_image_service.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/clock.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "platform/paths.h"

namespace lumora::cloud_client {
namespace {

// Replaces the first "{count}" only; a text without the slot comes back unchanged. With 3,
// "（{count} 条）" reads "（3 条）".
std::string with_count(std::string_view text, std::size_t count) {
  std::string out(text);
  static constexpr std::string_view kSlot = "{count}";
  if (auto at = out.find(kSlot); at != std::string::npos) out.replace(at, kSlot.size(), std::to_string(count));
  return out;
}

// An absent text becomes JSON null, so the member stays in the payload instead of vanishing from
// it.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

Result<CloudReportResult> deliver_cloud_report(const command::AppState& state, const CloudIdentity& identity,
                                               const CloudReportRoute& route, std::string idempotency_key,
                                               json::Value payload, const CloudCallOptions& options,
                                               CloudContactLog& contacts) {
  // A client that cannot be built ends the call here: nothing is queued and no contact is noted.
  auto client = LUMORA_TRY(build_cloud_http_client());
  const std::string address = identity.backend_url + std::string(route.path);
  CloudAnswer answer = post_cloud_json(client, address, payload, options);
  // Noted before the outcome is looked at, so the caller's log holds the exchange even when
  // queueing fails further down.
  contacts.note(answer);
  if (answer) {
    return CloudReportResult{.accepted = true,
                             .queued = false,
                             .idempotency_key = std::move(idempotency_key),
                             .message = std::string(route.accepted_text)};
  }
  // For example, a 503 that outlasts all four attempts goes on to the queue, while a 400 or 429
  // returns here as a failure.
  if (!answer.error().retryable) return fail(cloud_error_text(answer.error()));
  // The key is copied because the result below still needs it; the payload has no later use and is
  // moved.
  const CloudEnqueueOutcome queued = LUMORA_TRY(enqueue_cloud_report(
      state, new_cloud_queue_entry(std::string(route.queue_kind), idempotency_key, std::move(payload))));
  // A full queue keeps nothing of it: the report is neither delivered nor
  // waiting, and the caller must not be told it waits.
  if (queued.held == 0) return fail(with_count(kCloudQueueFull, queued.queue_length));
  const std::size_t count = queued.queue_length;
  return CloudReportResult{.accepted = false,
                           .queued = true,
                           .idempotency_key = std::move(idempotency_key),
                           .message = with_count(route.queued_text, count)};
}

// Best effort: a key that is unset or cannot be read is left out, and the report still goes out
// with the others masked.
std::vector<std::string> held_secret_values(const command::AppState& state) {
  std::vector<std::string> secrets;
  if (auto key = command::model_api_key(state); key && *key) secrets.push_back(**key);
  if (auto key = command::media_api_key(state); key && *key) secrets.push_back(**key);
  if (auto key = load_shared_media_api_key(state)) secrets.push_back(std::move(*key));
  if (auto token = load_cloud_access_token(state); token && *token) secrets.push_back(std::move(**token));
  // The model centre's keys, of each provider and each model: the keys a
  // failed model call's text is most likely to quote.
  if (auto reading = ai_model_center::read_model_keys(state)) {
    // Trimmed so that a key stored with stray spaces still matches its bare form in a message; a
    // blank one would leave an empty text to search for.
    for (const auto& [entry, key] : reading->keys) {
      if (!is_blank(key)) secrets.emplace_back(trim(key));
    }
  }
  return secrets;
}

// With a 40-character key starting after 1990 characters, cutting first would keep 10 of its
// letters, which no longer match the whole key. A timestamp or version the caller gives is sent as
// it is, even when empty; the defaults stand in only for absent ones.
json::Value error_report_payload(const CloudIdentity& identity, const CloudClientErrorInput& input,
                                 std::span<const std::string> known_secrets) {
  // A held key the cut would split is hidden first: cut, its letters up to
  // the cut would no longer be its exact value.
  const std::string cut = truncate_chars(mask_known_secrets(input.message, known_secrets), kErrorMessageMaxChars);
  return json::Value::object({
      {"clientId", identity.client_id},
      {"clientVersion", input.client_version ? *input.client_version : std::string(platform::kAppVersion)},
      {"customerCode", identity.customer_code},
      {"customerId", optional_text(identity.customer_id)},
      {"errorCode", std::string(trim(input.error_code))},
      {"message", mask_secrets_in_text(cut, known_secrets)},
      {"module", std::string(trim(input.module))},
      {"timestamp", input.timestamp ? *input.timestamp : format_offset_text(clock().now())},
  });
}

Result<CloudReportResult> cloud_client_report_error(const command::AppState& state,
                                                    const CloudClientErrorInput& input, const Pause& pause) {
  auto identity = LUMORA_TRY(check_cloud_ready(state));
  // The random part makes each call a report of its own: the same error reported twice gets two
  // keys.
  std::string key = "error:" + identity.client_id + ":" + uuid_hyphenated(random_uuid_v4());
  const std::vector<std::string> secrets = held_secret_values(state);
  json::Value payload = error_report_payload(identity, input, secrets);
  static constexpr CloudReportRoute kRoute{.path = kErrorReportPath,
                                           .queue_kind = kErrorQueueKind,
                                           .accepted_text = kErrorReportAccepted,
                                           .queued_text = kErrorReportQueued};
  CloudContactLog contacts;
  // The result is held rather than unwrapped, since an early return on failure would skip
  // recording the failed contact.
  auto result =
      deliver_cloud_report(state, identity, kRoute, std::move(key), std::move(payload),
                           cloud_call_options(state, pause), contacts);
  // The contact is bookkeeping: a report delivered or queued stays so when
  // it cannot be written.
  (void)record_cloud_contact(state, identity, contacts);
  return result;
}

// Gives no pause, so the empty default applies.
Result<CloudReportResult> cloud_client_report_error_command(command::CommandContext& context,
                                                            CloudClientErrorInput input) {
  return cloud_client_report_error(context.state(), input);
}

}  // namespace lumora::cloud_client

namespace lumora {
// These definitions answer the header's extern template declarations; without them, users of the
// codecs could fail to link.
template struct json::Codec<cloud_client::CloudReportResult>;
template struct json::Codec<cloud_client::CloudClientErrorInput>;
}  // namespace lumora
