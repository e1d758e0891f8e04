/*
 * Pins the JSON text of a customer engine summary: key order, the nested persona object, and the
 * average confidence printed for a whole number and for NaN.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/json/json.h"
#include "customer/customer_engine_summary.h"

namespace lumora::customer {
namespace {

TEST(CustomerEngineSummary, WritesPersonaFirstAndNonFiniteAverageAsNull) {
  // The count of -1 must reach the text unchanged, so the writer does not clamp it, and the
  // average of 1 must print as 1.0 because the field is a double.
  CustomerEngineSummary summary{.active_persona = {"professional", "专业型", "准确、简洁、少营销"},
                                .ai_reply_status = "legacy_compatible",
                                .total_reply_plans = 3,
                                .human_review_count = -1,
                                .feedback_count = 0,
                                .corrected_feedback_count = 0,
                                .approved_feedback_count = 0,
                                .rejected_feedback_count = 0,
                                .average_confidence = 1,
                                .recent_quality = "待反馈"};
  EXPECT_EQ(json::to_text(summary),
            R"({"active_persona":{"id":"professional","name":"专业型","tone":"准确、简洁、少营销"},)"
            R"("ai_reply_status":"legacy_compatible","total_reply_plans":3,"human_review_count":-1,)"
            R"("feedback_count":0,"corrected_feedback_count":0,"approved_feedback_count":0,)"
            R"("rejected_feedback_count":0,"average_confidence":1.0,"recent_quality":"待反馈"})");
  // JSON has no literal for NaN, so null keeps the text parseable.
  summary.average_confidence = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(json::to_text(summary).find(R"("average_confidence":null,)"), std::string::npos);
}

}  // namespace
}  // namespace lumora::customer
