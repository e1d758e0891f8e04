#include "db/seed/settings_row_repair.h"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/json/value.h"
#include "db/audit_writer.h"
#include "db/schema/core_tables.h"
#include "db/seed/default_prompt_texts.h"

namespace lumora::db {
namespace {

// The storage classes a reader of the column accepts.
enum class Held { kText, kInteger, kNumber };

struct Column {
  std::string_view name;
  Held held;
  SqlValue fresh;  // what a new row holds (the seed's and the schema's value)
};

// The columns the settings readers take: the settings record, the gateway
// switch and the audit writer's repeat window.
const std::array<Column, 23>& read_columns() {
  static const std::array<Column, 23> columns = {{
      {"default_mode", Held::kText, "draft"},
      {"confidence_threshold", Held::kNumber, 0.82},
      {"reply_delay_ms", Held::kInteger, 1200},
      {"max_auto_replies", Held::kInteger, 3},
      {"quiet_hours_enabled", Held::kInteger, 0},
      {"quiet_hours_start", Held::kText, "23:00"},
      {"quiet_hours_end", Held::kText, "08:00"},
      {"ai_provider", Held::kText, "rules"},
      {"ai_base_url", Held::kText, "http://127.0.0.1:11434/v1"},
      {"ai_model", Held::kText, "qwen2.5:7b"},
      {"gateway_enabled", Held::kInteger, 0},
      {"media_base_url", Held::kText, kDefaultMediaBaseUrl},
      {"vision_model", Held::kText, "Qwen/Qwen3-VL-30B-A3B-Instruct"},
      {"image_model", Held::kText, "Kwai-Kolors/Kolors"},
      {"redact_logs", Held::kInteger, 1},
      {"risk_keywords", Held::kText, "退款,投诉,改地址,发票,赔偿,药品剂量,诊断"},
      {"sensitive_alert_enabled", Held::kInteger, 1},
      {"sensitive_alert_keywords", Held::kText, "人工,退款"},
      {"draft_threshold", Held::kNumber, 0.35},
      {"system_prompt", Held::kText, kDefaultSystemPrompt},
      {"fallback_reply", Held::kText, kDefaultFallbackReply},
      {"max_context_items", Held::kInteger, 3},
      {"audit_repeat_window_minutes", Held::kInteger, 10},
  }};
  return columns;
}

std::string_view accepted_classes(Held held) {
  switch (held) {
    case Held::kText: return "'text'";
    case Held::kInteger: return "'integer'";
    case Held::kNumber: return "'integer', 'real'";
  }
  return "'text'";
}

// The condition true when the column holds a value of the wrong class.
std::string wrong_class(const Column& column) {
  return fmt::format("typeof({}) NOT IN ({})", column.name, accepted_classes(column.held));
}

// One look at the whole row: how many of its columns hold a value of the
// wrong class. A damaged row is rare, and a start should not pay a
// statement a column to find a sound one.
const std::string& damaged_columns_sql() {
  static const std::string sql = [] {
    std::string sum;
    for (const Column& column : read_columns()) {
      if (!sum.empty()) sum += " + ";
      sum += "(" + wrong_class(column) + ")";
    }
    return "SELECT " + sum + " FROM settings WHERE id = 1";
  }();
  return sql;
}

}  // namespace

Status repair_settings_row(DbConnection& connection) {
  // A failed look falls through to the column updates, which say why.
  if (auto damaged = query_count(connection, damaged_columns_sql()); damaged && *damaged == 0) return {};
  json::Value reset = json::Value::array();
  for (const Column& column : read_columns()) {
    const SqlValue params[] = {column.fresh};
    const std::int64_t changed = LUMORA_TRY(with_error_text(execute_sql(
        connection,
        fmt::format("UPDATE settings SET {} = ?1 WHERE id = 1 AND {}", column.name, wrong_class(column)),
        std::span<const SqlValue>(params))));
    if (changed > 0) reset.push_back(json::Value(column.name));
  }
  if (reset.size() == 0) return {};
  return write_audit_event(connection, "settings.repaired", "settings", "1",
                           json::Value::object({{"resetColumns", std::move(reset)}}));
}

}  // namespace lumora::db
