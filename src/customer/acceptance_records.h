// The records of the customer AI acceptance run: what the seller asks for
// (one store product and the confirmation that real model calls may be
// made), the status a run ends in, and the report with one element per
// replayed customer question.
//
// All travel as JSON objects with camelCase keys in the order declared here;
// optional texts are written as null when absent. Plain values, safe to copy
// between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/codec.h"
#include "common/json/record.h"

namespace lumora::customer {

// The "input" argument of "run_customer_ai_acceptance"; every key is
// required, in the object form and in the array form of four elements.
struct CustomerAiAcceptanceInput {
  std::string store_id;
  std::string product_id;
  std::string product_title;
  bool confirm_model_calls = false;

  friend constexpr auto json_record(const CustomerAiAcceptanceInput*) {
    using I = CustomerAiAcceptanceInput;
    return json::record<I>("CustomerAiAcceptanceInput", json::field("storeId", &I::store_id),
                           json::field("productId", &I::product_id), json::field("productTitle", &I::product_title),
                           json::field("confirmModelCalls", &I::confirm_model_calls));
  }
};

// READY only ever lets the replay start: a returned report never carries it.
// WAITING is a precondition the seller can fix; BLOCKED is rules mode or a
// replay that never reached the model; COMPLETED and FAILED end a replay.
enum class AcceptanceStatus : std::uint8_t { kReady, kWaiting, kBlocked, kCompleted, kFailed };

// One replayed question.
struct CustomerAiAcceptanceRound {
  std::uint64_t turn = 0;  // 1 to 20
  std::string customer_message;
  std::string reply;  // may be empty
  bool model_attempted = false;
  bool model_succeeded = false;
  std::vector<std::string> knowledge_ids;
  bool safety_blocked = false;
  std::vector<std::string> quality_issue_codes;  // in the order found
  std::optional<std::string> failure_reason;     // this turn's model error

  friend constexpr auto json_record(const CustomerAiAcceptanceRound*) {
    using R = CustomerAiAcceptanceRound;
    return json::record<R>(
        "CustomerAiAcceptanceRound", json::field("turn", &R::turn),
        json::field("customerMessage", &R::customer_message), json::field("reply", &R::reply),
        json::field("modelAttempted", &R::model_attempted), json::field("modelSucceeded", &R::model_succeeded),
        json::field("knowledgeIds", &R::knowledge_ids), json::field("safetyBlocked", &R::safety_blocked),
        json::field("qualityIssueCodes", &R::quality_issue_codes),
        json::field("failureReason", &R::failure_reason));
  }
};

// The result of a run and the detail of its final audit event.
struct CustomerAiAcceptanceReport {
  AcceptanceStatus status = AcceptanceStatus::kWaiting;
  std::string store_id;       // trimmed input
  std::string product_title;  // trimmed input
  std::string provider;       // name of the settings' AI source
  std::string model;
  bool real_model_called = false;
  std::uint64_t model_call_count = 0;  // a turn with the quality rewrite counts 2
  std::uint64_t model_success_count = 0;
  std::uint64_t confirmed_knowledge_count = 0;
  std::uint64_t safety_block_count = 0;
  std::optional<std::string> failure_reason;  // none only for COMPLETED
  std::vector<CustomerAiAcceptanceRound> rounds;

  friend constexpr auto json_record(const CustomerAiAcceptanceReport*) {
    using R = CustomerAiAcceptanceReport;
    return json::record<R>(
        "CustomerAiAcceptanceReport", json::field("status", &R::status), json::field("storeId", &R::store_id),
        json::field("productTitle", &R::product_title), json::field("provider", &R::provider),
        json::field("model", &R::model), json::field("realModelCalled", &R::real_model_called),
        json::field("modelCallCount", &R::model_call_count),
        json::field("modelSuccessCount", &R::model_success_count),
        json::field("confirmedKnowledgeCount", &R::confirmed_knowledge_count),
        json::field("safetyBlockCount", &R::safety_block_count),
        json::field("failureReason", &R::failure_reason), json::field("rounds", &R::rounds));
  }
};

}  // namespace lumora::customer

namespace lumora::json {
template <>
struct EnumText<customer::AcceptanceStatus> {
  static constexpr std::array<std::string_view, 5> names{"READY", "WAITING", "BLOCKED", "COMPLETED", "FAILED"};
};
}  // namespace lumora::json
