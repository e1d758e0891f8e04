// Canned safe replies: polite answers from fixed texts that invent no facts,
// prices, stock or order states, chosen by the buyer's intent and stage and
// varied so that the store does not repeat its last replies; and the reply
// topics a text touches.
//
// Pure functions over their arguments; safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/customer_intent.h"
#include "pipeline/reply_records.h"

namespace lumora::pipeline {

// The reply topics, in the order topic_groups tests them.
inline constexpr std::string_view kTopicLogistics = "物流";
inline constexpr std::string_view kTopicRefund = "退款售后";
inline constexpr std::string_view kTopicAddress = "地址电话";
inline constexpr std::string_view kTopicInvoice = "发票";
inline constexpr std::string_view kTopicStock = "库存";
inline constexpr std::string_view kTopicPrice = "价格";
inline constexpr std::string_view kTopicMedication = "用药";

// The stock topic's words: what asks about stock, and what answers it
// ("现货充足" and "暂时缺货，下周补货" answer as "有货" does).
inline constexpr std::string_view kStockWords[] = {"库存", "有货", "缺货", "现货", "补货"};

// Returns the labels of the topics of which the text contains at least one
// keyword (plain, case-sensitive substring test), in the topics' fixed order.
std::vector<std::string_view> topic_groups(std::string_view text);

// Returns a canned reply for the customer text (as it reads after incoming
// replacements), its intent, the buyer stage and the recent turns (oldest
// first). A rotating list answers with its first entry that is not one of the
// store's last three replies. Only the intent other can give none: when all
// three clarification requests were the last three replies.
std::optional<std::string> canned_safe_reply(std::string_view customer_text, CustomerIntent intent,
                                             BuyerStage stage,
                                             std::span<const ConversationTurn> recent_turns);

}  // namespace lumora::pipeline
