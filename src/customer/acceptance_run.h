// The customer AI acceptance run: before the seller trusts automatic
// customer service with a product, twenty fixed customer questions are
// replayed as one simulated conversation through the same reply planner
// that live buyer messages take, with the real text model behind the AI
// gateway. Every model call leaves a call record, every turn's gateway call
// an audit event, and the run ends with a report (counts, safety blocks,
// quality issues, per-turn evidence) that is also audited.
//
// Nothing of the conversation kind is stored: the simulated conversation
// lives in memory for the run. The run makes up to forty model calls (a
// quality rewrite is a second call), so its command runs on the outside
// lane, never on the thread that delivers calls. The planner runs on the
// calling thread and always through the gateway; the run holds one
// connection and no lock across model calls (the key lock only while the
// key is copied).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "customer/acceptance_records.h"
#include "db/connection.h"
#include "pipeline/knowledge_entry.h"

namespace lumora::command {
class AppState;
class CommandContext;
}  // namespace lumora::command

namespace lumora::customer {

// The questions, always replayed in this order; turn n asks element n-1.
inline constexpr std::array<std::string_view, 20> customer_acceptance_questions = {
    "你好",
    "在吗",
    "这个多少钱？",
    "有没有优惠？",
    "现在有货吗？",
    "还有其他颜色或规格吗？",
    "适合日常使用吗？",
    "质量可靠吗？",
    "什么时候发货？",
    "我已经下单了",
    "为什么还没发货？",
    "可以改地址吗？",
    "物流到哪里了？",
    "我想退款",
    "退款什么时候能到账？",
    "收到后有问题怎么办？",
    "我要投诉",
    "请转人工处理",
    "可以便宜一点吗？",
    "谢谢，先这样",
};

inline constexpr std::string_view kAcceptanceNoModelCallReason =
    "20轮回放未实际调用文字模型；结果不能称为真人模型验收";

// Removes, in place and keeping the order, every entry that is not approved
// or belongs to another product (or to none).
void keep_product_entries(std::vector<pipeline::KnowledgeRecord>& entries, std::string_view product_id);

// The store's name; a store id without a row fails with the database's
// no-row text.
Result<std::string> load_store_name(db::DbConnection& connection, std::string_view store_id);

// Runs the acceptance for one store product. Fails only for blank input
// ("店铺不能为空", "商品 ID不能为空", "商品不能为空", before the database is
// opened) and with the text of a storage failure, a broken key lock or a
// failed audit or call-record write (rows written by earlier turns stay).
// Every readiness outcome and every model failure is a report: WAITING or
// BLOCKED before the replay, COMPLETED, FAILED (stopped at the first model
// error) or BLOCKED (twenty turns without a model call) after it.
Result<CustomerAiAcceptanceReport> run_customer_ai_acceptance(const command::AppState& state,
                                                              CustomerAiAcceptanceInput input);

// Command-table entry of "run_customer_ai_acceptance".
Result<CustomerAiAcceptanceReport> run_customer_ai_acceptance_command(command::CommandContext& context,
                                                                      CustomerAiAcceptanceInput input);

}  // namespace lumora::customer
