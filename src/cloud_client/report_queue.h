// The offline queue of reports for the cloud service: "cloud-client/
// outbox.jsonl", one compact JSON object per line (kind, idempotency_key,
// payload, attempts, queued_at, in that order), oldest first, at most 2000
// entries, one per idempotency key (the first wins). An empty queue has no
// file. Reading skips every line that does not decode, duplicates and
// entries past the 2000th; they leave the file at the next rewrite.
//
// Every load-change-save holds the queue file's lock (across processes) and
// writes through a temporary file and a replacing rename. The flush posts
// without the lock, then under it rewrites the queue from the file as it is
// then, removing or counting only the entries it handled, so reports
// appended meanwhile stay. Each key it delivers is also appended, as it is
// delivered, to "cloud-client/outbox-delivered" (removed after the
// rewrite): a flush killed before its rewrite leaves that file, and the
// next flush drops those entries unsent, so only the post in flight at the
// kill can reach the service twice.
//
// The flush sends the entries in order: a delivered entry leaves the queue;
// a 5xx or a failure without an answer keeps the entry with one more
// attempt (dropped at the fourth) and ends the flush, keeping the rest
// untouched; a 429 keeps the entry as it is and ends the flush the same
// way (the service asked to slow down), and so does an answer that did not
// come from the service (a redirect, a 404 or 405 of an address that knows
// none of its paths, a web page): a mistyped address loses no report. Any
// other refusal drops the entry and the flush goes on.
//
// Thread-safety: every function may be called from any thread and from
// several processes on one home.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_client/cloud_identity.h"
#include "cloud_client/cloud_transport.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "common/pause.h"
#include "common/result.h"

namespace lumora::cloud_client {

inline constexpr std::string_view kReadCloudQueueFailedPrefix = "无法读取云端离线队列：";
inline constexpr std::string_view kSaveCloudQueueFailedPrefix = "无法保存云端离线队列：";
inline constexpr std::string_view kClearCloudQueueFailedPrefix = "无法清空云端离线队列：";

inline constexpr std::size_t kCloudQueueLimit = 2000;
// A report that could not be delivered and found the queue full; "{count}"
// is the queue's length.
inline constexpr std::string_view kCloudQueueFull = "云端暂不可用，离线队列已满（{count} 条），本次上报未保存";
// An entry whose post failed retryably at this many attempts is dropped.
inline constexpr std::uint32_t kCloudQueueMaxAttempts = 3;

inline constexpr std::string_view kUsageQueueKind = "usage";
inline constexpr std::string_view kErrorQueueKind = "error";
inline constexpr std::string_view kUsageReportPath = "/usage/report";
inline constexpr std::string_view kErrorReportPath = "/client/report-error";

struct CloudQueueEntry {
  std::string kind;
  std::string idempotency_key;
  json::Value payload;
  std::uint32_t attempts = 0;
  std::string queued_at;

  bool operator==(const CloudQueueEntry&) const = default;

  friend constexpr auto json_record(const CloudQueueEntry*) {
    return json::record<CloudQueueEntry>(
        "CloudQueueEntry", json::field("kind", &CloudQueueEntry::kind),
        json::identifier(json::field("idempotency_key", &CloudQueueEntry::idempotency_key)),
        json::field("payload", &CloudQueueEntry::payload), json::field("attempts", &CloudQueueEntry::attempts),
        json::field("queued_at", &CloudQueueEntry::queued_at));
  }
};

// <data folder>/cloud-client/outbox.jsonl.
std::filesystem::path cloud_queue_path(const platform::AppPaths& paths);

// The service path of an entry: kUsageReportPath for kind "usage" exactly,
// kErrorReportPath for any other kind.
std::string_view cloud_queue_entry_path(std::string_view kind);

// The queue in order (at most 2000, keys unique); kReadCloudQueueFailedPrefix
// + cause when the file cannot be read.
Result<std::vector<CloudQueueEntry>> read_cloud_queue(const command::AppState& state);

// Replaces the queue with the first 2000 of `entries` (no file when none).
Status write_cloud_queue(const command::AppState& state, const std::vector<CloudQueueEntry>& entries);

// Attempts 0, queued now (lumora::clock()); the rest copied unchanged.
CloudQueueEntry new_cloud_queue_entry(std::string kind, std::string idempotency_key, json::Value payload);

struct CloudEnqueueOutcome {
  std::size_t queue_length = 0;  // entries in the queue afterwards
  // How many of the given entries, counted from the first, are in the queue
  // now (stored, or queued before under their key); the ones after were
  // dropped because the queue was full.
  std::size_t held = 0;
};

// Appends one entry (none when its key is queued already or the queue is
// full): enqueue_cloud_reports of that one entry.
Result<CloudEnqueueOutcome> enqueue_cloud_report(const command::AppState& state, CloudQueueEntry entry);

// Appends several entries with one rewrite of the file.
Result<CloudEnqueueOutcome> enqueue_cloud_reports(const command::AppState& state,
                                                  std::vector<CloudQueueEntry> entries);

struct CloudFlushOutcome {
  std::size_t delivered = 0;  // answered 2xx; removed
  std::size_t refused = 0;    // refused for good (4xx other than 429, 3xx), or out of attempts; removed
  std::size_t kept = 0;       // handled and kept for a later flush (429, a retryable failure, a stop)
  bool stopped_early = false;  // unreachable, failing, rate limited or stopped: the rest not tried
  bool skipped = false;        // another flush was running
};

// Sends the queue (see above) for a ready identity. Notes every exchange in
// `contacts`. One flush runs at a time across threads and processes (the
// lock of "cloud-client/outbox-flush"): a flush that finds another running
// sends nothing and succeeds, so no entry is posted twice or counted twice.
// Errors: reading or rewriting the queue, building the client.
Result<CloudFlushOutcome> flush_cloud_queue(const command::AppState& state, const CloudIdentity& identity,
                                            const CloudCallOptions& options, CloudContactLog& contacts);

// The flush as the command runs it: nothing when the cloud is not ready
// (success), else flush_cloud_queue, then the contact recorded once.
Status cloud_client_flush_queue(const command::AppState& state, const Pause& pause = {});

// Command-table entry: the flush, then the status view.
Result<CloudClientStatus> cloud_client_flush_queue_command(command::CommandContext& context);

}  // namespace lumora::cloud_client

// The record's codec is compiled once, in report_queue.cpp.
namespace lumora {
extern template struct json::Codec<cloud_client::CloudQueueEntry>;
}  // namespace lumora
