// The closed sets that describe the model centre's profiles: what a model
// is (AiModelType), what it can do (AiModelCapability), for which of the
// system's tasks it is offered (AiModelCallScope), whether a provider is a
// vendor's own service or a relay (AiProviderKind), and a model's health
// (AiModelHealthState).
//
// Each value travels only as its fixed lowercase name. JSON input accepts the
// name as a string or as a one-member object {"name": null}; anything else,
// and any name outside the set (case-sensitive, untrimmed), is refused with
// the reader's message, whose unknown-variant form lists the accepted names
// in declaration order. Stateless and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/json/codec.h"
#include "domain/enumerations.h"

namespace lumora::ai_model_center {

// AiProviderKind (direct, relay), AiModelType (text, vision,
// image_generation, embedding, general) and the health state are shared
// with the application's other records.
using lumora::AiModelType;
using lumora::AiProviderKind;
using AiModelHealthState = lumora::ModelHealthState;

enum class AiModelCapability : std::uint8_t {
  kText,
  kVision,
  kImageGeneration,
  kStructuredOutput,
  kEmbedding,
  kToolCall,
};

enum class AiModelCallScope : std::uint8_t {
  kCustomerReply,
  kProductRecognition,
  kImageGeneration,
  kKnowledgeBase,
};

// Health derived from the error kind of a failed test: the text trimmed and
// ASCII-lower-cased; "key_invalid" and "quota_exceeded" give their states,
// every other text (the empty one included) gives unavailable.
AiModelHealthState health_state_from_error_kind(std::string_view error_kind);

}  // namespace lumora::ai_model_center

namespace lumora::json {

template <>
struct EnumText<ai_model_center::AiModelCapability> {
  static constexpr std::array<std::string_view, 6> names{
      "text", "vision", "image_generation", "structured_output", "embedding", "tool_call"};
};

template <>
struct EnumText<ai_model_center::AiModelCallScope> {
  static constexpr std::array<std::string_view, 4> names{
      "customer_reply", "product_recognition", "image_generation", "knowledge_base"};
};

}  // namespace lumora::json
