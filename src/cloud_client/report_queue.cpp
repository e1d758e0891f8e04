#include "cloud_client/report_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "cloud_client/shared_image_service.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/clock.h"
#include "common/json/json.h"
#include "common/system_error.h"
#include "common/text.h"
#include "common/time_text.h"
#include "platform/durable_file.h"
#include "platform/file_lock.h"

namespace lumora::cloud_client {
namespace {

namespace fs = std::filesystem;

// Decodes one line; none when it is no entry.
std::optional<CloudQueueEntry> decode_line(std::string_view line) {
  if (is_blank(line) || !is_valid_utf8(line)) return std::nullopt;
  auto entry = json::from_text<CloudQueueEntry>(line);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

// The queue as the file holds it: lines that decode, first of each key, at
// most kCloudQueueLimit.
Result<std::vector<CloudQueueEntry>> read_queue_file(const fs::path& path) {
  std::vector<CloudQueueEntry> entries;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return entries;
    return fail(std::string(kReadCloudQueueFailedPrefix) + errno_text(errno));
  }
  std::set<std::string, std::less<>> seen;
  std::string pending;
  char buffer[8192];
  bool full = false;
  auto take_line = [&](std::string_view line) {
    if (full) return;
    auto entry = decode_line(line);
    if (!entry || !seen.insert(entry->idempotency_key).second) return;
    entries.push_back(std::move(*entry));
    full = entries.size() >= kCloudQueueLimit;
  };
  while (!full) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int cause = errno;
      ::close(fd);
      return fail(std::string(kReadCloudQueueFailedPrefix) + errno_text(cause));
    }
    if (got == 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      take_line(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
  }
  ::close(fd);
  take_line(pending);
  return entries;
}

Status write_queue_file(const fs::path& path, const std::vector<CloudQueueEntry>& entries) {
  if (entries.empty()) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return fail(std::string(kClearCloudQueueFailedPrefix) + error_code_text(error));
    return {};
  }
  std::string text;
  const std::size_t count = std::min(entries.size(), kCloudQueueLimit);
  for (std::size_t i = 0; i < count; ++i) {
    text += json::to_text(entries[i]);
    text.push_back('\n');
  }
  if (auto written = platform::replace_file_durably(path, text); !written) {
    return fail(std::string(kSaveCloudQueueFailedPrefix) + written.error());
  }
  return {};
}


// What a flush decided for one entry it posted.
enum class FlushStep { kRemove, kRetryLater, kKeep };

// The keys a flush has delivered and not yet removed from the queue, one a
// line, beside the queue; only the flush that holds the flush lock writes it.
fs::path delivered_keys_path(const fs::path& queue) { return queue.parent_path() / "outbox-delivered"; }

// Appends one key. Not synced: it has to outlive the process, not the
// machine. A key that cannot be noted is only posted again.
void note_delivered_key(const fs::path& path, std::string_view key) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line(key);
  line.push_back('\n');
  platform::write_all_bytes(fd, line);
  ::close(fd);
}

// The keys a flush killed before its rewrite had delivered; a line cut
// short by the kill names no key.
std::set<std::string, std::less<>> read_delivered_keys(const fs::path& path) {
  std::set<std::string, std::less<>> keys;
  std::ifstream in(path, std::ios::binary);
  if (!in) return keys;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string_view text = bytes;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    if (end > 0) keys.emplace(text.substr(0, end));
  }
  return keys;
}

}  // namespace

fs::path cloud_queue_path(const platform::AppPaths& paths) { return cloud_client_dir(paths) / "outbox.jsonl"; }

std::string_view cloud_queue_entry_path(std::string_view kind) {
  return kind == kUsageQueueKind ? kUsageReportPath : kErrorReportPath;
}

Result<std::vector<CloudQueueEntry>> read_cloud_queue(const command::AppState& state) {
  return read_queue_file(cloud_queue_path(state.paths()));
}

Status write_cloud_queue(const command::AppState& state, const std::vector<CloudQueueEntry>& entries) {
  const fs::path path = cloud_queue_path(state.paths());
  auto lock = LUMORA_TRY(lock_cloud_state_file(path));
  return write_queue_file(path, entries);
}

CloudQueueEntry new_cloud_queue_entry(std::string kind, std::string idempotency_key, json::Value payload) {
  return CloudQueueEntry{.kind = std::move(kind),
                         .idempotency_key = std::move(idempotency_key),
                         .payload = std::move(payload),
                         .attempts = 0,
                         .queued_at = format_offset_text(clock().now())};
}

Result<CloudEnqueueOutcome> enqueue_cloud_report(const command::AppState& state, CloudQueueEntry entry) {
  std::vector<CloudQueueEntry> entries;
  entries.push_back(std::move(entry));
  return enqueue_cloud_reports(state, std::move(entries));
}

