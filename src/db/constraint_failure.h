// Whether a write failed on a constraint of the schema (a unique key,
// NOT NULL, a check), for writers that answer such a refusal themselves:
// SQLite's primary code 19, whatever its extended code.
#pragma once

#include "db/connection.h"

namespace lumora::db {

inline bool is_constraint_failure(const DbError& error) {
  return error.kind == DbError::Kind::kSqlite && (error.code & 0xff) == 19;
}

}  // namespace lumora::db
