// Schema step of the image studio's task table, image_studio_tasks.
//
// Runs at every database set-up on the caller's connection (one thread at a
// time) and keeps no marker: the creation batch is harmless when repeated,
// and each later column is attempted on its own with its failure ignored
// (on a current file every attempt meets an existing column).
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Creates the table with its first thirteen columns and its two indexes,
// then tries the seven later columns one by one. Returns the creation batch's
// error text; failed column additions are not reported.
Status ensure_image_studio_schema(db::DbConnection& connection);

}  // namespace lumora::db
