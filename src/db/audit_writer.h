// The audit writer: the one writer of `audit_events` rows.
//
// Every command body and background job that changes or observes something
// records it through write_audit_event on its own connection. The writer
// stores the detail exactly as given: callers must never put an API key, an
// ERP secret or any other secret into it (say whether one is held instead).
// Identical events that repeat within the window of the settings are
// counted instead of written, and their count written later as one row
// (db/audit_repeats.h).
//
// Thread-safety: no state kept between writes (a batch holds only its own
// moment) and no locks; each caller passes its own connection, and the
// database orders concurrent writers, also those of other processes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Records one event at the time of lumora::clock(). The frequent probe
// actions ("platform.work_probed", "platform.work_probe_standby",
// "platform.surface_probed", "platform.jd_cdp_probed") succeed without
// touching the connection. Otherwise the detail is stored as compact JSON
// with the members of every object in byte order of their keys and text as
// raw UTF-8, next to the current timestamp text, unless the event repeats
// the last one of its action and entity within the window: then it is
// counted. Counts whose window has passed are written first.
//
// On a connection outside a transaction the write is one immediate
// transaction of its own; inside the caller's transaction it is a savepoint
// there, and commits or rolls back with the caller's. On a database failure
// returns its text and leaves nothing of this write.
Status write_audit_event(DbConnection& connection, std::string_view action,
                         std::string_view entity_type, std::string_view entity_id,
                         const json::Value& detail);

// The same write for a caller inside its own transaction that drops the whole
// transaction when this returns an error (the intake's message transaction):
// no savepoint of its own, so a failure may leave part of this write in the
// transaction until the caller's rollback. Outside a transaction it writes
// nothing and returns an error.
Status write_audit_event_in_transaction(DbConnection& connection, std::string_view action,
                                        std::string_view entity_type, std::string_view entity_id,
                                        const json::Value& detail);

// A detail its caller wrote as JSON text itself (json::ObjectWriter), for an
// event written with every message: the same text to_text gives for the
// value it stands for (compact, the members of every object in byte order of
// their keys, text as raw UTF-8). `model_usage` says it has a "modelUsage"
// member at its top, which the usage totals count as one model call, so the
// event is never counted as a repeat.
struct DetailText {
  std::string json;
  bool model_usage = false;
};

// Events written one after another inside the caller's transaction at one
// moment, as one message's events are: each write as
// write_audit_event_in_transaction, but every event bears the time of the
// batch's first, and the repeat window is read and the lapsed counts written
// once, at that first event (at one moment, a later event would find none
// lapsed). One batch per transaction; not shared between threads.
class AuditEventBatch {
 public:
  struct Moment {
    TimePoint now;
    std::string at;
    std::chrono::minutes window{0};
  };

  explicit AuditEventBatch(DbConnection& connection) : connection_(connection) {}
  Status write(std::string_view action, std::string_view entity_type, std::string_view entity_id,
               const json::Value& detail);
  Status write(std::string_view action, std::string_view entity_type, std::string_view entity_id,
               DetailText detail);

 private:
  DbConnection& connection_;
  std::optional<Moment> moment_;
};

// True for the probe actions that are never stored (exact, case-sensitive).
bool is_unrecorded_probe_action(std::string_view action);

}  // namespace lumora::db
