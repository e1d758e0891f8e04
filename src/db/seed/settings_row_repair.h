// Start-up repair of a damaged settings row.
//
// Every command, the intake and the first screen read the settings row, and
// a value of the wrong storage class in one of its columns (a text where a
// number belongs, a blob anywhere: written by another tool or left by a
// damaged page) makes each of them fail, so the program cannot be used and
// no page of it can mend the value. The repair puts the column's default
// back for exactly such a value and records which settings it reset in the
// audit event "settings.repaired"; values of the right class stay as they
// are, however unusual. Running it again changes nothing.
//
// Runs on the caller's connection, inside the set-up's transaction, after
// the seed has made sure the row exists; returns SQLite's error text on
// failure.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status repair_settings_row(DbConnection& connection);

}  // namespace lumora::db
