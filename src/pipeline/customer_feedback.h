// The seller's feedback on a reply: one row of `customer_feedback`, written
// when the seller teaches the system from a conversation, which also marks
// that conversation's quality rows as reviewed by a person.
//
// Stateless; runs on the caller's connection and thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/codec.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::pipeline {

enum class FeedbackType : std::uint8_t { kCorrected, kApproved, kRejected };

struct CustomerFeedback {
  std::string id;
  std::optional<std::string> task_id;
  std::string original_question;
  std::string ai_reply;
  std::string human_reply;
  FeedbackType feedback_type = FeedbackType::kApproved;
  std::string created_at;
};

// Stores the feedback, replacing a row with the same id, then marks every
// quality row of its task (when it has one) as reviewed by a person. Fails
// with the database's text; a feedback row already written stays.
Status record_customer_feedback(db::DbConnection& connection, const CustomerFeedback& feedback);

}  // namespace lumora::pipeline

namespace lumora::json {
template <>
struct EnumText<pipeline::FeedbackType> {
  static constexpr std::array<std::string_view, 3> names{"corrected", "approved", "rejected"};
};
}  // namespace lumora::json
