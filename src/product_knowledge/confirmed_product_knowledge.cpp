#include "product_knowledge/confirmed_product_knowledge.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/json/json.h"
#include "common/text.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "product_knowledge/knowledge_writes.h"
#include "product_knowledge/material_lines.h"
#include "product_knowledge/product_knowledge_item.h"

namespace lumora::product_knowledge {
namespace {

constexpr std::string_view kNoProductTitle = "未关联商品";
constexpr std::string_view kConfirmedGuidance = "只依据已确认产品事实回答；超出事实范围时转人工核实";
constexpr std::string_view kTitleSeparator = " · ";

// SQLite's trim() cuts spaces only; the given title arrives with all white
// space already cut.
constexpr std::string_view kProductsByTitleSql =
    "SELECT id, category FROM products\n"
    "WHERE store_id = ?1 AND enabled = 1 AND trim(title) = ?2\n"
    "ORDER BY updated_at DESC, id";

constexpr std::string_view kConfirmedEntryIdPrefix = "product-knowledge:";

// The sheets a product's confirmed items come from, with the text the seller
// pasted.
constexpr std::string_view kConfirmedSheetsSql =
    "SELECT id, raw_content FROM product_knowledge WHERE product_id = ?1 AND human_confirmed = 1";

// The entries that no longer stand, of a JSON array of [id, updated_at,
// answer] (?1); ?2 is the confirmed-entry marker, ?3 where a confirmed
// entry's item id starts.
constexpr std::string_view kFallenVersionsSql =
    "SELECT COUNT(*) FROM json_each(?1) AS cited WHERE NOT EXISTS ("
    "SELECT 1 FROM knowledge k WHERE k.id = json_extract(cited.value, '$[0]') "
    "AND k.updated_at = json_extract(cited.value, '$[1]') AND k.enabled = 1 AND k.approved = 1) "
    "AND NOT EXISTS (SELECT 1 FROM product_knowledge_items i JOIN product_knowledge s ON s.id = i.knowledge_id "
    "WHERE json_extract(cited.value, '$[1]') = ?2 AND i.id = substr(json_extract(cited.value, '$[0]'), ?3) "
    "AND i.content = json_extract(cited.value, '$[2]') AND s.human_confirmed = 1)";

struct ProductRow {
  std::string id;
  std::string category;
};

db::DbResult<ProductRow> read_product_row(const db::Row& row) {
  ProductRow product;
  product.id = LUMORA_TRY(row.column_text(0));
  product.category = LUMORA_TRY(row.column_text(1));
  return product;
}

// The label an item type carries in a reply; image suggestions have none and
// never become entries.
std::optional<std::string_view> item_label(ProductKnowledgeItemType type) {
  switch (type) {
    case ProductKnowledgeItemType::kFeature: return "产品功能";
    case ProductKnowledgeItemType::kUsage: return "使用方法";
    case ProductKnowledgeItemType::kSpecification: return "参数规格";
    case ProductKnowledgeItemType::kSellingPoint: return "产品卖点";
    case ProductKnowledgeItemType::kFaq: return "常见问题";
    case ProductKnowledgeItemType::kWarning: return "注意事项";
    case ProductKnowledgeItemType::kAudience: return "适用人群";
    case ProductKnowledgeItemType::kCustomerReply: return "客服口径";
    case ProductKnowledgeItemType::kImageSuggestion: return std::nullopt;
  }
  return std::nullopt;
}

// The (product id, trimmed answer) pairs of a list, which a confirmed item
// repeating one of them would only restate. Looked up once per item: a sheet
// imported in bulk brings tens of thousands of items to every buyer message
// about its product, and a scan of the growing list for each of them costs
// the square of that.
class KnownAnswers {
 public:
  explicit KnownAnswers(const std::vector<pipeline::KnowledgeEntry>& entries) {
    known_.reserve(entries.size());
    for (const pipeline::KnowledgeEntry& entry : entries) add(entry.product_id, trim(entry.answer));
  }
  // Adds the pair; false when the list already held it.
  bool add(std::string_view product_id, std::string_view answer) {
    std::string key;
    key.reserve(product_id.size() + 1 + answer.size());
    key.append(product_id).push_back('\0');
    key.append(answer);
    return known_.insert(std::move(key)).second;
  }

