/*
 * Gives text two forms to compare: a normalised string and a set of terms. Both walk the UTF-8 one
 * character at a time and keep bytes that do not decode. text_terms does not normalise its input,
 * so the form passed in decides which terms come out.
 */
#include "pipeline/matching_text.h"

#include <array>
#include <vector>

#include "common/text.h"
#include "pipeline/simplified_characters.h"

namespace lumora::pipeline {
namespace {

// The CJK punctuation the matching form drops, beside white space and ASCII
// punctuation.
constexpr std::array<char32_t, 20> kMatchingCjkPunctuation{
    U'，', U'。', U'！', U'？', U'、', U'；', U'：', U'～', U'·', U'…',
    U'（', U'）', U'【', U'】', U'《', U'》', U'“', U'”', U'‘', U'’'};

// Greeting words the matching form drops once from its start, tried in this
// order (longer forms before their prefixes).
constexpr std::array<std::string_view, 10> kLeadingGreetings{
    "你好老板", "您好老板", "你好呀", "您好呀", "你好", "您好", "哈喽", "hello", "hi", "亲"};

bool is_ascii_alnum(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

bool is_matching_cjk_punctuation(char32_t c) {
  for (char32_t p : kMatchingCjkPunctuation) {
    if (p == c) return true;
  }
  return false;
}

}  // namespace

std::string strip_cjk_punctuation(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char ch = decode_utf8_at(text, i);
    char32_t c = ch.code_point;
    bool drop = ch.valid && (is_white_space(c) || is_ascii_punctuation(c) || is_matching_cjk_punctuation(c));
    // Undecodable bytes are copied as they stand. The loop relies on ch.length being at least 1
    // for them too, or it would not end.
    if (!drop) out.append(text.substr(i, ch.length));
    i += ch.length;
  }
  return out;
}

std::string normalize_for_matching(std::string_view text) {
  // Lower-casing and stripping come before the greeting test, so "Hello, 有货吗？" becomes "hello有货吗"
  // and then "有货吗", and "你好，老板" meets the greeting "你好老板".
  std::string form = strip_cjk_punctuation(simplified_characters(to_lower(trim(text))));
  for (std::string_view greeting : kLeadingGreetings) {
    if (form.starts_with(greeting)) {
      form.erase(0, greeting.size());
      break;
    }
  }
  return form;
}

std::set<std::string> text_terms(std::string_view text) {
  std::set<std::string> terms;
  std::string run;
  std::vector<std::string_view> kept;  // characters left after dropping white space and ASCII punctuation
  auto close_run = [&] {
    if (run.size() >= 2) terms.insert(ascii_lower(run));
    run.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char ch = decode_utf8_at(text, i);
    std::string_view bytes = text.substr(i, ch.length);
    char32_t c = ch.code_point;
    if (ch.valid && is_ascii_alnum(c)) {
      run += static_cast<char>(c);
    } else {
      close_run();
    }
    // CJK punctuation stays, unlike in strip_cjk_punctuation, so it takes part in pairs.
    if (!ch.valid || !(is_white_space(c) || is_ascii_punctuation(c))) kept.push_back(bytes);
    i += ch.length;
  }
  // A run that reaches the end of the text has no later character to close it.
  close_run();
  // Pairs join across dropped characters and keep their case: "M码 XL" gives "M码", "码X" and "XL",
  // beside the run term "xl". Fewer than two kept characters give no pair.
  for (std::size_t i = 1; i < kept.size(); ++i) {
    std::string pair(kept[i - 1]);
    pair += kept[i];
    terms.insert(std::move(pair));
  }
  return terms;
}

}  // namespace lumora::pipeline
