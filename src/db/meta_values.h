// The meta table's values by key (schema: db/schema/core_tables.cpp): the
// one read, write and delete every owner of a key goes through. Runs on the
// caller's connection and shares its one-thread rule; errors are the
// database's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// The value stored under `key`; none when the key is not there.
Result<std::optional<std::string>> read_meta_text(DbConnection& connection, std::string_view key);

// Stores `value` under `key`, replacing what the key held.
Status write_meta_text(DbConnection& connection, std::string_view key, std::string_view value);

// Removes `key` and its value; nothing when the key is not there.
Status delete_meta_key(DbConnection& connection, std::string_view key);

}  // namespace lumora::db
