/*
 * Keeps the built-in personas in a static table and writes them to the database in table order,
 * one insert each. No transaction is opened here, so after a failure the rows already inserted
 * stay unless a transaction of the caller's rolls back.
 */
#include "customer/personas.h"

#include "common/json/json.h"

namespace lumora::customer {
namespace {

// The skip rests on a uniqueness constraint on id; without one, each seeding would add the four
// rows again.
constexpr std::string_view kInsertPersonaSql =
    "INSERT OR IGNORE INTO customer_personas (id, name, description, tone, rules_json, enabled, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'), datetime('now'))";

}  // namespace

const std::vector<CustomerPersona>& default_customer_personas() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<CustomerPersona> kDefaults = {
      {"friendly", "亲切型", "适合多数店铺的自然日常接待", "自然、简短、有温度，不使用固定称呼",
       {"先接住客户当前问题，再给必要信息", "不使用亲、宝、老板等固定套话"}, true},
      {"sales", "销售型", "适合售前咨询和成交承接", "主动、亲切、克制推荐",
       {"先回答事实，再给出适度推荐", "不夸大承诺"}, true},
      {"professional", "专业型", "适合参数、库存、物流等事实咨询", "准确、简洁、少营销",
       {"只使用已确认的商品和店铺事实", "不猜测未知信息"}, true},
      {"after_sales", "售后型", "适合售后、退款、投诉和情绪安抚", "耐心、稳妥、先安抚再处理",
       {"不争辩，不承诺未经核实的结果", "高风险事项转人工复核"}, true},
  };
  return kDefaults;
}

Status seed_default_personas(db::DbConnection& connection) {
  for (const CustomerPersona& persona : default_customer_personas()) {
    LUMORA_TRY(db::with_error_text(db::execute_sql(
        connection, kInsertPersonaSql,
        {db::SqlValue(persona.id), db::SqlValue(persona.name), db::SqlValue(persona.description),
         db::SqlValue(persona.tone), db::SqlValue(json::to_text(persona.rules)),
         db::SqlValue(persona.enabled ? 1 : 0)})));
  }
  return {};
}

}  // namespace lumora::customer
