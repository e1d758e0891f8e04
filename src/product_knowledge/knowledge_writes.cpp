#include "product_knowledge/knowledge_writes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/ids.h"
#include "common/json/json.h"
#include "common/signed_number.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/row_readers.h"
#include "db/write_scope.h"
#include "product_knowledge/knowledge_analyzer.h"
#include "product_knowledge/material_lines.h"

namespace lumora::product_knowledge {
namespace {

constexpr std::string_view kHumanConfirmedSource = "human_confirmed";
constexpr double kConfirmedConfidence = 1.0;
constexpr std::string_view kItemIdInfix = "-item-";

constexpr std::string_view kUpsertSheetSql =
    "INSERT INTO product_knowledge (id, product_id, name, category, raw_content, structured_content_json, "
    "knowledge_version, analysis_status, human_confirmed, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 'needs_review', 0, ?7, ?7) "
    "ON CONFLICT(id) DO UPDATE SET product_id = excluded.product_id, name = excluded.name, "
    "category = excluded.category, raw_content = excluded.raw_content, "
    "structured_content_json = excluded.structured_content_json, "
    "knowledge_version = product_knowledge.knowledge_version + 1, analysis_status = 'needs_review', "
    "human_confirmed = 0, updated_at = excluded.updated_at";
constexpr std::string_view kSheetVersionSql = "SELECT knowledge_version FROM product_knowledge WHERE id = ?1";
constexpr std::string_view kDeleteItemsSql = "DELETE FROM product_knowledge_items WHERE knowledge_id = ?1";
constexpr std::string_view kInsertFeedbackSql =
    "INSERT INTO product_knowledge_feedback (id, knowledge_id, item_id, ai_content, human_content, feedback_type, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'corrected', ?6)";
constexpr std::string_view kMarkConfirmedSql =
    "UPDATE product_knowledge SET analysis_status = 'confirmed', human_confirmed = 1, "
    "knowledge_version = knowledge_version + 1, updated_at = ?1 WHERE id = ?2";

// How much pasted material one analysis takes. The sheet, its summary and
// every item are written in one transaction, which holds the home's write
// lock for as long as the writing lasts: tens of megabytes held it longer
// than another process's intake or settings save waits for it, and those
// failed. Eight megabytes keep a bulk paste of 50,000 lines (about 5 MB)
// and hold the lock about a second.
constexpr std::size_t kMaxRawContentBytes = std::size_t{8} << 20;
// How many items one sheet holds. Each is a row written under that same
// lock: 8 MB of short values parted by ";" (a table exported with
// semicolons between its cells) made four million items and held the lock
// for half a minute, while every other process's write failed. A hundred
// thousand, twice a bulk paste of 50,000 lines, are written in under a
// second.
constexpr std::size_t kMaxSheetItems = 100'000;
constexpr std::size_t kShownFormulaChars = 40;
// What the refusals of too much material at once ask of the seller.
constexpr std::string_view kSplitThePaste = "：请按商品或主题分成几份，分别粘贴整理";

// The first spreadsheet formula among the material's cells: a value, or a
// cell of a row copied with tabs between its cells (a key read up to a "："
// inside the formula holds the formula's start).
std::optional<std::string> first_formula_cell(std::string_view raw_content) {
  for (const MaterialLine& line : valued_material_lines(raw_content)) {
    for (std::string_view part : {line.key, line.value}) {
      for (std::size_t start = 0; start <= part.size();) {
        std::size_t tab = part.find('\t', start);
        if (tab == std::string_view::npos) tab = part.size();
        const std::string_view cell = trim(part.substr(start, tab - start));
        if (is_formula_cell(cell)) return std::string(cell);
        start = tab + 1;
      }
    }
  }
  return std::nullopt;
}

std::string formula_refusal(std::string_view formula) {
  std::string shown = truncate_chars(formula, kShownFormulaChars);
  if (shown.size() < formula.size()) shown += "…";
  return "产品资料里有表格公式“" + shown +
         "”，不是单元格显示的文字，整理后会原样发给买家。请在表格里复制单元格显示的内容（或先把公式转成文字）后再粘贴";
}

std::string random_item_id(std::string_view knowledge_id) {
  return new_row_id(std::string(knowledge_id) + std::string(kItemIdInfix));
}

const ProductKnowledgeItem* stored_item_with_id(const ProductKnowledgeRecord& sheet, std::string_view item_id) {
  for (const ProductKnowledgeItem& item : sheet.items) {
    if (item.id == item_id) return &item;
  }
  return nullptr;
}

// A savepoint of the caller's transaction when there is one.
Result<db::WriteScope> begin_transaction(db::DbConnection& connection) {
  return db::WriteScope::begin(connection, "product_knowledge_write");
}

// The items to write, an id given twice kept once: the later one, where the
// later one stands.
std::vector<const ProductKnowledgeItem*> last_of_each_id(const std::vector<ProductKnowledgeItem>& items) {
  std::unordered_set<std::string_view> seen;
  std::vector<const ProductKnowledgeItem*> kept;
  kept.reserve(items.size());
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    if (seen.insert(item->id).second) kept.push_back(&*item);
  }
  std::ranges::reverse(kept);
  return kept;
}

Status replace_items(db::DbConnection& connection, std::string_view knowledge_id,
                     const std::vector<ProductKnowledgeItem>& items) {
  LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kDeleteItemsSql, {knowledge_id})));
  for (const ProductKnowledgeItem* item : last_of_each_id(items)) {
    LUMORA_TRY(insert_product_knowledge_item(connection, *item));
  }
  return {};
}

