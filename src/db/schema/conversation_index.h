// The last schema step: the unique partial index that allows at most one
// conversation per platform account and external conversation id.
//
// Runs on the caller's connection (one thread at a time) and is harmless
// when repeated.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Creates idx_conversations_platform_external. A file written before the
// index existed may hold several conversations with the same account and
// external id; the index cannot be built over them, and merging them is not
// safe here (tasks, outbox payloads and audit details name conversations by
// id). Such a file is left exactly as it is and the error names every
// duplicate group and its conversations, starting with
// "无法创建会话唯一索引：". Any other failure returns SQLite's own text.
Status ensure_conversation_platform_index(DbConnection& connection);

}  // namespace lumora::db
