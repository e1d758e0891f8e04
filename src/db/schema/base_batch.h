// The base batch of the database set-up and the column additions that bring
// the base tables of older files up to date.
//
// The base batch creates the 22 base tables in their fixed order, then their
// 16 indexes and the two audit_events triggers. Pure values; safe from any
// thread.
#pragma once

#include <span>
#include <string>

#include "db/column_migration.h"

namespace lumora::db {

// The whole base batch as one SQL text.
std::string base_batch_sql();

// The 63 column additions for base tables written by earlier versions, in
// the order they run. Added columns carry no CHECK constraint.
std::span<const ColumnAddition> base_column_additions();

}  // namespace lumora::db
