// The front end's merge of the platform poll's delta answer
// (frontend/src/lib/poll-merge.ts: the same steps, over parsed values), so
// that a test can hold a delta against the full answer of the same state.
#pragma once

#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace lumora::testing {

// The snapshots {"app": …, "operations": …} of the delta's state, from those
// of the state the delta was asked for; fails when an item follows one the
// held lists do not have.
Result<json::Value> merge_poll_delta(const json::Value& held, const json::Value& delta);

// The poll answer's text as a value without its "revision" member.
Result<json::Value> poll_snapshots(std::string_view answer);

// One answer of the front end's poll applied as the front end applies it to
// the snapshots it holds and the revision it names: a full answer replaces
// both, a delta is merged, "unchanged" must name the held revision.
enum class PollAnswerKind { kFull, kDelta, kUnchanged };
Result<PollAnswerKind> apply_poll_answer(std::string_view answer, json::Value& held, std::string& revision);

}  // namespace lumora::testing
