// The product knowledge commands: list the sheets, have a sheet analysed,
// confirm a sheet's items and delete a sheet. Each opens its own connection;
// the three changing ones write their change and its audit event in one
// transaction, so a command that answers an error has changed nothing.
//
// Thread-safety: no state of their own; run on any command thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "product_knowledge/knowledge_inputs.h"
#include "product_knowledge/product_knowledge_record.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::product_knowledge {

// Every sheet with its items, newest first.
Result<std::vector<ProductKnowledgeRecord>> get_product_knowledge_command(command::CommandContext& context);

// Analyses and stores the sheet, then records "product_knowledge.analyzed"
// with the product id, item count and status of the stored sheet.
// `knowledge_version`, when given, is the version of the sheet the seller
// analyses again; a sheet that has moved on since is refused and left as it
// is (see store_analyzed_sheet). The material is analysed, and a paste of
// too much refused, before the home's write lock is taken.
Result<ProductKnowledgeRecord> analyze_product_knowledge(command::CommandContext& context, ProductKnowledgeInput input,
                                                         std::optional<std::int64_t> knowledge_version);

// Confirms the sheet's items, then records "product_knowledge.confirmed"
// with the item count and the new version. `knowledge_version`, when given,
// is the version the seller's items were read from; a sheet that has moved
// on since is refused and left as it is (see confirm_product_knowledge).
Result<ProductKnowledgeRecord> save_product_knowledge(command::CommandContext& context, ProductKnowledgeSaveInput input,
                                                      std::optional<std::int64_t> knowledge_version);

// Deletes the sheet (an unknown id included), then records
// "product_knowledge.deleted" for the id as given.
Status delete_product_knowledge(command::CommandContext& context, std::string knowledge_id);

}  // namespace lumora::product_knowledge