// The stored sheet after its commit; a missing row is reported with `missing`.
Result<ProductKnowledgeRecord> read_back(db::DbConnection& connection, std::string_view knowledge_id,
                                         std::string_view missing) {
  auto sheet = LUMORA_TRY(load_product_knowledge(connection, knowledge_id));
  if (!sheet) return fail(std::string(missing));
  return std::move(*sheet);
}

}  // namespace

std::string analysed_item_id(std::string_view knowledge_id, std::size_t position) {
  return std::string(knowledge_id) + std::string(kItemIdInfix) + std::to_string(position);
}

std::optional<std::size_t> analysed_item_position(std::string_view knowledge_id, std::string_view item_id) {
  if (!item_id.starts_with(knowledge_id)) return std::nullopt;
  item_id.remove_prefix(knowledge_id.size());
  if (!item_id.starts_with(kItemIdInfix)) return std::nullopt;
  item_id.remove_prefix(kItemIdInfix.size());
  // A short decimal number opening with a digit other than zero (no sign, no
  // leading zero): the ids of the seller's own items end in 32 hexadecimal
  // digits instead.
  if (item_id.empty() || item_id.size() > 9 || item_id.front() < '1' || item_id.front() > '9') return std::nullopt;
  const std::optional<std::int64_t> position = parse_signed(item_id);
  if (!position) return std::nullopt;
  return static_cast<std::size_t>(*position);
}

Result<AnalyzedSheet> analyze_sheet_to_store(const ProductKnowledgeInput& input) {
  const std::string name(trim(input.name));
  if (name.empty()) return fail("产品名称不能为空");
  if (input.raw_content.size() > kMaxRawContentBytes) {
    return fail("产品资料超过 8 MB，一次整理不了" + std::string(kSplitThePaste));
  }
  const std::string category(trim(input.category));
  // Pasted material may carry control characters of where it came from
  // (a NUL, a bell, a terminal's colour codes): nothing shows them, and an
  // item keeping one would carry it into replies to buyers.
  // Cells copied from a spreadsheet are read as the spreadsheet showed them
  // (without_cell_quoting), and the sheet keeps them so, which is the text
  // a later read of its lines sees; a page's marks stay as entered and go
  // where the lines are read (valued_material_lines).
  std::string raw_content(trim(without_control_characters(without_cell_quoting(input.raw_content))));
  if (raw_content.empty()) return fail("产品资料不能为空");
  if (const auto formula = first_formula_cell(raw_content)) return fail(formula_refusal(*formula));

  AnalyzedSheet sheet;
  sheet.knowledge_id = input.id ? *input.id : new_row_id("product-knowledge-");
  sheet.id_given = input.id.has_value();
  AnalyzedProductKnowledge analyzed = analyze_product_knowledge_text(name, category, raw_content);
  if (analyzed.items.size() > kMaxSheetItems) {
    return fail("产品资料整理出 " + std::to_string(analyzed.items.size()) + " 条，超过一次能整理的 " +
                std::to_string(kMaxSheetItems) + " 条" + std::string(kSplitThePaste));
  }
  sheet.items.reserve(analyzed.items.size());
  for (AnalyzedKnowledgeItem& made : analyzed.items) {
    sheet.items.push_back(ProductKnowledgeItem{analysed_item_id(sheet.knowledge_id, made.line), sheet.knowledge_id,
                                               made.item_type, std::move(made.content), made.confidence,
                                               std::move(made.source)});
  }
  sheet.product_id = std::string(trim(input.product_id));
  sheet.name = name;
  sheet.category = category;
  sheet.raw_content = std::move(raw_content);
  sheet.structured_content = std::move(analyzed.structured_content);
  return sheet;
}