 private:
  std::unordered_set<std::string> known_;
};

// The topic a seller heads a fact with ("【发货】现货，下单后24小时内发货"
// is about 发货), or nothing. It is the entry's keyword: a buyer naming the
// topic ("多久发货？") is asking what the fact answers, though the rest of
// the question shares few words with it, and without it such a fact scores
// too low to reach the model's prompt at all.
std::string_view topic_label(std::string_view content) {
  constexpr std::string_view kOpen = "【";
  constexpr std::string_view kClose = "】";
  const std::string_view text = trim(content);
  if (!text.starts_with(kOpen)) return {};
  const std::size_t close = text.find(kClose, kOpen.size());
  if (close == std::string_view::npos) return {};
  return trim(text.substr(kOpen.size(), close - kOpen.size()));
}

// The topic a "topic：fact" line gives; a topic of one character would
// match nearly any question and counts as none, as does one with no fact.
std::string_view topic_key(const MaterialLine& line) {
  return line.value.empty() || char_count(line.key) < 2 ? std::string_view() : line.key;
}

// A line read as "topic：fact", the way the sheets are read.
MaterialLine topic_line(std::string_view text) {
  MaterialLine line = split_material_line(trim(text));
  line.key = topic_key(line);
  return line;
}

// The topics a seller wrote before the colon of a sheet's lines: the
// analysis keeps only the value of "保质期：24个月" as the item, so the
// topic of a confirmed item is read back from the sheet's text, by the line
// the item was analysed from and by the value the topic heads. Views into
// its lines (read as the page showed them).
struct SheetTopics {
  MaterialLines lines;
  std::vector<std::string_view> by_line;  // item 1's line first; empty for a line without one
  std::unordered_map<std::string_view, std::vector<std::string_view>> by_value;
};

SheetTopics sheet_topics(std::string_view raw_content) {
  SheetTopics topics{valued_material_lines(raw_content), {}, {}};
  for (const MaterialLine& analysed : topics.lines) {
    const std::string_view key = analysed.no_fact ? std::string_view() : topic_key(analysed);
    topics.by_line.push_back(key);
    if (key.empty()) continue;
    std::vector<std::string_view>& keys = topics.by_value[analysed.value];
    if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
  }
  return topics;
}

// What a confirmed item is about beside its own words.
struct ItemTopics {
  std::string keywords;  // every topic, "|" between them
  // The topics only its sheet's lines gave it: "红色：售价59元" was analysed
  // into "售价59元", which says nothing of the colour it is the price of.
  std::string sheet_only;
};

// The topics of a confirmed item: its 【】 heading, the topic it is written
// under itself (a seller restoring "保质期：24个月" on review), the topic of
// the sheet line it was analysed from (also when the seller corrected its
// value: "12个月" still answers 保质期) and the topics heading its wording
// elsewhere in the sheet.
ItemTopics item_topics(const ProductKnowledgeItem& item, const SheetTopics* topics) {
  std::vector<std::string_view> keys;
  const auto add = [&keys](std::string_view key) {
    if (!key.empty() && std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
  };
  add(topic_label(item.content));
  add(topic_line(item.content).key);
  const std::size_t own_keys = keys.size();
  if (topics) {
    if (const auto position = analysed_item_position(item.knowledge_id, item.id);
        position && *position <= topics->by_line.size()) {
      add(topics->by_line[*position - 1]);
    }
    if (const auto found = topics->by_value.find(trim(item.content)); found != topics->by_value.end()) {
      for (std::string_view key : found->second) add(key);
    }
  }
  ItemTopics result;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!result.keywords.empty()) result.keywords += '|';
    result.keywords.append(keys[i]);
    if (i < own_keys || item.content.find(keys[i]) != std::string::npos) continue;
    if (!result.sheet_only.empty()) result.sheet_only += "、";
    result.sheet_only.append(keys[i]);
  }
  return result;
}

db::DbResult<std::pair<std::string, std::string>> read_sheet_text(const db::Row& row) {
  std::string id = LUMORA_TRY(row.column_text(0));
  std::string raw_content = LUMORA_TRY(row.column_text(1));
  return std::pair(std::move(id), std::move(raw_content));
}

// The entry of a confirmed item. Its title names the topics its sheet alone
// gave it: the model reads an entry as its title and answer, and two sizes'
// prices under one "参数规格" title would not say which size costs which.
pipeline::KnowledgeEntry confirmed_entry(std::string_view store_id, std::string_view title, std::string_view label,
                                         const ProductRow& product, const ProductKnowledgeItem& item,
                                         ItemTopics topics) {
  pipeline::KnowledgeEntry entry;
  entry.id = std::string(kConfirmedEntryIdPrefix) + item.id;
  entry.store_id = std::string(store_id);
  entry.knowledge_type = "PRODUCT";
  entry.product_id = product.id;
  entry.product_title = std::string(title);
  entry.title = std::string(title) + std::string(kTitleSeparator) + std::string(label);
  if (!topics.sheet_only.empty()) entry.title += std::string(kTitleSeparator) + topics.sheet_only;
  entry.category = product.category;
  entry.question = std::string(title) + " " + std::string(label) + " " + item.content;
  entry.answer = item.content;
  entry.guidance = std::string(kConfirmedGuidance);
  entry.keywords = std::move(topics.keywords);
  entry.approved = true;
  entry.applies_to_all_stores = false;
  entry.store_ids = {std::string(store_id)};
  entry.updated_at = std::string(kConfirmedEntryMarker);
  return entry;
}

}  // namespace

