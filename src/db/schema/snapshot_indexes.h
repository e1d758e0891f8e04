// Indexes that serve the application snapshot's reads: every message in time
// order, each conversation's newest draft and newest outbound message, the
// messages the learning candidates are counted from in time order (and their
// answers by conversation), and each
// conversation's sent automatic replies by time (today's count). They change
// no result, only how fast the snapshot is read; created last, after every
// column they cover exists, and harmless when repeated.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// The rows of `messages` the learning candidates are counted from: received
// customer questions, and answers the AI gave on its own that were not
// cancelled and not written by the operator ("人工客服"). Statuses are stored
// upper case and compared lowered; GLOB keeps the source prefixes
// case-sensitive. It is the condition of a partial index: a query over
// `messages` whose WHERE holds this text as one of its AND terms, word for
// word, reads through that index instead of every message.
#define LUMORA_LEARNING_ANSWER_CONDITION                                                    \
  "(direction <> 'INBOUND' AND sender <> '人工客服' AND lower(status) <> 'cancelled' AND " \
  "(source GLOB 'AI:*' OR source GLOB 'FALLBACK*' OR source GLOB 'RELEVANCE_GUARD:*'))"
inline constexpr std::string_view kLearningMessagesCondition =
    "((direction = 'INBOUND' AND lower(status) = 'received') OR " LUMORA_LEARNING_ANSWER_CONDITION ")";
// Its answers alone.
inline constexpr std::string_view kLearningAnswerCondition = LUMORA_LEARNING_ANSWER_CONDITION;
#undef LUMORA_LEARNING_ANSWER_CONDITION

Status ensure_snapshot_indexes(DbConnection& connection);

}  // namespace lumora::db
