// Schema steps of the product-engine tables: analysis tasks (v1), strategy
// feedback (v2), agent runs and feedback (v3), creative tasks, feedback and
// image verifications (v4), and the later creative columns with the creative
// decisions (v5). None of these tables has a foreign key.
//
// Each step runs on the caller's connection (one thread at a time), is
// harmless when repeated and returns SQLite's error text on failure.
#pragma once

#include <span>

#include "common/result.h"
#include "db/column_migration.h"
#include "db/connection.h"

namespace lumora::db {

// product_tasks and its indexes; marker product_engine_v1.
Status ensure_product_engine_schema_v1(DbConnection& connection);

// product_strategy_feedback and its indexes; marker product_engine_v2.
Status ensure_product_engine_schema_v2(DbConnection& connection);

// product_agent_runs, product_agent_feedback and their indexes; marker
// product_engine_v3.
Status ensure_product_engine_schema_v3(DbConnection& connection);

// product_creative_tasks, product_creative_feedback,
// product_image_verifications and their indexes, marker product_engine_v4;
// then the column product_category of product_creative_feedback.
Status ensure_product_engine_schema_v4(DbConnection& connection);

// source_ref of product_tasks (only when that table exists), the seven later
// columns of product_creative_tasks, then product_creative_decisions and the
// indexes over the new columns; marker product_engine_v5.
Status ensure_product_engine_schema_v5(DbConnection& connection);

// The seven later columns of product_creative_tasks, in their order.
std::span<const ColumnAddition> creative_task_column_additions();

}  // namespace lumora::db
