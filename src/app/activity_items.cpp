/*
 * Turns audit rows into the entries of an activity list, with readable names, a decision kind and
 * a summary sentence. build_activity_items first indexes stores and conversations by id, then
 * map_row resolves each row against those indexes and the row's JSON detail. Whatever cannot be
 * resolved gets a fallback, so a damaged detail or a deleted store still yields an entry. The
 * indexes hold views into the caller's data and live only for the call.
 */
#include "app/activity_items.h"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/text.h"
#include "conversations/outgoing_hold.h"

namespace lumora::app {
namespace {

struct ActionSummary {
  std::string_view action;
  std::string_view summary;
};

// Searched from the top by exact action name. An action without a row here gets
// kOtherActionSummary, unless activity_summary_text handles it before the search.
constexpr std::array<ActionSummary, 20> kActionSummaries = {{
    {"system.seed", "已创建本地演示数据"},
    {"store.created", "创建了新的本地店铺实例"},
    {"store.started", "本地店铺实例已启动"},
    {"store.stopped", "本地店铺实例已停止"},
    {"settings.saved", "本地运行设置已保存"},
    // The start put back the defaults of settings it could not read.
    {"settings.repaired", "无法读取的系统设置已恢复为默认值"},
    {"rule.created", "自动回复规则已保存"},
    {"rule.updated", "自动回复规则已保存"},
    {"rule.deleted", "自动回复规则已删除"},
    {"knowledge.created", "知识库条目已保存"},
    {"knowledge.updated", "知识库条目已保存"},
    {"knowledge.deleted", "知识库条目已删除"},
    {"replacement.created", "文本替换规则已保存"},
    {"replacement.updated", "文本替换规则已保存"},
    {"replacement.deleted", "文本替换规则已删除"},
    {"message.manual_sent", "人工确认并发送回复"},
    {"conversation.mode_changed", "会话处理模式已切换"},
    {"message.incoming_processed", "来信已完成规则、知识库与置信度决策"},
    {"message.incoming_duplicate", "重复来信已被幂等检查拦截"},
    {"provider.tested", "模型服务连接测试完成"},
}};

// This action also has a row in the table, which serves when the detail carries no message text.
// The recovery warning has no such row and then falls to the general sentence.
constexpr std::string_view kProviderTestedAction = "provider.tested";
// What the start's restore or a recovery copy could not do as usual (a
// damaged database set aside for an older copy, a damaged one not copied):
// the seller must read what happened to the data, not that something was
// recorded.
constexpr std::string_view kRecoveryWarningAction = "runtime.recovery_warning";
constexpr std::string_view kOtherActionSummary = "本地操作已记录";

struct DecisionKind {
  std::string_view decision;  // upper case
  std::string_view kind;
};

// Several stored decisions share one kind, for example DRAFTED and DRAFT_CREATED both give
// drafted. The left side must stay upper case, because the lookup raises its input to upper case
// before comparing.
constexpr std::array<DecisionKind, 7> kDecisionKinds = {{
    {"AUTO_SENT", "auto_sent"},
    {"DRAFTED", "drafted"},
    {"DRAFT_CREATED", "drafted"},
    {"HUMAN_QUEUE", "human_required"},
    {"HUMAN_REQUIRED", "human_required"},
    {"LOW_CONFIDENCE_QUEUE", "human_required"},
    {"MANUAL_SENT", "manual_sent"},
}};

constexpr std::string_view kIgnoredDecision = "ignored";
// A reply the outgoing check held: its event is written on the message and
// names its conversation and the reason in the detail; it went to a person.
constexpr std::string_view kHeldDecision = "human_required";
constexpr std::string_view kHeldSummary = "回复未发出，已转人工审核";
constexpr std::string_view kUnknownName = "-";

// The member as text, when the detail is an object holding a JSON text there.
std::optional<std::string_view> detail_text(const json::Value& detail, std::string_view key) {
  const json::Value* member = detail.find(key);
  if (member == nullptr) return std::nullopt;
  return member->string_if();
}

// Text that does not parse becomes an empty object, so each later lookup finds nothing and the row
// is still shown with its fallbacks. Views taken by detail_text point into the returned value, so
// the caller has to keep it alive while using them.
json::Value parse_detail(std::string_view detail_json) {
  auto parsed = json::from_text<json::Value>(detail_json);
  if (!parsed) return json::Value::object();
  return std::move(*parsed);
}

struct ConversationEntry {
  std::string_view customer_name;
  std::string_view store_id;
};

// Names come from the indexes first and from the detail second, so a store or conversation that is
// known shows its indexed name even if the event recorded another one.
ActivityItem map_row(const AuditRow& row,
                     const std::unordered_map<std::string_view, std::string_view>& store_names,
                     const std::unordered_map<std::string_view, ConversationEntry>& conversations) {
  const json::Value detail = parse_detail(row.detail_json);

  const bool held = row.action == conversations::kOutgoingHeldAction;
  const ConversationEntry* conversation = nullptr;
  std::optional<std::string_view> conversation_id;
  if (row.entity_type == "conversation") {
    conversation_id = row.entity_id;
  } else if (held) {
    conversation_id = detail_text(detail, "conversationId");
  }
  // The pointer refers into the map, which stays valid because the map is not changed while rows
  // are mapped. An unknown id leaves it null, and the names then come from the detail.
  if (conversation_id) {
    if (auto found = conversations.find(*conversation_id); found != conversations.end()) {
      conversation = &found->second;
    }
  }
  auto store_name_of = [&](std::string_view store_id) -> std::string {
    auto found = store_names.find(store_id);
    return std::string(found == store_names.end() ? kUnknownName : found->second);
  };

  ActivityItem item;
  item.id = std::to_string(row.id);
  item.event_type = row.action;
  if (row.entity_type == "store") {
    // Once a store id is at hand, an unknown store gives "-" directly; storeName in the detail is
    // read only when the row leads to neither a store nor a known conversation.
    item.store_name = store_name_of(row.entity_id);
  } else if (conversation != nullptr) {
    item.store_name = store_name_of(conversation->store_id);
  } else {
    item.store_name = std::string(detail_text(detail, "storeName").value_or(kUnknownName));
  }
  if (conversation != nullptr) {
    item.conversation_name = std::string(conversation->customer_name);
  } else {
    item.conversation_name = std::string(detail_text(detail, "conversationName").value_or(kUnknownName));
  }
  // A held reply is reported as human_required whatever decision its detail holds. For other rows
  // a missing decision passes through the lookup as ignored, which matches no entry and comes back
  // as ignored.
  item.decision = std::string(
      held ? kHeldDecision : activity_decision_kind(detail_text(detail, "decision").value_or(kIgnoredDecision)));
  item.source = std::string(detail_text(detail, "source").value_or(row.entity_type));
  item.summary = activity_summary_text(row.action, detail);
  if (const json::Value* confidence = detail.find("confidence")) {
    item.confidence = confidence->number_if();
  }
  item.created_at = row.created_at;
  return item;
}

}  // namespace

// The special actions come before the table because their detail says more than a fixed sentence.
// A held reply shows its trimmed reason, and one made only of white space counts as missing.
std::string activity_summary_text(std::string_view action, const json::Value& detail) {
  if (action == kProviderTestedAction || action == kRecoveryWarningAction) {
    if (auto message = detail_text(detail, "message")) return std::string(*message);
  }
  if (action == conversations::kOutgoingHeldAction) {
    const std::string_view reason = trim(detail_text(detail, "reason").value_or(""));
    return std::string(reason.empty() ? kHeldSummary : reason);
  }
  for (const ActionSummary& entry : kActionSummaries) {
    if (entry.action == action) return std::string(entry.summary);
  }
  return std::string(kOtherActionSummary);
}

// Ignores ASCII case, so "Manual_Sent" gives manual_sent. An unknown decision gives ignored, and
// the returned view points to a constant, so it stays valid after the call.
std::string_view activity_decision_kind(std::string_view decision) {
  const std::string upper = ascii_upper(decision);
  for (const DecisionKind& entry : kDecisionKinds) {
    if (entry.decision == upper) return entry.kind;
  }
  return kIgnoredDecision;
}

std::vector<ActivityItem> build_activity_items(std::span<const AuditRow> rows,
                                               std::span<const ActivityStore> stores,
                                               std::span<const ActivityConversation> conversations) {
  std::unordered_map<std::string_view, std::string_view> store_names;
  store_names.reserve(stores.size());
  // If an id occurs twice, the last name wins.
  for (const ActivityStore& store : stores) store_names.insert_or_assign(store.id, store.name);

  std::unordered_map<std::string_view, ConversationEntry> conversation_entries;
  conversation_entries.reserve(conversations.size());
  for (const ActivityConversation& conversation : conversations) {
    conversation_entries.insert_or_assign(
        conversation.id, ConversationEntry{conversation.customer_name, conversation.store_id});
  }

  // Gives one item per row, in the order of the rows; nothing is filtered or sorted here.
  std::vector<ActivityItem> items;
  items.reserve(rows.size());
  for (const AuditRow& row : rows) items.push_back(map_row(row, store_names, conversation_entries));
  return items;
}

}  // namespace lumora::app

namespace lumora {
// An explicit instantiation has to stand in a namespace that encloses the template, so this is
// placed in lumora and not in lumora::app.
template struct json::Codec<app::ActivityItem>;
}  // namespace lumora
