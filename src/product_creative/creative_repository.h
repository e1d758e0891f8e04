// The creative repository: the reads and writes of the four creative
// tables (`product_creative_tasks`, `product_creative_decisions`,
// `product_creative_feedback`, `product_image_verifications`).
//
// Every operation runs one statement on the caller's connection and opens,
// keeps and begins nothing of its own: a caller that reads, changes and
// saves a task wraps the three in its own immediate transaction
// (db::write_in_one_transaction). Errors are the database library's texts,
// unchanged. Ids are bound exactly as given.
//
// Stored rows read leniently: an unreadable JSON column gives its record's
// empty default (the default product DNA for the DNA; null for a free JSON
// value; an empty list for checks and issues), an unknown task status reads
// as WAITING_CONFIRM, an unknown approval as PENDING and an unknown
// verification status as WARNING. Only a column of the wrong SQL type fails
// a read. Lists are whole or an error, never partial.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "product_creative/creative_records.h"

namespace lumora::product_creative {

// One row of the eighteen task columns in their stored order: id,
// product_id, store_id, product_name, category, source_image,
// product_dna_json, product_facts_json, strategy_plan_json,
// creative_plan_json, image_tasks_json, status, approval_status,
// execution_draft_id, sample_confirmed_at, last_error, created_at,
// updated_at.
db::DbResult<ProductCreativeTask> read_creative_task_row(const db::Row& row);

// The task with this id; none when no row has it.
Result<std::optional<ProductCreativeTask>> find_creative_task(db::DbConnection& connection,
                                                              std::string_view task_id);

// Inserts the task, or rewrites every column of its row but id and
// created_at (the first created_at stays).
Status save_creative_task(db::DbConnection& connection, const ProductCreativeTask& task);

// Every task, the latest updated_at first, equal times by ascending id.
Result<std::vector<ProductCreativeTask>> list_creative_tasks(db::DbConnection& connection);

// Plain inserts: a repeated id fails with the unique-constraint text and
// writes nothing.
Status insert_creative_decision(db::DbConnection& connection, const ProductCreativeDecision& decision);
Status insert_creative_feedback(db::DbConnection& connection, const ProductCreativeFeedback& feedback);
Status insert_image_verification(db::DbConnection& connection, const ProductImageVerification& verification);

// The rows of one task (or all feedback), the latest created_at first,
// equal times by ascending id.
Result<std::vector<ProductCreativeDecision>> list_creative_decisions(db::DbConnection& connection,
                                                                     std::string_view task_id);
Result<std::vector<ProductCreativeFeedback>> list_creative_feedback_for_task(db::DbConnection& connection,
                                                                             std::string_view task_id);
Result<std::vector<ProductCreativeFeedback>> list_all_creative_feedback(db::DbConnection& connection);
Result<std::vector<ProductImageVerification>> list_image_verifications(db::DbConnection& connection,
                                                                       std::string_view task_id);

}  // namespace lumora::product_creative
