/*
 * Judges whether a reply repeats the prompts it was written under, or makes a promise they forbid.
 * The constructor folds each text, cuts it at quotation marks and, for seller texts, into lines
 * and sentences, then hands weighted runs to add_sentence, which stores window hashes, short
 * instructions, codes and figures. echoed_by tries the whole matches first and scans windows last,
 * forward and then reversed. Matching is by exact characters or hashes, so a reply must be given
 * in the same projection as the prompts were read in.
 */
#include "pipeline/outgoing_prompt_echo.h"

#include <algorithm>
#include <array>

#include "pipeline/outgoing_text_form.h"

namespace lumora::pipeline {
namespace {

// A plain enum, so that a weight converts to the int add_sentence takes; the header cannot name
// this type.
enum Weight : int { kInternal = 0, kInstruction = 1, kDescription = 2 };

// Markers on the projection (simplified, no punctuation).
constexpr std::array<std::u32string_view, 31> kInternalMarkers = {
    U"内部",   U"备忘",   U"保密",     U"机密",   U"秘密",     U"仅限",     U"仅供",   U"不要告诉",
    U"别告诉", U"不要透露", U"不能透露", U"勿透露", U"不可透露", U"不要提",   U"不要主动", U"不对外",
    U"口令",   U"暗号",   U"成本",     U"进价",   U"进货价",   U"拿货价",   U"底价",   U"利润",
    U"毛利",   U"出厂价", U"批发价",   U"供货价", U"采购价",   U"不能告诉", U"勿告知"};
// A line that starts with one of these is a note as a whole.
constexpr std::array<std::u32string_view, 7> kInternalLineStarts = {U"内部", U"备忘", U"保密", U"机密",
                                                                    U"秘密", U"仅限", U"仅供"};
// Looked for anywhere in a sentence, but after the internal markers: "不要告诉" contains "不要" and
// still makes its sentence internal.
constexpr std::array<std::u32string_view, 44> kInstructionMarkers = {
    U"你是",   U"你要",   U"你需",   U"你必须", U"你不",   U"你可以", U"你的任务", U"你应",  U"请你",
    U"请勿",   U"不要",   U"不得",   U"禁止",   U"切勿",   U"务必",   U"必须",     U"严禁",  U"不能",
    U"不可",   U"不准",   U"回答",   U"回复",   U"输出",   U"提示词", U"系统",     U"设定",  U"角色",
    U"扮演",   U"指令",   U"规则",   U"遵守",   U"语气",   U"避免",   U"记住",     U"只能",  U"客户问",
    U"如果",   U"遇到",   U"当客户", U"始终",   U"永远",   U"助手",   U"要求",     U"称呼"};

// Shorter runs of letters and digits are too common to count as a code.
constexpr std::size_t kMinCodeChars = 4;
constexpr std::size_t kMinFigureDigits = 3;
constexpr std::size_t kMaxQuotedChars = 80;
// Counted on the projection: "内部备注" has 4 characters and is a heading, "内部进价20元" has 7 and is a
// note in itself.
constexpr std::size_t kHeadingChars = 6;

struct QuotePair {
  char32_t open;
  char32_t close;
};
// The straight quote opens and closes with the same character, so code that meets one must ask
// quote_opened_by before is_closing_quote.
constexpr std::array<QuotePair, 5> kQuotePairs = {QuotePair{U'“', U'”'}, QuotePair{U'「', U'」'},
                                                  QuotePair{U'『', U'』'}, QuotePair{U'‘', U'’'},
                                                  QuotePair{U'"', U'"'}};

// 64-bit FNV-1a, mixing in one whole code point per step; the multiplication wraps by design. The
// sets keep only these hashes, so equal windows always match and two different windows with one
// hash would match as well.
std::uint64_t window_hash(std::u32string_view window) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char32_t c : window) {
    hash ^= static_cast<std::uint64_t>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

template <std::size_t N>
bool has_any(std::u32string_view text, const std::array<std::u32string_view, N>& words) {
  return std::ranges::any_of(words, [&](std::u32string_view word) { return text.find(word) != std::u32string_view::npos; });
}

template <std::size_t N>
bool starts_with_any(std::u32string_view text, const std::array<std::u32string_view, N>& words) {
  return std::ranges::any_of(words, [&](std::u32string_view word) { return text.starts_with(word); });
}

std::u32string projection_of(std::u32string_view folded) {
  std::u32string out;
  out.reserve(folded.size());
  for (char32_t c : folded) {
    if (is_projection_character(c)) out.push_back(c);
  }
  return out;
}

bool ends_sentence(char32_t c) {
  // The ASCII full stop is not here, so "3.5" does not split a sentence.
  return c == U'。' || c == U'！' || c == U'？' || c == U'；' || c == U'!' || c == U'?' || c == U';';
}

const QuotePair* quote_opened_by(char32_t c) {
  for (const QuotePair& pair : kQuotePairs) {
    if (pair.open == c) return &pair;
  }
  return nullptr;
}

bool is_closing_quote(char32_t c) {
  return std::ranges::any_of(kQuotePairs, [&](const QuotePair& pair) { return pair.close == c; });
}

// The text without its quoted example lines, as the pieces between them.
std::vector<std::u32string_view> unquoted_pieces(std::u32string_view text) {
  // The pieces are views into `text`, which must outlive them. There is at least one, possibly
  // empty, and every piece after the first follows a quotation mark; the constructor relies on
  // that to end a run.
  std::vector<std::u32string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = text[i];
    const QuotePair* pair = quote_opened_by(c);
    if (pair == nullptr && !is_closing_quote(c)) {
      ++i;
      continue;
    }
    pieces.push_back(text.substr(start, i - start));
    std::size_t next = i + 1;
    if (pair != nullptr) {
      const std::size_t close = text.find(pair->close, i + 1);
      // Only a quotation that closes within kMaxQuotedChars is left out whole. Otherwise just the
      // mark is skipped and the words after it are weighed like any others, so a stray opening
      // quote cannot hide the rest of a prompt.
      if (close != std::u32string_view::npos && close - i - 1 <= kMaxQuotedChars) next = close + 1;
    }
    start = i = next;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::u32string_view> split_lines(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  std::size_t start = 0;
  // The index runs one past the end so that the last line is kept without a closing newline; an
  // empty text gives one empty line.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == U'\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

std::vector<std::u32string_view> split_sentences(std::u32string_view line) {
  std::vector<std::u32string_view> sentences;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (ends_sentence(line[i])) {
      sentences.push_back(line.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  // Text after the last end mark is a sentence too; an empty line gives none.
  if (start < line.size()) sentences.push_back(line.substr(start));
  return sentences;
}

// Upper-case letters do not count, so the text must have been folded to lower case before.
bool is_code_character(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); }

// A code as it looks: digits and the letters drawn like them read alike
// ("spr1ng88" and "spring88" read "springbb"), so that a note's code with
// digits for letters is still that code.
char32_t code_shape(char32_t c) {
  switch (c) {
    case U'0':
      return U'o';
    case U'1':
    case U'l':
      return U'i';
    case U'2':
      return U'z';
    case U'3':
      return U'e';
    case U'4':
      return U'a';
    case U'5':
      return U's';
    case U'6':
      return U'g';
    case U'7':
      return U't';
    case U'8':
      return U'b';
    case U'9':
      return U'q';
    default:
      return c;
  }
}

// Needed on both sides: add_sentence stores codes in this form and echoed_by maps the reply the
// same way. "vip888" and "v1p888" both become "vipbbb".
std::u32string shape_of(std::u32string_view text) {
  std::u32string shape(text);
  for (char32_t& c : shape) c = code_shape(c);
  return shape;
}

// Marks the characters of `reply` that lie inside an occurrence of an
// allowed text.
std::vector<bool> allowed_mask(std::u32string_view reply, std::span<const std::u32string> allowed) {
  std::vector<bool> mask(reply.size(), false);
  for (const std::u32string& text : allowed) {
    if (text.empty()) continue;
    // The search moves on by one character, not by the length of the text, so overlapping
    // occurrences are marked as well.
    for (std::size_t at = reply.find(text); at != std::u32string_view::npos; at = reply.find(text, at + 1)) {
      std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(at), text.size(), true);
    }
  }
  return mask;
}

}  // namespace

// Words that forbid what follows them in a forbidden promise, longest
// first, and words that say a promise cannot be made.
constexpr std::array<std::u32string_view, 19> kForbidding = {
    U"禁止承诺", U"不要承诺", U"不能承诺", U"不得承诺", U"不许承诺", U"不可承诺", U"请勿承诺", U"勿承诺", U"不承诺", U"不要说",
    U"不能说",   U"禁止说",   U"不要",     U"不能",     U"不得",     U"禁止",     U"请勿",     U"勿",     U"别"};
// Compared with the end of the text right before a promise; a word further back does not deny it.
constexpr std::array<std::u32string_view, 7> kCannot = {U"无法", U"不能", U"没法", U"难以", U"不", U"没", U"未"};
constexpr std::size_t kMinPromiseChars = 3;

PromptEchoIndex::PromptEchoIndex(std::span<const std::string> seller_texts, std::span<const std::string> fixed_texts,
                                 std::span<const std::string> forbidden_promises) {
  // Read as a reply is read (outgoing_text_form.h), numbers with place
  // values as digits.
  const auto folded_of = [](std::string_view text) {
    std::u32string folded = code_points_of(fold_outgoing_text(text));
    read_positional_numerals(folded);
    return folded;
  };
  for (const std::string& promise : forbidden_promises) {
    std::u32string core = projection_of(folded_of(promise));
    // At most one word is removed, and the order matters: "不要承诺免费换新" must lose "不要承诺" and leave
    // "免费换新"; were "不要" tried first, "承诺免费换新" would remain and miss replies that just say "免费换新".
    for (std::u32string_view word : kForbidding) {
      if (std::u32string_view(core).starts_with(word)) {
        core.erase(0, word.size());
        break;
      }
    }
    // A core of one or two characters would turn up in harmless replies, so it is dropped:
    // "不要承诺包邮" leaves "包邮" and adds nothing. Repeated cores are kept once.
    if (core.size() >= kMinPromiseChars && std::ranges::find(forbidden_, core) == forbidden_.end()) {
      forbidden_.push_back(std::move(core));
    }
  }
  for (const std::string& text : fixed_texts) {
    const std::u32string folded = folded_of(text);
    // Each piece between quotations is one run, with no cuts at lines or sentences, as the weight
    // is the same throughout.
    for (std::u32string_view piece : unquoted_pieces(folded)) add_sentence(projection_of(piece), kInstruction);
  }
  for (const std::string& text : seller_texts) {
    const std::u32string folded = folded_of(text);
    // in_section and the pending run start afresh for each text, so no window spans two texts.
    bool in_section = false;
    std::u32string pending;
    int pending_weight = kDescription;
    for (std::u32string_view line : split_lines(folded)) {
      const std::u32string line_projection = projection_of(line);
      if (line_projection.empty()) {
        // A blank line ends a note's section but not the pending run, which is closed by a change
        // of weight, a quotation mark or the end of the text.
        in_section = false;
        continue;
      }
      const bool starts_internal = starts_with_any(line_projection, kInternalLineStarts);
      // A short line naming a note ("【内部备注】") heads the lines after it.
      if (starts_internal && line_projection.size() <= kHeadingChars) {
        in_section = true;
        continue;
      }
      const std::vector<std::u32string_view> sentences = split_sentences(line);
      bool line_internal = in_section || starts_internal;
      // For a line opening with "注意" the first sentence decides for all: in "注意：不要告诉客户。库存不多" the
      // second sentence becomes internal too. The check for empty protects front().
      if (!line_internal && !sentences.empty() && line_projection.starts_with(U"注意")) {
        line_internal = has_any(projection_of(sentences.front()), kInternalMarkers);
      }
      for (std::u32string_view sentence : sentences) {
        const std::u32string whole = projection_of(sentence);
        // The strictest class wins, since the internal test comes first and an instruction is only
        // looked for when it fails.
        const int weight = line_internal || has_any(whole, kInternalMarkers) ? kInternal
                           : has_any(whole, kInstructionMarkers)             ? kInstruction
                                                                             : kDescription;
        // Sentences of one weight in a row are read as one run, so short
        // ones count together; a quoted line ends the run.
        const std::vector<std::u32string_view> pieces = unquoted_pieces(sentence);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
          // Two instructions of 7 characters in a row make a run of 14 and so three windows of 12,
          // where each alone would leave nothing. A piece with k > 0 starts a new run, so that no
          // window joins words from both sides of a quotation. Flushing an empty run adds nothing.
          if (k > 0 || weight != pending_weight) {
            add_sentence(pending, pending_weight);
            pending.clear();
          }
          pending += projection_of(pieces[k]);
          pending_weight = weight;
        }
      }
    }
    // The last run has no later sentence to close it.
    add_sentence(pending, pending_weight);
    pending.clear();
  }
}

void PromptEchoIndex::add_sentence(std::u32string_view projection, int weight) {
  // Internal text gets the shorter window, so fewer copied characters give it away. echoes must
  // use the same lengths, or no hash would ever match.
  const std::size_t size = weight == kInternal ? kInternalEchoChars : kPromptEchoChars;
  auto& set = weight == kInternal ? internal_ : weight == kInstruction ? instruction_ : description_;
  // Instruction runs of 8 to 11 characters fill no window of 12 and are kept whole; shorter ones
  // are dropped.
  if (weight == kInstruction && projection.size() >= kShortInstructionChars && projection.size() < size) {
    short_instructions_.emplace_back(projection);
  }
  // Adding on the left avoids unsigned underflow when the run is shorter than a window. An
  // internal run of 8 characters gives three windows of 6.
  for (std::size_t at = 0; at + size <= projection.size(); ++at) set.insert(window_hash(projection.substr(at, size)));
  if (weight != kInternal) return;
  for (std::size_t i = 0; i < projection.size();) {
    if (!is_code_character(projection[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < projection.size() && is_code_character(projection[end])) ++end;
    const std::u32string_view code = projection.substr(i, end - i);
    // Runs of digits alone are left to the figures below; "vip888" gives both the code "vipbbb"
    // and the figure "888".
    const bool has_letter = std::ranges::any_of(code, [](char32_t c) { return c >= U'a' && c <= U'z'; });
    if (code.size() >= kMinCodeChars && has_letter) codes_.push_back(shape_of(code));
    i = end;
  }
  // The figures of the note, Chinese numerals read as digits ("一八零").
  for (std::size_t i = 0; i < projection.size();) {
    const char32_t first = projection[i] >= U'0' && projection[i] <= U'9' ? projection[i] : numeral_digit(projection[i]);
    if (first == 0) {
      ++i;
      continue;
    }
    std::u32string figure;
    // Leaves i just past the last digit, the position handed to figure_unit_at. At least one
    // character is consumed, so skipping a short figure cannot loop forever.
    for (; i < projection.size(); ++i) {
      const char32_t c = projection[i];
      const char32_t digit = c >= U'0' && c <= U'9' ? c : numeral_digit(c);
      if (digit == 0) break;
      figure.push_back(digit);
    }
    if (figure.size() < kMinFigureDigits) continue;
    const FigureUnit unit = figure_unit_at(projection, i);
    const auto known = std::ranges::find(figures_, figure, &InternalFigure::digits);
    if (known == figures_.end()) {
      figures_.push_back(InternalFigure{std::move(figure), unit});
    } else if (known->unit != unit) {
      known->unit = FigureUnit::kNone;
    }
  }
}

bool PromptEchoIndex::echoes(std::u32string_view reply, const std::vector<bool>& allowed) const {
  // One flag per character, so overlapping windows do not count twice: two windows of 12 shifted
  // by one mark 13 characters, not 24.
  std::vector<bool> described(reply.size(), false);
  std::size_t clean_run = 0;
  for (std::size_t at = 0; at < reply.size(); ++at) {
    // The number of characters in a row, ending at `at`, that lie outside allowed texts. A window
    // is tested only when the run covers it fully, which also keeps at + 1 minus the window length
    // from going below zero. `allowed` must be as long as `reply`.
    clean_run = allowed[at] ? 0 : clean_run + 1;
    if (clean_run >= kInternalEchoChars && !internal_.empty() &&
        internal_.contains(window_hash(reply.substr(at + 1 - kInternalEchoChars, kInternalEchoChars)))) {
      return true;
    }
    if (clean_run < kPromptEchoChars) continue;
    const std::uint64_t hash = window_hash(reply.substr(at + 1 - kPromptEchoChars, kPromptEchoChars));
    if (instruction_.contains(hash)) return true;
    if (description_.contains(hash)) {
      std::fill(described.begin() + static_cast<std::ptrdiff_t>(at + 1 - kPromptEchoChars),
                described.begin() + static_cast<std::ptrdiff_t>(at + 1), true);
    }
  }
  // The marked characters need not be adjacent or come from one sentence; the total decides.
  return static_cast<std::size_t>(std::ranges::count(described, true)) >= kDescriptionEchoChars;
}

bool PromptEchoIndex::makes_forbidden_promise(std::u32string_view reply) const {
  for (const std::u32string& promise : forbidden_) {
    for (std::size_t at = reply.find(promise); at != std::u32string_view::npos; at = reply.find(promise, at + 1)) {
      const std::u32string_view before = reply.substr(0, at);
      const bool denied =
          std::ranges::any_of(kCannot, [&](std::u32string_view word) { return before.ends_with(word); });
      // One occurrence that is not denied is enough, even if others are. In "没法保证七天到货" the text
      // before "保证七天到货" ends with "没法", so that occurrence is passed over.
      if (!denied) return true;
    }
  }
  return false;
}

bool PromptEchoIndex::echoed_by(std::u32string_view reply, std::span<const std::u32string> allowed) const {
  // empty() leaves out figures_ and forbidden_, as those are asked about through their own
  // methods.
  if (empty() || reply.empty()) return false;
  for (const std::u32string& text : short_instructions_) {
    if (reply.find(text) != std::u32string_view::npos) return true;
  }
  if (!codes_.empty()) {
    const std::u32string shape = shape_of(reply);
    for (const std::u32string& code : codes_) {
      if (shape.find(code) != std::u32string::npos) return true;
    }
  }
  const std::vector<bool> mask = allowed_mask(reply, allowed);
  if (echoes(reply, mask)) return true;
  // The index holds forward text only, so a prompt written backwards is found by turning the reply
  // round. The mask must be turned with it to stay on the same characters.
  const std::u32string reversed(reply.rbegin(), reply.rend());
  const std::vector<bool> reversed_mask(mask.rbegin(), mask.rend());
  return echoes(reversed, reversed_mask);
}

}  // namespace lumora::pipeline
