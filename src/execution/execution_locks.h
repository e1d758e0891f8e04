// Time-limited leases on what an outbox command acts on: its task and, when
// the command names one, its platform account. Leases are rows of
// execution_locks, so they exclude each other across threads, connections
// and processes sharing the database; one its holder never gives back ends
// by itself when its time is up (expires_at <= now, compared as offset texts,
// which within that one form is time order).
//
// Every key is taken by one INSERT OR IGNORE on the primary key, so of two
// owners racing for a key exactly one gets it. A set of keys is taken key by
// key: another owner may see part of a set for a moment, and two owners
// racing for overlapping sets may both fail and give back what they took.
// Leases are never renewed and are not re-entrant. Functions run on the
// caller's connection; safe on any thread with that thread's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "execution/outbox_records.h"

namespace lumora::execution {

// "task:" + the command's task id, then "account:" + the payload's
// "account_id" when that is a text not blank after trimming (kept untrimmed).
std::vector<std::string> outbox_lock_keys(const OutboxCommand& command);

// Takes every key for `owner` for lease_seconds (0 when not positive), key
// by key, clearing expired leases before each. True when all were taken;
// false when one had a live lease (the owner's own included), after giving
// back the keys taken by this call. On an error the keys taken so far stay
// until they expire.
Result<bool> acquire_execution_locks(db::DbConnection& connection, std::string_view owner,
                                     const std::vector<std::string>& keys, std::int64_t lease_seconds);

// Deletes the owner's lease of the key; true when one was deleted.
Result<bool> release_execution_lock(db::DbConnection& connection, std::string_view owner, std::string_view key);

// Deletes every lease with expires_at <= now; returns how many.
Result<std::int64_t> purge_expired_locks(db::DbConnection& connection);

// Deletes every lease that began further ahead of now than its own length:
// one taken before the system clock was set back (from a wrong time ahead,
// say). Read against the corrected clock it would stay live until the old
// time came round again, a day or a year later, and hold back every command
// of its task or account all that while. A step back shorter than a lease
// leaves the lease to run out as usual. A longer step takes the lease from a
// holder that may still be at work: safe while a command is run in one write
// transaction with its leases, as the worker runs it today; a command run in
// two would have to find its leases still its own before it acts. Returns
// how many were deleted.
Result<std::int64_t> purge_locks_from_a_later_clock(db::DbConnection& connection);

// True when at least one of the keys has a live lease (expires_at > now),
// whoever holds it.
Result<bool> any_lock_live(db::DbConnection& connection, const std::vector<std::string>& keys);

// The owner of the first of the keys, in order, that has a live lease; none
// when no key has one.
Result<std::optional<std::string>> live_lock_holder(db::DbConnection& connection,
                                                    const std::vector<std::string>& keys);

}  // namespace lumora::execution
