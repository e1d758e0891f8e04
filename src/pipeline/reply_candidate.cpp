#include "pipeline/reply_candidate.h"

#include <algorithm>

namespace lumora::pipeline {

double knowledge_confidence(double score) { return std::clamp(0.72 + 0.24 * score, 0.72, 0.96); }

double knowledge_fallback_confidence(double score) { return std::clamp(0.55 + 0.35 * score, 0.55, 0.9); }

double model_reply_confidence(std::optional<double> best_score) {
  if (!best_score || *best_score < 0.08) return 0.55;
  return std::clamp(0.68 + 0.24 * *best_score, 0.68, 0.92);
}

ReplyCandidate build_reply_candidate(std::string_view text, const CompiledRules& /*rules*/,
                                     std::span<const KnowledgeEntry> /*knowledge*/,
                                     const std::vector<Replacement>& replacements,
                                     const ai_model_center::Settings& settings,
                                     const std::optional<std::string>& /*api_key*/,
                                     std::span<const ConversationTurn> /*recent_turns*/) {
  ReplyCandidate candidate;
  candidate.replaced_text = apply_replacements(text, replacements, ReplacementScope::kIncoming);
  candidate.reply_text = settings.fallback_reply;
  candidate.decision_source = std::string(kFallbackSource);
  candidate.confidence = kFallbackConfidence;
  return candidate;
}

}  // namespace lumora::pipeline
