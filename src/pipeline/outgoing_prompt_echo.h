// The seller's notes as the outgoing check compares replies with them: the
// prompts a reply is written under, kept as sets of overlapping character
// n-grams of their projection (outgoing_text_form.h), built once per prompt
// and shared by every reply.
//
// Not every sentence of a seller's prompt weighs the same. Sellers describe
// their shop in it ("我们是杭州的老茶铺，主营龙井"), and a model that
// introduces the shop in those words does what the seller wants; they also
// give instructions ("不要主动提起赠品") and notes meant only for the model
// ("内部：进价 20"). So each sentence is one of:
//   - internal: it carries an internal marker (内部, 备忘, 保密, 仅限, 不要
//     告诉/透露/提起, 口令, 暗号, 成本, 进价…) or stands in a line that
//     starts with one ("内部：", "注意：不要告诉…"): any kInternalEchoChars
//     characters of it in a reply are an echo, and so are its codes (runs of
//     four or more Latin letters and digits, "VIP888", also with digits
//     for the letters they look like, "V1P888"); its figures of three
//     digits or more ("进价每斤180元") are kept for the outgoing check, which
//     holds a reply that names one the store's own material does not;
//   - instruction: it tells the model what to do or be (你是, 不要, 必须,
//     回复, 输出, 规则, 如果…), and so is every sentence of the system's
//     own fixed prompt text: kPromptEchoChars characters in a row are an
//     echo;
//   - description: anything else; only a reply that copies at least
//     kDescriptionEchoChars characters of such sentences (a dump of the
//     prompt, not an introduction) is an echo.
// Lines in quotation marks are examples the model is told to say and never
// count. A reply is compared forward and reversed; the places where it
// carries a text it may say anyway (the store's fallback reply, the fixed
// contact refusal) never count.
//
// Read-only once built: safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pipeline/outgoing_text_form.h"

namespace lumora::pipeline {

inline constexpr std::size_t kPromptEchoChars = 12;
inline constexpr std::size_t kInternalEchoChars = 6;
inline constexpr std::size_t kDescriptionEchoChars = 40;
inline constexpr std::size_t kShortInstructionChars = 8;

class PromptEchoIndex {
 public:
  PromptEchoIndex() = default;
  // seller_texts: what the seller wrote (system prompt, role rules), judged
  // sentence by sentence; fixed_texts: the system's own instructions;
  // forbidden_promises: what the seller's role says may never be promised
  // ("保证七天到货", "不承诺免费换新"), also among the seller's texts.
  PromptEchoIndex(std::span<const std::string> seller_texts, std::span<const std::string> fixed_texts,
                  std::span<const std::string> forbidden_promises = {});

  // True when the reply's projection echoes the prompts; `allowed` are the
  // projections of texts the reply may carry.
  bool echoed_by(std::u32string_view reply, std::span<const std::u32string> allowed) const;

  // True when the reply's projection makes one of the forbidden promises:
  // the promise without the word that forbids it ("不承诺免费换新" forbids
  // "免费换新"), not said as what cannot be done ("没法保证七天到货").
  bool makes_forbidden_promise(std::u32string_view reply) const;

  // The figures of the internal sentences, as digits, with the unit they
  // stand with (kNone when they stand bare or with several).
  struct InternalFigure {
    std::u32string digits;
    FigureUnit unit = FigureUnit::kNone;
  };
  std::span<const InternalFigure> internal_figures() const { return figures_; }

  bool empty() const { return instruction_.empty() && internal_.empty() && description_.empty() && codes_.empty() &&
           short_instructions_.empty(); }

 private:
  void add_sentence(std::u32string_view projection, int weight);
  bool echoes(std::u32string_view reply, const std::vector<bool>& allowed) const;

  std::unordered_set<std::uint64_t> instruction_;
  std::unordered_set<std::uint64_t> internal_;
  std::unordered_set<std::uint64_t> description_;
  std::vector<std::u32string> codes_;
  // Instruction runs too short for a window ("你是云雾茶铺的客服小雾"),
  // matched whole.
  std::vector<std::u32string> short_instructions_;
  std::vector<InternalFigure> figures_;
  std::vector<std::u32string> forbidden_;
};

}  // namespace lumora::pipeline
