#include "product_knowledge/product_knowledge_commands.h"

#include <cstdint>
#include <string_view>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/transaction_writes.h"
#include "product_knowledge/knowledge_writes.h"

namespace lumora::product_knowledge {
namespace {

constexpr std::string_view kEntityType = "product_knowledge";

std::int64_t item_count(const ProductKnowledgeRecord& sheet) { return static_cast<std::int64_t>(sheet.items.size()); }

}  // namespace

Result<std::vector<ProductKnowledgeRecord>> get_product_knowledge_command(command::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  return get_product_knowledge(connection);
}

Result<ProductKnowledgeRecord> analyze_product_knowledge(command::CommandContext& context, ProductKnowledgeInput input,
                                                         std::optional<std::int64_t> knowledge_version) {
  // The analysis, and the refusal of too much material, come before the
  // write lock: a large paste takes seconds to analyse, and every other
  // write of the home would wait for them.
  const AnalyzedSheet analyzed = LUMORA_TRY(analyze_sheet_to_store(input));
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  // The sheet and its audit event stand or fall together: a sheet stored
  // under an answered error would be stored again by the seller's retry.
  ProductKnowledgeRecord sheet;
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    sheet = LUMORA_TRY(store_analyzed_sheet(connection, analyzed, knowledge_version));
    return db::write_audit_event(connection, "product_knowledge.analyzed", kEntityType, sheet.id,
                                 json::Value::object({{"itemCount", item_count(sheet)},
                                                      {"productId", sheet.product_id},
                                                      {"status", json::enum_text(sheet.status)}}));
  }));
  return sheet;
}

Result<ProductKnowledgeRecord> save_product_knowledge(command::CommandContext& context, ProductKnowledgeSaveInput input,
                                                      std::optional<std::int64_t> knowledge_version) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  ProductKnowledgeRecord sheet;
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    sheet = LUMORA_TRY(confirm_product_knowledge(connection, input, knowledge_version));
    return db::write_audit_event(
        connection, "product_knowledge.confirmed", kEntityType, sheet.id,
        json::Value::object({{"itemCount", item_count(sheet)}, {"version", sheet.knowledge_version}}));
  }));
  return sheet;
}

Status delete_product_knowledge(command::CommandContext& context, std::string knowledge_id) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  return db::write_in_one_transaction(connection, [&]() -> Status {
    LUMORA_TRY(delete_product_knowledge_entry(connection, knowledge_id));
    return db::write_audit_event(connection, "product_knowledge.deleted", kEntityType, knowledge_id,
                                 json::Value::object());
  });
}

}  // namespace lumora::product_knowledge
