// Schema step of the product-knowledge tables: product_knowledge, its typed
// items and its feedback, with their indexes.
//
// Runs on the caller's connection (one thread at a time), is harmless when
// repeated and returns SQLite's error text on failure.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// product_knowledge, product_knowledge_items, product_knowledge_feedback and
// their indexes; marker product_knowledge_v1.
Status ensure_product_knowledge_schema(DbConnection& connection);

}  // namespace lumora::db