Result<CloudEnqueueOutcome> enqueue_cloud_reports(const command::AppState& state,
                                                  std::vector<CloudQueueEntry> entries) {
  const fs::path path = cloud_queue_path(state.paths());
  auto lock = LUMORA_TRY(lock_cloud_state_file(path));
  auto queue = LUMORA_TRY(read_queue_file(path));
  std::set<std::string, std::less<>> keys;
  for (const CloudQueueEntry& queued : queue) keys.insert(queued.idempotency_key);

  CloudEnqueueOutcome outcome;
  bool all_held = true;
  bool added = false;
  for (CloudQueueEntry& entry : entries) {
    bool held = keys.contains(entry.idempotency_key);
    if (!held && queue.size() < kCloudQueueLimit) {
      keys.insert(entry.idempotency_key);
      queue.push_back(std::move(entry));
      held = true;
      added = true;
    }
    all_held = all_held && held;
    if (all_held) ++outcome.held;
  }
  if (added) LUMORA_TRY(write_queue_file(path, queue));
  outcome.queue_length = queue.size();
  return outcome;
}

Result<CloudFlushOutcome> flush_cloud_queue(const command::AppState& state, const CloudIdentity& identity,
                                            const CloudCallOptions& options, CloudContactLog& contacts) {
  const fs::path path = cloud_queue_path(state.paths());
  CloudFlushOutcome outcome;
  auto queue = LUMORA_TRY(read_queue_file(path));
  if (queue.empty()) return outcome;
  auto flushing = platform::FileLock::acquire(path.parent_path() / "outbox-flush", std::chrono::milliseconds(0));
  if (!flushing) {
    if (flushing.error() != platform::kFileLockTimeout) return std::unexpected(std::move(flushing).error());
    outcome.skipped = true;
    return outcome;
  }
  // Read again under the flush lock: a flush that just ended has rewritten it.
  queue = LUMORA_TRY(read_queue_file(path));
  auto client = LUMORA_TRY(build_cloud_http_client());

  // What a flush killed before its rewrite delivered leaves the queue now,
  // unsent: an error report carries no key by which the service could tell
  // it from the first.
  const fs::path delivered_path = delivered_keys_path(path);
  const auto delivered_before = read_delivered_keys(delivered_path);
  std::map<std::string, FlushStep, std::less<>> steps;
  for (const std::string& key : delivered_before) steps[key] = FlushStep::kRemove;

  // Posted without the lock: a report appended meanwhile is not lost when
  // the queue is rewritten below.
  for (const CloudQueueEntry& entry : queue) {
    if (delivered_before.contains(entry.idempotency_key)) continue;
    const std::string address = identity.backend_url + std::string(cloud_queue_entry_path(entry.kind));
    CloudAnswer answer = post_cloud_json(client, address, entry.payload, options);
    contacts.note(answer);
    if (answer) {
      steps[entry.idempotency_key] = FlushStep::kRemove;
      note_delivered_key(delivered_path, entry.idempotency_key);
      ++outcome.delivered;
      continue;
    }
    const CloudError& error = answer.error();
    if (error.stopped) {
      // The program is closing: nothing was learnt, the entry and the rest
      // stay as they are for the next flush.
      steps[entry.idempotency_key] = FlushStep::kKeep;
      ++outcome.kept;
      outcome.stopped_early = true;
      break;
    }
    if (error.retryable) {
      // The service is unreachable or failing: the rest waits for a later
      // flush without being counted.
      const bool spent = entry.attempts >= kCloudQueueMaxAttempts;
      steps[entry.idempotency_key] = spent ? FlushStep::kRemove : FlushStep::kRetryLater;
      ++(spent ? outcome.refused : outcome.kept);
      outcome.stopped_early = true;
      break;
    }
    if (error.kind == CloudErrorKind::kRateLimited || !refused_by_service(error)) {
      // Asked to slow down, or sent elsewhere (a redirect, never followed,
      // an address that knows no path of the service, a web page): the
      // entry stays as it is and so does the rest.
      steps[entry.idempotency_key] = FlushStep::kKeep;
      ++outcome.kept;
      outcome.stopped_early = true;
      break;
    }
    steps[entry.idempotency_key] = FlushStep::kRemove;
    ++outcome.refused;
  }

  auto lock = LUMORA_TRY(lock_cloud_state_file(path));
  auto current = LUMORA_TRY(read_queue_file(path));
  std::vector<CloudQueueEntry> remaining;
  remaining.reserve(current.size());
  bool changed = false;
  for (CloudQueueEntry& entry : current) {
    auto step = steps.find(entry.idempotency_key);
    if (step == steps.end() || step->second == FlushStep::kKeep) {
      remaining.push_back(std::move(entry));
      continue;
    }
    changed = true;
    if (step->second == FlushStep::kRetryLater) {
      ++entry.attempts;
      remaining.push_back(std::move(entry));
    }
  }
  if (changed) LUMORA_TRY(write_queue_file(path, remaining));
  std::error_code error;
  fs::remove(delivered_path, error);
  return outcome;
}

Status cloud_client_flush_queue(const command::AppState& state, const Pause& pause) {
  auto identity = check_cloud_ready(state);
  if (!identity) return {};
  CloudContactLog contacts;
  auto flushed = flush_cloud_queue(state, *identity, cloud_call_options(state, pause), contacts);
  auto recorded = record_cloud_contact(state, *identity, contacts);
  if (!flushed) return std::unexpected(std::move(flushed).error());
  return recorded;
}

Result<CloudClientStatus> cloud_client_flush_queue_command(command::CommandContext& context) {
  LUMORA_TRY(cloud_client_flush_queue(context.state()));
  return cloud_client_status(context.state());
}

}  // namespace lumora::cloud_client

namespace lumora {
template struct json::Codec<cloud_client::CloudQueueEntry>;
}  // namespace lumora
