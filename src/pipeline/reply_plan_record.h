// The customer engine's side record of one processed buyer message: the
// structured reply plan, its quality outcome and the customer_reply task
// that ties them together, with the "customer_reply.plan_created" event.
// It changes nothing about the reply that was decided or sent.
//
// Ids come from the processed inbound message id M, so one message has one
// plan: "task-reply-" + M, "reply-plan-" + M, "reply-quality-" + M; running
// again replaces the plan and quality rows and adds events.
//
// Writes on the caller's connection without a transaction of its own (the
// intake runs it inside its own). Safe on any thread with that thread's
// connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "pipeline/reply_records.h"

namespace lumora::pipeline {

inline constexpr std::string_view kPlanCreatedEvent = "customer_reply.plan_created";
inline constexpr std::string_view kPlanCreatedMessage = "客服智能层已生成结构化回复计划，未替换现有发送链路";

struct ReplyPlanRecordInput {
  std::string message_id;  // M
  std::string conversation_id;
  std::string store_id;
  std::optional<std::string> account_id;
  std::string question;
  std::string reply_text;  // empty without a candidate
  double confidence = 0;   // 0 without a candidate
  std::vector<std::string> knowledge_sources;
  std::string decision;  // e.g. "AUTO_SENT"
  std::optional<pipeline::CustomerReplyContext> context;
  std::optional<pipeline::ReplyQualityCheck> quality_check;
  std::uint8_t repair_count = 0;
};

// "auto_sent", then ":quality_passed" or ":quality_blocked:" + issue codes
// joined by "," (nothing more without a check).
std::string quality_outcome_text(std::string_view decision, const std::optional<pipeline::ReplyQualityCheck>& check);

// Writes the task, plan, quality row and event; returns the plan id, or the
// first failing step's text (rows of earlier steps stay).
Result<std::string> create_customer_reply_plan(db::DbConnection& connection, const ReplyPlanRecordInput& input);

}  // namespace lumora::pipeline
