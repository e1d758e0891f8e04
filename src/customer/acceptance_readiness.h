// Whether an acceptance run may call the real text model: the product the
// seller named must exist in the store under that exact title and carry
// human-confirmed facts, the settings must point at a real model through the
// AI gateway, and the seller must have confirmed the model calls. The first
// precondition that fails decides the verdict and tells the seller what to
// fix; a run stopped here reports it with no rounds.
//
// Pure functions and one read on the caller's connection; safe on any
// thread (one connection per thread).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai_model_center/settings.h"
#include "common/result.h"
#include "customer/acceptance_records.h"
#include "db/connection.h"
#include "product_knowledge/product_knowledge_item.h"

namespace lumora::customer {

inline constexpr std::string_view kAcceptanceRulesModeReason = "当前为 rules 规则模式，不会调用真实文字模型";
inline constexpr std::string_view kAcceptanceNotConfiguredReason = "请先配置文字模型地址和模型名称";
inline constexpr std::string_view kAcceptanceGatewayOffReason = "请先在 AI 模型中心开启现有 Gateway 测试模式";
inline constexpr std::string_view kAcceptanceNoProductReason = "尚未找到同店铺精确关联的商品";
inline constexpr std::string_view kAcceptanceNoConfirmedKnowledgeReason = "商品知识尚未人工确认，不能进入客服验收";
inline constexpr std::string_view kAcceptanceAwaitingConfirmationReason = "等待管理员确认本次最多 20 次模型调用";
inline constexpr std::string_view kAcceptanceReadyReason = "验收条件已满足；尚未开始模型调用";
inline constexpr std::string_view kAcceptanceNoKeyReason = "当前 Provider 需要 API Key，尚未配置";

// The verdict of the preconditions.
struct AcceptanceReadiness {
  std::string provider;  // name of the settings' AI source
  std::string model;     // the settings' model name, trimmed
  std::string reason;
  bool ready = false;  // true only for READY
  AcceptanceStatus status = AcceptanceStatus::kWaiting;
};

// Tests in this order, the first failing one deciding: rules source
// (BLOCKED, even without a model name); blank address or model name; gateway
// switch off; product not matched; no usable confirmed item; calls not
// confirmed (all WAITING). Otherwise READY. Provider and model are always
// filled in.
AcceptanceReadiness check_acceptance_readiness(const ai_model_center::Settings& settings, bool gateway_enabled,
                                               bool product_matched, std::uint64_t confirmed_item_count,
                                               bool confirm_model_calls);

// The report of a run that ended before the replay: the verdict's status,
// reason, provider and model, the given confirmed count, no rounds and no
// model call.
CustomerAiAcceptanceReport blocked_acceptance_report(std::string_view store_id, std::string_view product_title,
                                                     const AcceptanceReadiness& readiness,
                                                     std::uint64_t confirmed_item_count);

// How many confirmed items can answer a customer: not image suggestions and
// not blank after trimming.
std::uint64_t count_usable_confirmed_items(std::span<const product_knowledge::ProductKnowledgeItem> items);

// The id of the enabled product of the store with that id whose title,
// with spaces cut at both ends, equals the given one; none without such a
// row; the database error's text otherwise.
Result<std::optional<std::string>> find_acceptance_product(db::DbConnection& connection, std::string_view store_id,
                                                           std::string_view product_id,
                                                           std::string_view product_title);

}  // namespace lumora::customer
