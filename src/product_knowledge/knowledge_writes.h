// The two write paths of product knowledge sheets: storing a freshly analysed
// sheet (analysed first, without the database) and a person's confirmation
// of its items. Each write runs in one immediate transaction on the caller's
// connection (a savepoint of the caller's transaction when it holds one),
// takes its time once before it (UTC with "+00:00" and 0/3/6/9 fraction
// digits), and reads the sheet back after the commit. A failure before the
// commit leaves sheet, items and feedback as they were.
//
// Stateless; runs on the caller's thread. Writes no audit event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "product_knowledge/knowledge_inputs.h"
#include "product_knowledge/product_knowledge_record.h"

namespace lumora::product_knowledge {

// The id of the analysis's item `position` (from 1) of a sheet, and back:
// the position of an item the seller kept under the id the analysis gave
// it, nothing for any other id.
std::string analysed_item_id(std::string_view knowledge_id, std::size_t position);
std::optional<std::size_t> analysed_item_position(std::string_view knowledge_id, std::string_view item_id);

// The sheet an analysis is to store, made before any write: its id (the
// one given, else "product-knowledge-" and 32 hex digits), the trimmed
// product id, name, category and raw content, the analyzer's summary and
// the items numbered "<sheet>-item-1", ... by their line.
struct AnalyzedSheet {
  std::string knowledge_id;
  bool id_given = false;
  std::string product_id;
  std::string name;
  std::string category;
  std::string raw_content;
  json::Value structured_content;
  std::vector<ProductKnowledgeItem> items;
};

// Trims name, category and raw content ("产品名称不能为空" or
// "产品资料不能为空" when name or content is blank; the content's
// spreadsheet cell quoting undone first, and stored so), refuses material
// of more than 8 MB and material holding a spreadsheet formula
// (is_formula_cell: its value exists only in the spreadsheet), and runs the
// local analyzer, refusing material that makes more than 100,000 items.
// Reads and writes no database, so a caller runs it before taking the
// write lock: a large paste is analysed, or refused, while other processes
// write.
Result<AnalyzedSheet> analyze_sheet_to_store(const ProductKnowledgeInput& input);

// Upserts the analysed sheet as needing review and unconfirmed: a new sheet
// starts at version 1, an existing one keeps created_at and goes up by one.
// All items are replaced by the analysed ones, in analyzer order.
//
// `seen_version`, when given with an id, is the version of the sheet the
// seller analyses again: a stored sheet of another version (analysed or
// confirmed since, in another window or process) is refused with
// stale_knowledge_text and nothing is written, so its newer text and
// confirmed items are not replaced unseen. A sheet no longer stored is
// made again from the seller's text.
Result<ProductKnowledgeRecord> store_analyzed_sheet(db::DbConnection& connection, const AnalyzedSheet& sheet,
                                                    std::optional<std::int64_t> seen_version = std::nullopt);

// analyze_sheet_to_store, then store_analyzed_sheet.
Result<ProductKnowledgeRecord> store_analyzed_product_knowledge(
    db::DbConnection& connection, const ProductKnowledgeInput& input,
    std::optional<std::int64_t> seen_version = std::nullopt);

// Confirms the sheet ("产品知识不存在" when there is none) with the given
// items (no more than 100,000): each content trimmed ("知识条目内容不能为空"
// when blank, which undoes the whole call), a "corrected" feedback row for
// each item of the sheet whose trimmed content changed, then the sheet
// marked confirmed one version up and its items replaced by the given ones
// with confidence 1.0 and source "human_confirmed". An item keeps its id only when it is an item of this
// sheet; any other item gets "<sheet>-item-" and 32 hex digits, so another
// sheet's item is never taken over.
//
// `seen_version`, when given, is the version of the sheet the seller
// confirms: a sheet analysed or confirmed again since (in another window or
// process) is refused with stale_knowledge_text and nothing is written, so
// items read from the earlier version never replace the newer ones.
Result<ProductKnowledgeRecord> confirm_product_knowledge(db::DbConnection& connection,
                                                         const ProductKnowledgeSaveInput& input,
                                                         std::optional<std::int64_t> seen_version = std::nullopt);

// "产品资料已更新为版本 {stored}（你{action}的是版本 {seen}），请重新打开后再{action}",
// the action being "确认" or "整理".
std::string stale_knowledge_text(std::int64_t stored, std::int64_t seen, std::string_view action = "确认");

}  // namespace lumora::product_knowledge