Result<ProductKnowledgeRecord> store_analyzed_sheet(db::DbConnection& connection, const AnalyzedSheet& sheet,
                                                    std::optional<std::int64_t> seen_version) {
  const std::string now = now_offset_text();
  auto transaction = LUMORA_TRY(begin_transaction(connection));
  // Analysing again replaces the sheet's text and every item, confirmed
  // ones included: from a window opened before another window's analysis
  // or confirmation it would throw that newer work away unseen.
  if (sheet.id_given && seen_version) {
    const auto stored = LUMORA_TRY(db::query_optional_row(connection, kSheetVersionSql, {sheet.knowledge_id},
                                                          db::int_column0));
    if (stored && *stored != *seen_version) {
      return fail(stale_knowledge_text(*stored, *seen_version, "整理"));
    }
  }
  LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kUpsertSheetSql,
                      {sheet.knowledge_id, sheet.product_id, sheet.name, sheet.category, sheet.raw_content,
                       json::to_text(sheet.structured_content), now})));
  LUMORA_TRY(replace_items(connection, sheet.knowledge_id, sheet.items));
  LUMORA_TRY(transaction.commit());
  return read_back(connection, sheet.knowledge_id, "产品知识保存后无法读取");
}

Result<ProductKnowledgeRecord> store_analyzed_product_knowledge(db::DbConnection& connection,
                                                                const ProductKnowledgeInput& input,
                                                                std::optional<std::int64_t> seen_version) {
  const AnalyzedSheet sheet = LUMORA_TRY(analyze_sheet_to_store(input));
  return store_analyzed_sheet(connection, sheet, seen_version);
}

std::string stale_knowledge_text(std::int64_t stored, std::int64_t seen, std::string_view action) {
  const std::string action_text(action);
  return "产品资料已更新为版本 " + std::to_string(stored) + "（你" + action_text + "的是版本 " + std::to_string(seen) +
         "），请重新打开后再" + action_text;
}

Result<ProductKnowledgeRecord> confirm_product_knowledge(db::DbConnection& connection,
                                                         const ProductKnowledgeSaveInput& input,
                                                         std::optional<std::int64_t> seen_version) {
  const auto before = LUMORA_TRY(load_product_knowledge(connection, input.id));
  if (!before) return fail("产品知识不存在");
  // Item ids are numbered again by every analysis, so only the version tells
  // a confirmation of the sheet as it stands from one of an earlier analysis.
  if (seen_version && *seen_version != before->knowledge_version) {
    return fail(stale_knowledge_text(before->knowledge_version, *seen_version));
  }
  if (input.items.size() > kMaxSheetItems) {
    return fail("知识条目有 " + std::to_string(input.items.size()) + " 条，超过一份产品资料能保存的 " +
                std::to_string(kMaxSheetItems) + " 条：请按商品或主题分成几份，分别整理确认");
  }
  const std::string now = now_offset_text();

  auto transaction = LUMORA_TRY(begin_transaction(connection));
  std::vector<ProductKnowledgeItem> confirmed;
  confirmed.reserve(input.items.size());
  for (const ProductKnowledgeItemInput& given : input.items) {
    std::string content(trim(without_control_characters(given.content)));
    if (content.empty()) return fail("知识条目内容不能为空");
    const ProductKnowledgeItem* stored = given.id ? stored_item_with_id(*before, *given.id) : nullptr;
    if (stored != nullptr && trim(stored->content) != content) {
      LUMORA_TRY(db::with_error_text(db::execute_sql(
          connection, kInsertFeedbackSql,
          {new_row_id("pk-feedback-"), input.id, stored->id, stored->content, content, now})));
    }
    // Only an item of this sheet keeps its id: another sheet's id would move
    // that sheet's row here through the replacing write.
    std::string item_id = stored != nullptr ? stored->id : random_item_id(input.id);
    confirmed.push_back(ProductKnowledgeItem{std::move(item_id), input.id, given.item_type, std::move(content),
                                             kConfirmedConfidence, std::string(kHumanConfirmedSource)});
  }
  LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kMarkConfirmedSql, {now, input.id})));
  LUMORA_TRY(replace_items(connection, input.id, confirmed));
  LUMORA_TRY(transaction.commit());
  return read_back(connection, input.id, "产品知识确认后无法读取");
}

}  // namespace lumora::product_knowledge