Result<std::vector<pipeline::KnowledgeEntry>> load_confirmed_product_knowledge_entries(
    db::DbConnection& connection, std::string_view store_id, const std::optional<std::string>& product_title) {
  std::vector<pipeline::KnowledgeEntry> entries = LUMORA_TRY(pipeline::load_store_knowledge(connection, store_id));
  return load_confirmed_product_knowledge_entries(connection, std::move(entries), store_id, product_title);
}

Result<std::vector<pipeline::KnowledgeEntry>> load_confirmed_product_knowledge_entries(
    db::DbConnection& connection, std::vector<pipeline::KnowledgeEntry> entries, std::string_view store_id,
    const std::optional<std::string>& product_title) {
  if (!product_title) return entries;
  const std::string_view title = trim(*product_title);
  if (title.empty() || title == kNoProductTitle) return entries;

  const std::vector<ProductRow> products = LUMORA_TRY(
      db::query_rows(connection, kProductsByTitleSql, {db::SqlValue(store_id), db::SqlValue(title)}, read_product_row));
  if (products.empty()) return entries;
  KnownAnswers known(entries);
  for (const ProductRow& product : products) {
    const std::vector<ProductKnowledgeItem> items =
        LUMORA_TRY(list_confirmed_product_knowledge_items(connection, product.id));
    if (items.empty()) continue;
    const std::vector<std::pair<std::string, std::string>> sheets = LUMORA_TRY(
        db::query_rows(connection, kConfirmedSheetsSql, {db::SqlValue(product.id)}, read_sheet_text));
    std::unordered_map<std::string_view, SheetTopics> topics_by_sheet;
    for (const auto& [sheet_id, raw_content] : sheets) topics_by_sheet.emplace(sheet_id, sheet_topics(raw_content));
    for (const ProductKnowledgeItem& item : items) {
      const std::optional<std::string_view> label = item_label(item.item_type);
      if (!label) continue;
      if (!known.add(product.id, trim(item.content))) continue;
      const auto sheet = topics_by_sheet.find(item.knowledge_id);
      const SheetTopics* topics = sheet == topics_by_sheet.end() ? nullptr : &sheet->second;
      entries.push_back(
          confirmed_entry(store_id, title, *label, product, item, item_topics(item, topics)));
    }
  }
  return entries;
}

KnowledgeVersion knowledge_version(const pipeline::KnowledgeEntry& entry) {
  KnowledgeVersion version{.id = entry.id, .updated_at = entry.updated_at, .answer = {}};
  if (entry.updated_at == kConfirmedEntryMarker) version.answer = entry.answer;
  return version;
}

Result<bool> knowledge_versions_stand(db::DbConnection& connection, std::span<const KnowledgeVersion> versions) {
  if (versions.empty()) return true;
  json::Array cited;
  cited.reserve(versions.size());
  for (const KnowledgeVersion& version : versions) {
    cited.emplace_back(json::Array{json::Value(version.id), json::Value(version.updated_at),
                                   json::Value(version.answer)});
  }
  const std::int64_t fallen = LUMORA_TRY(db::with_error_text(db::query_single_row(
      connection, kFallenVersionsSql,
      {db::SqlValue(json::to_text(json::Value(std::move(cited)))), db::SqlValue(kConfirmedEntryMarker),
       db::SqlValue(static_cast<std::int64_t>(kConfirmedEntryIdPrefix.size() + 1))},
      db::int_column0)));
  return fallen == 0;
}

}  // namespace lumora::product_knowledge
