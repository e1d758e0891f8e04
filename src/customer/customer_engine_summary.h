// The customer engine's summary, the answer of "get_customer_engine_summary":
// the persona in use, reply-plan and review counts, feedback counts and the
// engine's quality words. Plain records; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/record.h"

namespace lumora::customer {

// The persona reported as in use.
struct ActivePersona {
  std::string id;
  std::string name;
  std::string tone;

  friend constexpr auto json_record(const ActivePersona*) {
    return json::record<ActivePersona>("ActivePersona", json::field("id", &ActivePersona::id),
                                       json::field("name", &ActivePersona::name),
                                       json::field("tone", &ActivePersona::tone));
  }
};

struct CustomerEngineSummary {
  ActivePersona active_persona;
  std::string ai_reply_status;
  std::int64_t total_reply_plans = 0;
  std::int64_t human_review_count = 0;
  std::int64_t feedback_count = 0;
  std::int64_t corrected_feedback_count = 0;
  std::int64_t approved_feedback_count = 0;
  std::int64_t rejected_feedback_count = 0;
  double average_confidence = 0;
  std::string recent_quality;

  friend constexpr auto json_record(const CustomerEngineSummary*) {
    using S = CustomerEngineSummary;
    return json::record<S>(
        "CustomerEngineSummary", json::field("active_persona", &S::active_persona),
        json::field("ai_reply_status", &S::ai_reply_status),
        json::field("total_reply_plans", &S::total_reply_plans),
        json::field("human_review_count", &S::human_review_count),
        json::field("feedback_count", &S::feedback_count),
        json::field("corrected_feedback_count", &S::corrected_feedback_count),
        json::field("approved_feedback_count", &S::approved_feedback_count),
        json::field("rejected_feedback_count", &S::rejected_feedback_count),
        json::field("average_confidence", &S::average_confidence),
        json::field("recent_quality", &S::recent_quality));
  }
};

}  // namespace lumora::customer
