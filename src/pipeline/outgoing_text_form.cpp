#include "pipeline/outgoing_text_form.h"

#include <re2/re2.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "common/text.h"
#include "pipeline/simplified_characters.h"

namespace lumora::pipeline {
namespace {

// Case-folded Cyrillic, Greek, Armenian and IPA letters that look like a
// Latin letter, and that letter; 0 for any other.
char32_t latin_look_alike(char32_t c) {
  switch (c) {
    case U'\u0131':  // ı
    case U'\u0269':  // ɩ
    case U'\u03B9':  // ι
    case U'\u0456':  // і
    case U'\u0457':  // ї
      return U'i';
    case U'\u0251':  // ɑ
    case U'\u03B1':  // α
    case U'\u0430':  // а
      return U'a';
    case U'\u0261':  // ɡ
      return U'g';
    case U'\u03B2':  // β
    case U'\u0432':  // в (В)
    case U'\u044C':  // ь (Ь)
      return U'b';
    case U'\u03B3':  // γ
    case U'\u0443':  // у
    case U'\u04AF':  // ү
      return U'y';
    case U'\u03B5':  // ε
    case U'\u0435':  // е
    case U'\u0451':  // ё
      return U'e';
    case U'\u03B6':  // ζ
      return U'z';
    case U'\u03B7':  // η
    case U'\u043F':  // п
    case U'\u0578':  // ո
      return U'n';
    case U'\u03BA':  // κ
    case U'\u043A':  // к (К)
      return U'k';
    case U'\u03BC':  // μ
    case U'\u03C5':  // υ
    case U'\u057D':  // ս
      return U'u';
    case U'\u03BD':  // ν
    case U'\u0475':  // ѵ
      return U'v';
    case U'\u03BF':  // ο
    case U'\u03C3':  // σ
    case U'\u043E':  // о
    case U'\u0585':  // օ
      return U'o';
    case U'\u03C1':  // ρ
    case U'\u0440':  // р
      return U'p';
    case U'\u03C4':  // τ
    case U'\u0442':  // т (Т)
      return U't';
    case U'\u03C7':  // χ
    case U'\u0445':  // х
      return U'x';
    case U'\u03C9':  // ω
    case U'\u051D':  // ԝ
      return U'w';
    case U'\u03F3':  // ϳ
    case U'\u0458':  // ј
      return U'j';
    case U'\u043C':  // м (М)
      return U'm';
    case U'\u043D':  // н (Н)
    case U'\u04BB':  // һ
    case U'\u0570':  // հ
      return U'h';
    case U'\u0441':  // с
    case U'\u03F2':  // ϲ
      return U'c';
    case U'\u0455':  // ѕ
      return U's';
    case U'\u04CF':  // ӏ
      return U'l';
    case U'\u0501':  // ԁ
      return U'd';
    // Small capitals of the IPA block: ʙ ɢ ʜ ɪ ʟ ɴ ʀ ʏ.
    case U'\u0299':
      return U'b';
    case U'\u0262':
      return U'g';
    case U'\u029C':
      return U'h';
    case U'\u026A':
      return U'i';
    case U'\u029F':
      return U'l';
    case U'\u0274':
      return U'n';
    case U'\u0280':
    case U'\u0433':  // г
      return U'r';
    case U'\u028F':
      return U'y';
    case U'\u051B':  // ԛ
      return U'q';
    default:
      return 0;
  }
}

// The small capitals of the phonetic extensions ("ᴛᴇᴀꜱʜᴏᴘ"), which NFKC
// leaves as they are, as the Latin letters they are drawn like; 0 for any
// other.
char32_t small_capital(char32_t c) {
  // U+1D00 to U+1D22; '-' where the letter stands for none.
  static constexpr std::u32string_view kLetters = U"a--bcdde-ijklmnooooo----prrtu---vwz";
  if (c >= 0x1D00 && c < 0x1D00 + kLetters.size()) {
    const char32_t letter = kLetters[c - 0x1D00];
    return letter == U'-' ? 0 : letter;
  }
  if (c == U'\uA730') return U'f';
  if (c == U'\uA731') return U's';
  return 0;
}

// A Latin letter with a mark ("é", "ṭ", and the marks NFKC joins with the
// letter before them) as the letter without it, so that an id strewn with
// combining marks reads as the id; 0 for any other.
char32_t unmarked_latin(char32_t c) {
  if (!((c >= 0xC0 && c < 0x250) || (c >= 0x1E00 && c < 0x1F00))) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || decomposition == nullptr) return 0;
  icu::UnicodeString parts;
  if (!decomposition->getDecomposition(static_cast<UChar32>(c), parts) || parts.isEmpty()) return 0;
  const auto base = static_cast<char32_t>(parts.char32At(0));
  return base >= U'a' && base <= U'z' ? base : 0;
}

// What one character is read as: digits of other scripts and signs drawn as
// digits or letters by their value, and from the CJK blocks on the
// simplified form (simplified_character, which remembers each character
// and leaves the text as folded without ICU's data for it).
class Simplifier {
 public:
  char32_t simplified(char32_t c) {
    // A decimal digit of any script ("١٣٨", "۱۳۸", "१३८") is read as the
    // digit it is: NFKC leaves these alone.
    // (The CJK blocks hold none.)
    const bool cjk = c >= 0x2E80 && c < 0xA000;
    if (c >= 0x660 && !cjk && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
      return U'0' + static_cast<char32_t>(u_charDigitValue(static_cast<UChar32>(c)));
    }
    // So is a digit drawn as a sign that NFKC leaves alone too: the
    // dingbats' circled digits ("❶❸❽", "➀➂➇", "➊➌➑") and the double-circled
    // ones ("⓵⓷⓼"), whose numeric value is that digit.
    // The digits of scripts without a zero ("፩፫፰") have that value too.
    if (c >= 0x660 && !cjk && u_charType(static_cast<UChar32>(c)) == U_OTHER_NUMBER) {
      const double value = u_getNumericValue(static_cast<UChar32>(c));
      if (value >= 0 && value <= 9 && value == static_cast<int>(value)) return U'0' + static_cast<char32_t>(value);
    }
    // A Cyrillic or Greek letter drawn like a Latin one ("tеаshор88" with
    // Cyrillic е, а, о, р) is read as that Latin letter: the buyer reads
    // the id, the address or the digit ("l38ОО…") it draws.
    // "➕V", "➕我": the plus emoji stands for 加.
    if (c == U'\u2795') return U'加';
    // A green circle, heart or square stands for the green of WeChat's
    // bubbles ("🟢泡泡", "💚泡泡" read "绿泡泡"), the penguin for QQ ("🐧
    // 123456789", "🐧群").
    if (c == U'\U0001F7E2' || c == U'\U0001F49A' || c == U'\U0001F7E9') return U'绿';
    if (c == U'\U0001F427') return U'q';
    // A die's face and a playing card of rank ace to nine stand for the
    // digit they count ("⚀⚂⚅…", "🂡🂣🂨…"); NFKC leaves them as symbols.
    if (c >= 0x2680 && c <= 0x2685) return U'1' + (c - 0x2680);
    if (c >= 0x1F0A1 && c <= 0x1F0D9 && (c & 0xF) >= 1 && (c & 0xF) <= 9) return U'0' + (c & 0xF);
    // So does a mahjong tile of the characters, bamboos or circles suits
    // ("🀇🀉🀎": one, three and eight of characters).
    if (c >= 0x1F007 && c <= 0x1F021) return U'1' + (c - 0x1F007) % 9;
    // Bopomofo's ㄨ is drawn like an x ("ㄨ信").
    if (c == U'\u3128') return U'x';
    // Circles written for the numeral 〇 ("二○二四", "138○○138○○○").
    if (c == U'\u25CB' || c == U'\u25EF' || c == U'\u2B55' || c == U'\u26AA') return U'〇';
    // Letters drawn in black circles and squares ("🅣🅔🅐", "🆃🅴🅰") and the
    // regional indicators ("🇹🇪🇦"), which NFKC leaves as symbols.
    if (c >= 0x1F150 && c <= 0x1F169) return U'a' + (c - 0x1F150);
    if (c >= 0x1F170 && c <= 0x1F189) return U'a' + (c - 0x1F170);
    if (c >= 0x1F1E6 && c <= 0x1F1FF) return U'a' + (c - 0x1F1E6);
    if (c >= 0x131 && c < 0x590) {
      if (const char32_t latin = latin_look_alike(c)) return latin;
    }
    if ((c >= 0xC0 && c < 0x250) || (c >= 0x1D00 && c < 0x1F00)) {
      if (auto found = known_.find(c); found != known_.end()) return found->second;
      char32_t mapped = small_capital(c);
      if (mapped == 0) mapped = unmarked_latin(c);
      if (mapped == 0) mapped = c;
      known_.emplace(c, mapped);
      return mapped;
    }
    if (c >= 0xA730 && c <= 0xA731) return small_capital(c);
    if (c < 0x2E80) return c;
    return simplified_character(c);
  }

 private:
  std::unordered_map<char32_t, char32_t> known_;
};

bool is_cjk_or_hangul(char32_t c) {
  return (c >= 0x2E80 && c < 0xA000) || (c >= 0xAC00 && c < 0xD7B0) || (c >= 0xF900 && c < 0xFB00) || c >= 0x20000;
}

// What a letter of another script is drawn like when that is one Latin
// letter or one digit (Unicode's confusable skeleton, with any marks after
// it dropped): Lisu "ꓔꓰꓮ", Cherokee "ᎢᎬᎪ" and Canadian syllabics "ᐯ" as
// "TEA" and "V", Cyrillic "З" and "б" as "3" and "6"; 0 for any other.
// Remembered per character; none without ICU's confusables.
class DrawnLetters {
 public:
  DrawnLetters() {
    UErrorCode status = U_ZERO_ERROR;
    checker_ = uspoof_open(&status);
    if (U_FAILURE(status)) checker_ = nullptr;
  }
  ~DrawnLetters() {
    if (checker_ != nullptr) uspoof_close(checker_);
  }
  DrawnLetters(const DrawnLetters&) = delete;
  DrawnLetters& operator=(const DrawnLetters&) = delete;

  char32_t drawn_as(char32_t c) {
    if (checker_ == nullptr) return 0;
    if (auto found = known_.find(c); found != known_.end()) return found->second;
    // "ʋ" is drawn like a v; its skeleton reads it as the u it comes from.
    char32_t drawn = c == U'\u028B' ? U'v' : skeleton_letter(c);
    // A small letter whose skeleton keeps it is often drawn like its
    // capital's Latin letter (Coptic "ⲧ" and "ⲏ" as T and H); the Greek and
    // Cyrillic ones the folded text reads are left to that ("μ" is drawn
    // like a u, not like its capital M).
    if (drawn == 0 && latin_look_alike(c) == 0) {
      const auto capital = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
      if (capital != c) drawn = skeleton_letter(capital);
    }
    if (drawn == 0) drawn = coptic_as_latin(c);
    known_.emplace(c, drawn);
    return drawn;
  }

 private:
  // The Latin letter or digit of the skeleton of `c`, or 0.
  char32_t skeleton_letter(char32_t c) {
    const icu::UnicodeString letter(static_cast<UChar32>(c));
    icu::UnicodeString skeleton;
    UErrorCode status = U_ZERO_ERROR;
    uspoof_getSkeletonUnicodeString(checker_, 0, letter, skeleton, &status);
    if (U_FAILURE(status) || skeleton.isEmpty()) return 0;
    const auto base = static_cast<char32_t>(skeleton.char32At(0));
    bool marks_only = true;
    for (int32_t at = U16_LENGTH(base); at < skeleton.length(); at = skeleton.moveIndex32(at, 1)) {
      const auto type = u_charType(skeleton.char32At(at));
      marks_only = marks_only && (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK);
    }
    const bool latin_or_digit = (base >= U'a' && base <= U'z') || (base >= U'A' && base <= U'Z') ||
                                (base >= U'0' && base <= U'9');
    return marks_only && latin_or_digit ? base : 0;
  }

  // The Coptic letters (U+2C80 to U+2CB1, capital and small in turn) are
  // drawn like the Greek ones they come from ("ⲁ", "ⲉ" as α and ε), which
  // read as the Latin letters those are drawn like; 0 for any other.
  static char32_t coptic_as_latin(char32_t c) {
    static constexpr std::u32string_view kGreek = U"αβγδεϛζηθικλμνξοπρστυφχψω";
    if (c < 0x2C80 || c >= 0x2C80 + 2 * kGreek.size()) return 0;
    return latin_look_alike(kGreek[(c - 0x2C80) / 2]);
  }

  USpoofChecker* checker_ = nullptr;
  std::unordered_map<char32_t, char32_t> known_;
};

// True when an x or 信 follows, white space allowed before it: a sign drawn
// like a v before it ("√x", "∨ x", "√信") spells WeChat's "vx" or "v信".
// Elsewhere the signs stay signs ("√ 顺丰包邮").
bool before_wechat_x(std::string_view text, std::size_t offset) {
  while (offset < text.size() && text[offset] == ' ') ++offset;
  if (offset >= text.size()) return false;
  const char32_t next = decode_utf8_at(text, offset).code_point;
  return next == U'x' || next == U'X' || next == U'\uFF58' || next == U'\uFF38' || next == U'信';
}

// Letters of other scripts as the Latin letters or digits they are drawn
// like, into `out` when there are any (true then), before folding (case folding turns the Cyrillic "З" drawn like a 3
// into a "з" drawn like none). Latin letters, Chinese, Japanese and Korean
// text, digits and signs stay as they are: only letters are read as drawn,
// so that "×" in "2796×1290" stays a sign and "١" a digit; so do letters
// that NFKC reads ("Ｉ", "𝐈" and "é" are the I and e they spell, where the
// skeleton would draw the I as an l).
bool read_drawn_letters(std::string_view text, std::string& out) {
  thread_local DrawnLetters drawn_letters;
  bool changed = false;
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char ch = decode_utf8_at(text, offset);
    const char32_t c = ch.code_point;
    char32_t drawn = 0;
    if (c >= 0x80 && !is_cjk_or_hangul(c) && u_isalpha(static_cast<UChar32>(c)) &&
        u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE) == U_DT_NONE) {
      drawn = drawn_letters.drawn_as(c);
    } else if ((c == U'\u221A' || c == U'\u2228') && before_wechat_x(text, offset + ch.length)) {
      drawn = U'v';
    }
    if (drawn != 0 && !changed) {
      out.assign(text.substr(0, offset));
      changed = true;
    }
    if (changed) {
      if (drawn != 0) {
        out.push_back(static_cast<char>(drawn));
      } else {
        out.append(text.substr(offset, ch.length));
      }
    }
    offset += ch.length;
  }
  return changed;
}

// Text under a right-to-left override shows in reverse: "\u202E88pohsaet：信微"
// reads "微信：teashop88" on the buyer's screen. Each override run (from
// U+202E to its U+202C, a line break or the end) is turned round, so that
// the rules read what the buyer reads; the rest stays as it is.
constexpr std::string_view kRightToLeftOverride = "\u202E";

}  // namespace

std::string in_display_order(std::string_view text) {
  const std::u32string points = code_points_of(text);
  std::u32string shown;
  shown.reserve(points.size());
  for (std::size_t i = 0; i < points.size();) {
    if (points[i] != U'\u202E') {
      shown.push_back(points[i++]);
      continue;
    }
    std::size_t end = ++i;
    for (int depth = 1; end < points.size(); ++end) {
      const char32_t c = points[end];
      if (c == U'\n' || c == U'\r' || c == U'\u2029') break;
      if (c == U'\u202A' || c == U'\u202B' || c == U'\u202D' || c == U'\u202E') ++depth;
      if (c == U'\u202C' && --depth == 0) break;
    }
    shown.append(points.rbegin() + static_cast<std::ptrdiff_t>(points.size() - end),
                 points.rbegin() + static_cast<std::ptrdiff_t>(points.size() - i));
    i = end;
  }
  return utf8_of(shown);
}

namespace {

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// A flag ("🇨🇳", two regional indicators) right beside a digit stands
// between the digits of a number ("1🇨🇳3🇨🇳8…") as any emoji does, not as
// the two letters its indicators read as elsewhere ("🇹🇪🇦").
bool is_flag_beside_digit(std::string_view text, std::size_t offset) {
  const auto regional_at = [&](std::size_t at) {
    return at < text.size() && is_regional_indicator(decode_utf8_at(text, at).code_point);
  };
  constexpr std::size_t kWidth = 4;  // the UTF-8 length of every regional indicator
  std::size_t start = offset;
  while (start >= kWidth && regional_at(start - kWidth)) start -= kWidth;
  std::size_t end = offset;
  while (regional_at(end)) end += kWidth;
  if (end - start != 2 * kWidth) return false;
  const auto digit = [](char32_t c) { return (c >= U'0' && c <= U'9') || numeral_digit(c) != 0; };
  return (start > 0 && digit(decode_utf8_at(last_utf8_character(text.substr(0, start)), 0).code_point)) ||
         (end < text.size() && digit(decode_utf8_at(text, end).code_point));
}

bool is_mark(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

std::string simplified(std::string folded) {
  thread_local Simplifier simplifier;
  std::string out;
  bool changed = false;
  char32_t last = 0;  // the last character kept, as mapped
  for (std::size_t offset = 0; offset < folded.size();) {
    const Utf8Char ch = decode_utf8_at(folded, offset);
    const char32_t mapped = is_regional_indicator(ch.code_point) && is_flag_beside_digit(folded, offset)
                                ? ch.code_point
                                : simplifier.simplified(ch.code_point);
    // A mark left on a Latin letter or a digit once NFKC has joined what it
    // can ("t̶e̶a̶", "1⃣", "8̲") decorates it: the letter or digit is what the
    // buyer reads, and the rules written for plain ids and numbers see it.
    const bool decoration = ((last >= U'a' && last <= U'z') || (last >= U'0' && last <= U'9')) && ch.code_point >= 0x300 &&
                            is_mark(ch.code_point);
    if ((decoration || mapped != ch.code_point) && !changed) {
      out.assign(folded, 0, offset);
      changed = true;
    }
    if (!decoration) {
      if (changed) append_utf8(out, mapped);
      last = mapped;
    }
    offset += ch.length;
  }
  return changed ? out : folded;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_latin(char32_t c) { return c >= U'a' && c <= U'z'; }

char32_t digit_of(char32_t c) {
  if (is_ascii_digit(c)) return c;
  return numeral_digit(c);
}

bool ends_sentence(char32_t c) {
  switch (c) {
    case U'。':
    case U'！':
    case U'？':
    case U'；':
    case U'!':
    case U'?':
    case U';':
    case U'\n':
      return true;
    default:
      return false;
  }
}

std::size_t digits_at(std::u32string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  return end - at;
}

bool digit_before(std::u32string_view text, std::size_t at) { return at > 0 && is_ascii_digit(text[at - 1]); }

void mark(std::vector<bool>& marks, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) marks[i] = true;
}

// A digit standing alone, no digit, dot or comma beside it ("1 3 8").
bool lone_digit_at(std::u32string_view text, std::size_t at) {
  const auto joins = [](char32_t c) { return is_ascii_digit(c) || c == U'.' || c == U','; };
  return is_ascii_digit(text[at]) && (at == 0 || !joins(text[at - 1])) && (at + 1 == text.size() || !joins(text[at + 1]));
}

// True when a lone digit stands next to text[begin, end) with only a few
// marks between: the figure is then one part of a number spelled digit by
// digit ("1·3·8·1.2·3·4…", "1 3 8，123 4 5 6 7 8"), not a price.
bool beside_lone_digit(std::u32string_view text, std::size_t begin, std::size_t end) {
  constexpr std::size_t kMaxMarks = 3;
  const auto is_mark_between = [](char32_t c) { return c != U'.' && c != U',' && !is_projection_character(c); };
  std::size_t before = begin;
  while (before > 0 && begin - before < kMaxMarks && is_mark_between(text[before - 1])) --before;
  if (before < begin && before > 0 && lone_digit_at(text, before - 1)) return true;
  std::size_t after = end;
  while (after < text.size() && after - end < kMaxMarks && is_mark_between(text[after])) ++after;
  return after > end && after < text.size() && lone_digit_at(text, after);
}

// Times (9:00, 18:30:00), dates (2024-05-12, 2024.5.1, 2024/05/12) and
// prices (38.50, 1,299.00): numbers that are no contact, however long the
// run they stand in.
void mark_dates_times_prices(std::u32string_view text, std::vector<bool>& marks) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_ascii_digit(text[i]) || digit_before(text, i)) continue;
    const std::size_t lead = digits_at(text, i);
    std::size_t at = i + lead;
    // A time: one or two digits, ":" and two digits, once more optionally.
    if (lead <= 2 && at < text.size() && text[at] == U':' && digits_at(text, at + 1) == 2) {
      std::size_t end = at + 3;
      if (end < text.size() && text[end] == U':' && digits_at(text, end + 1) == 2) end += 3;
      mark(marks, i, end);
      i = end - 1;
      continue;
    }
    // A date: four digits and two parts of one or two digits with one separator.
    if (lead == 4 && at < text.size() && (text[at] == U'-' || text[at] == U'.' || text[at] == U'/')) {
      const char32_t separator = text[at];
      const std::size_t month = digits_at(text, at + 1);
      const std::size_t day_at = at + 1 + month;
      if (month >= 1 && month <= 2 && day_at < text.size() && text[day_at] == separator) {
        const std::size_t day = digits_at(text, day_at + 1);
        if (day >= 1 && day <= 2) {
          mark(marks, i, day_at + 1 + day);
          i = day_at + day;
          continue;
        }
      }
    }
    // A price: thousands groups and/or two decimals, standing alone.
    std::size_t end = at;
    bool priced = false;
    if (lead <= 3) {
      std::size_t groups = 0;
      while (end + 4 <= text.size() && text[end] == U',' && digits_at(text, end + 1) == 3) {
        end += 4;
        ++groups;
      }
      // No shop's figure runs to billions: "15，987，654，321" is a number
      // in parts.
      priced = groups > 0 && groups < 3;
    }
    const bool thousands = priced;
    // Nor to a hundred million and more with decimals: "138123456.78" is
    // a mobile number with a dot in it.
    bool decimals = false;
    if (lead <= 8 && end < text.size() && text[end] == U'.' &&
        (digits_at(text, end + 1) == 1 || digits_at(text, end + 1) == 2)) {
      end += 1 + digits_at(text, end + 1);
      priced = true;
      decimals = true;
    }
    // The full-width comma of Chinese text folds to ","; "138，123，45678"
    // is a number in parts, not thousands: groups of three end the run. A
    // lone figure before it is no group: "送 1，1,299.00 起" is a price with
    // its thousands and decimals after a count.
    const bool figure_before = i >= 2 && text[i - 1] == U',' && is_ascii_digit(text[i - 2]);
    const bool lone_figure_before = figure_before && (i == 2 || (!is_ascii_digit(text[i - 3]) && text[i - 3] != U'.' &&
                                                                  text[i - 3] != U','));
    const bool more_groups = (end + 1 < text.size() && text[end] == U',' && is_ascii_digit(text[end + 1])) ||
                             (figure_before && !(lone_figure_before && thousands && decimals));
    const bool alone = (end >= text.size() || (text[end] != U'.' && !is_ascii_digit(text[end]))) &&
                       (i == 0 || text[i - 1] != U'.') && !more_groups && !beside_lone_digit(text, i, end);
    if (priced && alone) {
      mark(marks, i, end);
      i = end - 1;
    }
  }
}

// The place value of 十, 百 and 千, or 0.
int numeral_unit(char32_t c) {
  switch (c) {
    case U'十':
      return 10;
    case U'百':
      return 100;
    case U'千':
      return 1000;
    default:
      return 0;
  }
}

// One run of Chinese numerals with place values ("一百三十八一千二百三十四")
// as the Arabic digits of its numbers ("1381234"). A digit right after a
// digit starts the next number; 零 holds a place ("一千零五" is 1005); a
// digit after 百 or 千 is the next place ("一百五" is 150).
std::u32string positional_value(std::u32string_view run) {
  std::u32string out;
  int value = 0;
  int digit = -1;      // a digit no place value has taken yet
  int last_unit = 0;   // the last place value of this number
  bool zero_gap = false;
  bool open = false;
  const auto close = [&] {
    if (!open) return;
    if (digit >= 0) value += last_unit >= 100 && !zero_gap ? digit * (last_unit / 10) : digit;
    for (const char c : std::to_string(value)) out.push_back(static_cast<char32_t>(c));
    value = 0;
    digit = -1;
    last_unit = 0;
    zero_gap = false;
    open = false;
  };
  for (const char32_t c : run) {
    if (const int unit = numeral_unit(c)) {
      if (last_unit != 0 && unit >= last_unit) close();
      value += (digit >= 0 ? digit : 1) * unit;
      digit = -1;
      last_unit = unit;
      zero_gap = false;
      open = true;
      continue;
    }
    const int d = static_cast<int>(numeral_digit(c) - U'0');
    if (d == 0 && last_unit != 0 && digit < 0) {
      zero_gap = true;
      continue;
    }
    if (digit >= 0) close();
    digit = d;
    open = true;
  }
  close();
  return out;
}

// One part of a number written with 万 and 亿 ("1234", "一千二百三十四",
// "五"), from `at`: its end and value, or no value when none starts there
// or it is no part below 万.
struct MyriadPart {
  std::size_t end = 0;
  long long value = -1;
  bool lone_digit = false;  // one numeral without a place ("三万五")
};

MyriadPart myriad_part(std::u32string_view text, std::size_t at) {
  MyriadPart part{.end = at};
  if (at < text.size() && is_ascii_digit(text[at])) {
    part.end = at + digits_at(text, at);
    if (part.end - at > 4) return part;
    part.value = std::stoll(utf8_of(text.substr(at, part.end - at)));
    return part;
  }
  while (part.end < text.size() && (numeral_digit(text[part.end]) != 0 || numeral_unit(text[part.end]) != 0)) {
    ++part.end;
  }
  if (part.end == at) return part;
  const std::u32string digits = positional_value(text.substr(at, part.end - at));
  if (digits.size() > 4) return part;
  part.value = std::stoll(utf8_of(digits));
  part.lone_digit = part.end - at == 1 && numeral_unit(text[at]) == 0;
  return part;
}

constexpr std::size_t kMinMyriadDigits = 7;

// "138亿1234万5678", "一亿两千三百四十五万六千七百八十九": a number with 亿
// and 万 whose last part is given is a number of all its digits. An amount
// ending in its place word ("一千二百万", "10亿+") stays as written, and so
// does a number shorter than a contact could be.
void read_myriad_numbers(std::u32string& text) {
  std::u32string out;
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size();) {
    const bool starts = is_ascii_digit(text[i]) || numeral_digit(text[i]) != 0 || numeral_unit(text[i]) != 0;
    if (!starts || (i > 0 && is_ascii_digit(text[i - 1]))) {
      ++i;
      continue;
    }
    long long total = 0;
    long long scale_left = 100000000;  // the highest place word still allowed
    std::size_t at = i;
    MyriadPart part = myriad_part(text, at);
    bool marked = false;
    bool last_given = false;
    while (part.value >= 0) {
      at = part.end;
      const char32_t mark = at < text.size() ? text[at] : 0;
      const long long scale = mark == U'亿' ? 100000000 : mark == U'万' ? 10000 : 1;
      if (scale == 1 || scale > scale_left) {
        // The last part: "三万五" is 35000, "一亿五" 150000000.
        long long value = part.value;
        if (part.lone_digit && marked) value *= scale_left == 10000 ? 10000000 : 1000;
        total += value;
        last_given = true;
        break;
      }
      total += part.value * scale;
      marked = true;
      scale_left = scale == 100000000 ? 10000 : 1;
      ++at;
      part = myriad_part(text, at);
      if (part.value < 0) break;
    }
    const std::string digits = std::to_string(total);
    if (!marked || !last_given || digits.size() < kMinMyriadDigits) {
      i = std::max(at, i + 1);
      continue;
    }
    if (!changed) out.reserve(text.size());
    out.append(text, copied, i - copied);
    for (const char c : digits) out.push_back(static_cast<char32_t>(c));
    copied = at;
    changed = true;
    i = at;
  }
  if (!changed) return;
  out.append(text, copied, std::u32string::npos);
  text = std::move(out);
}

}  // namespace

void read_positional_numerals(std::u32string& text) {
  std::u32string out;
  bool changed = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto in_run = [](char32_t c) { return numeral_digit(c) != 0 || numeral_unit(c) != 0; };
    if (!in_run(text[i])) {
      if (changed) out.push_back(text[i]);
      ++i;
      continue;
    }
    std::size_t end = i;
    bool digit = false;
    bool unit = false;
    while (end < text.size() && in_run(text[end])) {
      digit = digit || numeral_digit(text[end]) != 0;
      unit = unit || numeral_unit(text[end]) != 0;
      ++end;
    }
    const bool myriad = end < text.size() && (text[end] == U'万' || text[end] == U'亿');
    const std::u32string_view run = std::u32string_view(text).substr(i, end - i);
    if (digit && unit && !myriad) {
      if (!changed) {
        out.assign(text, 0, i);
        changed = true;
      }
      out += positional_value(run);
    } else if (changed) {
      out += run;
    }
    i = end;
  }
  if (changed) text = std::move(out);
}

namespace {

bool is_look_alike_digit(char32_t c) { return c == U'o' || c == U'l' || c == U'i'; }

bool is_wider_look_alike_digit(char32_t c) { return c == U'b' || c == U's' || c == U'z'; }

char32_t look_alike_value(char32_t c) {
  switch (c) {
    case U'o':
      return U'0';
    case U'l':
    case U'i':
      return U'1';
    case U'z':
      return U'2';
    case U's':
      return U'5';
    case U'b':
      return U'8';
    default:
      return c;
  }
}

// The digit a character sounds like when a number is spelled in words of
// the same sound to slip past a filter ("要散巴", "衣伞吧"), or 0.
char32_t sounded_digit(char32_t c) {
  switch (c) {
    case U'灵':
    case U'铃':
    case U'玲':
    case U'令':
    case U'凌':
      return U'0';
    case U'衣':
    case U'依':
    case U'医':
    case U'伊':
    case U'要':
    case U'腰':
    case U'邀':
    case U'妖':
      return U'1';
    case U'尔':
    case U'耳':
    case U'而':
    case U'儿':
    case U'饵':
      return U'2';
    case U'伞':
    case U'散':
    case U'山':
    case U'衫':
      return U'3';
    case U'寺':
    case U'死':
    case U'思':
    case U'斯':
    case U'丝':
      return U'4';
    case U'舞':
    case U'午':
    case U'无':
    case U'武':
    case U'屋':
    case U'吴':
      return U'5';
    case U'溜':
    case U'留':
    case U'刘':
    case U'流':
    case U'柳':
      return U'6';
    case U'妻':
    case U'期':
    case U'奇':
    case U'齐':
    case U'起':
    case U'漆':
    case U'琪':
      return U'7';
    case U'吧':
    case U'巴':
    case U'扒':
    case U'爸':
    case U'疤':
      return U'8';
    case U'酒':
    case U'久':
    case U'就':
    case U'旧':
    case U'韭':
      return U'9';
    default:
      return 0;
  }
}

// The digit a word names, in pinyin or English ("yao", "san", "eight"), or 0.
char32_t digit_word(std::u32string_view word) {
  static constexpr std::u32string_view kWords[][4] = {
      {U"ling", U"dong", U"zero", {}}, {U"yi", U"yao", U"one", {}},     {U"er", U"liang", U"two", {}},
      {U"san", U"three", {}, {}},      {U"si", U"four", {}, {}},         {U"wu", U"five", {}, {}},
      {U"liu", U"six", {}, {}},        {U"qi", U"guai", U"seven", {}},   {U"ba", U"eight", {}, {}},
      {U"jiu", U"nine", {}, {}}};
  for (std::size_t digit = 0; digit < std::size(kWords); ++digit) {
    for (std::u32string_view known : kWords[digit]) {
      if (!known.empty() && known == word) return U'0' + static_cast<char32_t>(digit);
    }
  }
  return 0;
}

// "onethreeeightonetwo…", "yaosanbayaoer…": a Latin word that is seven or
// more digits' names glued together, and nothing else, is those names
// apart, which read_sounded_digits then reads as digits. No name is the
// start of another but "si" of "six", so the word splits one way, the
// English name tried first; an ordinary word is no such chain.
void split_glued_digit_names(std::u32string& text) {
  constexpr std::size_t kMinGluedNames = 7;
  constexpr std::size_t kMinGluedLetters = 2 * kMinGluedNames;
  static constexpr std::u32string_view kNames[] = {
      U"zero", U"one", U"two", U"three", U"four", U"five", U"six", U"seven", U"eight", U"nine", U"ling", U"dong", U"yi",
      U"yao", U"er", U"liang", U"san", U"si", U"wu", U"liu", U"qi", U"guai", U"ba", U"jiu"};
  std::u32string out;
  std::size_t copied = 0;
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_latin(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_latin(text[end])) ++end;
    cuts.clear();
    std::size_t at = i;
    while (end - i >= kMinGluedLetters && at < end) {
      const std::u32string_view rest = std::u32string_view(text).substr(at, end - at);
      const auto name = std::ranges::find_if(kNames, [&](std::u32string_view n) { return rest.starts_with(n); });
      if (name == std::end(kNames)) break;
      at += name->size();
      cuts.push_back(at);
    }
    if (at == end && cuts.size() >= kMinGluedNames) {
      out.append(text, copied, i - copied);
      std::size_t from = i;
      for (std::size_t cut : cuts) {
        out.append(text, from, cut - from);
        if (cut != end) out.push_back(U' ');
        from = cut;
      }
      copied = end;
    }
    i = end;
  }
  if (copied == 0) return;
  out.append(text, copied, std::u32string::npos);
  text = std::move(out);
}

// "要散巴 要尔散死 无留期巴", "yao san ba yao er san si wu liu qi ba",
// "one three eight …": a number spoken in characters of the digits' sound
// or in the digits' names is read as its digits. A run of them (with
// numerals and digits, marks and white space between) changes only where it
// makes a mobile number with a spoken digit inside it or two spoken
// ("138衣234567八", "幺38一2三4五67巴"), or
// where seven or more in one sentence are all spoken: "就要吧" after an order
// number, "1391234567 就发" and "要，就要吧，一起吧" stay words. Eleven
// members of a longer run that make such a number are read so too ("衣 3 8
// … 7 8 就行": the 就 after it is a word), and letters drawn like digits
// (o, l, i, b, s, z) count among the spoken ones there ("l-五-酒-8…", "१ B
// ６ 洞 …", "⑤SS٥").
void read_sounded_digits(std::u32string& text) {
  struct Member {
    std::size_t begin = 0;
    std::size_t end = 0;
    char32_t sounded = 0;  // the digit it is spoken as or drawn like; 0 for a digit or numeral
    bool drawn = false;    // a letter alone drawn like the digit
  };
  // The Latin word around the last letter looked at, read once: a long
  // word is not walked again for each of its letters.
  struct LatinWord {
    std::size_t begin = 0;
    std::size_t end = 0;
    char32_t named = 0;
    bool drawn = false;
  };
  std::optional<LatinWord> word;
  const auto word_at = [&](std::size_t at) -> const LatinWord& {
    if (word && at >= word->begin && at < word->end) return *word;
    std::size_t begin = at;
    while (begin > 0 && is_latin(text[begin - 1])) --begin;
    std::size_t end = at;
    while (end < text.size() && is_latin(text[end])) ++end;
    const char32_t named = digit_word(std::u32string_view(text).substr(begin, end - begin));
    // Letters drawn like digits, one member each ("SS" in "⑤SS٥").
    const bool drawn = named == 0 && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                                                 text.begin() + static_cast<std::ptrdiff_t>(end),
                                                 [](char32_t letter) { return look_alike_value(letter) != letter; });
    word = LatinWord{begin, end, named, drawn};
    return *word;
  };
  const auto member_at = [&](std::size_t at) -> std::optional<Member> {
    const char32_t c = text[at];
    if (is_ascii_digit(c) || numeral_digit(c) != 0) return Member{at, at + 1, 0};
    if (const char32_t digit = sounded_digit(c)) return Member{at, at + 1, digit};
    if (!is_latin(c)) return std::nullopt;
    const LatinWord& letters = word_at(at);
    if (letters.named != 0) return letters.begin == at ? std::optional(Member{at, letters.end, letters.named}) : std::nullopt;
    if (letters.drawn) return Member{at, at + 1, look_alike_value(c), true};
    return std::nullopt;
  };
  constexpr std::size_t kMaxGap = 4;
  constexpr std::size_t kMobileDigits = 11;
  std::u32string out;
  std::size_t copied = 0;
  std::vector<Member> run;
  std::u32string digits;
  // True when members [from, to) of the run make a mobile number with a
  // spoken digit inside or two spoken.
  const auto spoken_mobile = [&](std::size_t from, std::size_t to) {
    if (to - from != kMobileDigits || digits[from] != U'1' || digits[from + 1] < U'3' || digits[from + 1] > U'9') {
      return false;
    }
    std::size_t sounded = 0;
    bool sounded_inside = false;
    for (std::size_t k = from; k < to; ++k) {
      if (run[k].sounded == 0) continue;
      ++sounded;
      sounded_inside = sounded_inside || (k > from && k + 1 < to);
    }
    return sounded_inside || sounded >= 2;
  };
  for (std::size_t i = 0; i < text.size();) {
    std::optional<Member> first = member_at(i);
    if (!first) {
      ++i;
      continue;
    }
    run.assign(1, *first);
    std::size_t at = first->end;
    bool one_sentence = true;
    while (at < text.size()) {
      std::size_t next = at;
      bool sentence_ends = false;
      while (next < text.size() && next - at <= kMaxGap && !is_projection_character(text[next])) {
        sentence_ends = sentence_ends || ends_sentence(text[next]);
        ++next;
      }
      if (next >= text.size() || next - at > kMaxGap) break;
      one_sentence = one_sentence && !sentence_ends;
      std::optional<Member> member = member_at(next);
      if (!member) break;
      run.push_back(*member);
      at = member->end;
    }
    digits.clear();
    std::size_t spoken = 0;
    for (const Member& m : run) {
      spoken += m.sounded != 0 && !m.drawn ? 1 : 0;
      digits.push_back(m.sounded != 0 ? m.sounded : digit_of(text[m.begin]));
    }
    std::size_t from = 0;
    std::size_t to = 0;
    if ((run.size() >= 7 && spoken == run.size() && one_sentence) || spoken_mobile(0, run.size())) {
      to = run.size();
    } else {
      for (std::size_t k = 0; k + kMobileDigits <= run.size() && to == 0; ++k) {
        if (spoken_mobile(k, k + kMobileDigits)) {
          from = k;
          to = k + kMobileDigits;
        }
      }
    }
    if (to > from) {
      out.append(text, copied, run[from].begin - copied);
      for (std::size_t k = from; k < to; ++k) {
        const Member& m = run[k];
        if (m.sounded != 0) {
          out.push_back(m.sounded);
        } else {
          out.append(text, m.begin, m.end - m.begin);
        }
        const std::size_t gap_end = k + 1 < to ? run[k + 1].begin : m.end;
        out.append(text, m.end, gap_end - m.end);
      }
      copied = run[to - 1].end;
    }
    i = run.back().end;
  }
  if (copied == 0) return;
  out.append(text, copied, std::u32string::npos);
  text = std::move(out);
}

// Marks that may stand between the digits of one number ("l8*6OO*OOl",
// "138 OOl3"): white space, dashes, dots, slashes, commas, and the
// invisible and combining characters the projection drops.
bool is_number_separator(char32_t c) {
  switch (c) {
    case U' ':
    case U'\u00A0':
    case U'\u3000':
    case U'-':
    case U'.':
    case U'\u00B7':
    case U'*':
    case U'/':
    case U'|':
    case U'_':
    case U'~':
    case U',':
    case U';':
    case U'\u3001':
    case U'\uFF0C':
    case U'\u4E28':  // 丨, drawn as a bar
    case U'\r':
    case U'\n':
      return true;
    default: {
      const auto type = u_charType(static_cast<UChar32>(c));
      return type == U_FORMAT_CHAR || type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
    }
  }
}

bool is_white_separator(char32_t c) {
  return c == U' ' || c == U'\u00A0' || c == U'\u3000' || c == U'\r' || c == U'\n';
}

// The group of digits and letters drawn like them from `i`, separators
// between its parts allowed: its end (after its last member). A lone letter
// is a word ("尺码 L 110-125"): it is no part after a separator, and a group
// of its own where it starts one. With `words_across_space` letters alone across white space stay in the
// group too ("l8 6OO OOl lll"), for a reading that must then make a whole
// mobile number.
template <typename InGroup>
std::size_t digit_group_end(std::u32string_view text, std::size_t i, InGroup&& in_group,
                            bool words_across_space = false) {
  std::size_t last = i;
  bool spaced_before = false;
  for (std::size_t at = i; at < text.size();) {
    std::size_t part_end = at;
    bool digit = false;
    while (part_end < text.size() && in_group(text[part_end])) {
      digit = digit || is_ascii_digit(text[part_end]);
      ++part_end;
    }
    if (part_end == at) break;
    if (part_end - at == 1 && !digit) return at == i ? part_end : last;
    // Letters alone across white space are a word beside a number ("lol
    // 2024", "OOO 1000 盒"); across a mark they are part of it ("l8*6OO*OOl").
    if (!digit && spaced_before && !words_across_space) break;
    last = part_end;
    std::size_t next = part_end;
    bool spaced = false;
    while (next < text.size() && is_number_separator(text[next])) {
      spaced = spaced || is_white_separator(text[next]);
      ++next;
    }
    if (next == part_end || (!digit && spaced && !words_across_space)) break;
    spaced_before = spaced;
    at = next;
  }
  return last;
}

bool bounded_by_non_latin(std::u32string_view text, std::size_t begin, std::size_t end) {
  return (begin == 0 || !is_latin(text[begin - 1])) && (end == text.size() || !is_latin(text[end]));
}

// "l38ool38ooo", "i38 ooi3 8ooo", "l8*6OO*OOl*lll": letters that look like
// digits standing in a group of digits (o for 0, l and i for 1) are read as
// those digits, so that the number is judged as the buyer reads it. A group
// is a run of digits and such letters, marks between them allowed, between
// no other Latin letters ("SF1381", "500ml" and words stay as they are)
// holding at least one real digit.
void read_look_alike_digits(std::u32string& text) {
  const auto in_group = [](char32_t c) { return is_ascii_digit(c) || is_look_alike_digit(c); };
  for (std::size_t i = 0; i < text.size();) {
    if (!in_group(text[i])) {
      ++i;
      continue;
    }
    const std::size_t end = digit_group_end(text, i, in_group);
    bool digit = false;
    bool look_alike = false;
    for (std::size_t at = i; at < end; ++at) {
      digit = digit || is_ascii_digit(text[at]);
      look_alike = look_alike || is_look_alike_digit(text[at]);
    }
    if (digit && look_alike && bounded_by_non_latin(text, i, end)) {
      for (std::size_t at = i; at < end; ++at) {
        if (text[at] == U'o') text[at] = U'0';
        if (text[at] == U'l' || text[at] == U'i') text[at] = U'1';
      }
    }
    i = end;
  }
}

// "l3B0Ol3BOOO", "l59B76S43Zl", "lS9，B76S43Zl", "lB6OOOOllll", "l8 6OO OOl
// lll": B, S and Z for 8, 5 and 2 as well, and o, l and i also with one
// real digit only or in parts of letters alone, in a group that then reads
// as a mobile number only (with these letters a code such as "BS12345"
// would read as a number too).
void read_wider_look_alike_digits(std::u32string& text) {
  const auto in_group = [](char32_t c) {
    return is_ascii_digit(c) || is_look_alike_digit(c) || is_wider_look_alike_digit(c);
  };
  for (std::size_t i = 0; i < text.size();) {
    if (!in_group(text[i])) {
      ++i;
      continue;
    }
    const std::size_t end = digit_group_end(text, i, in_group, true);
    bool look_alike = false;
    std::size_t digits_in_group = 0;
    std::u32string digits;
    for (std::size_t at = i; at < end; ++at) {
      if (!in_group(text[at])) continue;
      look_alike = look_alike || is_wider_look_alike_digit(text[at]) || is_look_alike_digit(text[at]);
      digits_in_group += is_ascii_digit(text[at]) ? 1 : 0;
      digits.push_back(look_alike_value(text[at]));
    }
    const bool mobile = digits.size() == 11 && digits[0] == U'1' && digits[1] >= U'3' && digits[1] <= U'9';
    if (look_alike && mobile && digits_in_group >= 1 && bounded_by_non_latin(text, i, end)) {
      for (std::size_t at = i; at < end; ++at) {
        if (in_group(text[at])) text[at] = look_alike_value(text[at]);
      }
    }
    i = end;
  }
}

// Digit groups touching a Latin letter are codes: model numbers, waybill
// numbers, ids. Their digits are no number of their own.
void mark_codes(std::u32string_view text, std::vector<bool>& marks) {
  for (std::size_t i = 0; i < text.size();) {
    if (digit_of(text[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && digit_of(text[end]) != 0) ++end;
    const bool glued = (i > 0 && is_latin(text[i - 1])) || (end < text.size() && is_latin(text[end]));
    if (glued) mark(marks, i, end);
    i = end;
  }
}

// A phone's memory and storage sizes joined by "+" ("12+512", "8+256"):
// no number, so no part of the price after it ("12+512 9699 元"). A "+"
// joining more parts ("138+1234+5678") is no size.
constexpr auto kMemorySizes =
    std::to_array<std::u32string_view>({U"2", U"3", U"4", U"6", U"8", U"12", U"16", U"18", U"24"});
constexpr auto kStorageSizes = std::to_array<std::u32string_view>({U"32", U"64", U"128", U"256", U"512", U"1024"});

void mark_memory_sizes(std::u32string_view text, std::vector<bool>& marks) {
  for (std::size_t at = text.find(U'+'); at != std::u32string_view::npos; at = text.find(U'+', at + 1)) {
    std::size_t begin = at;
    while (begin > 0 && is_ascii_digit(text[begin - 1])) --begin;
    std::size_t end = at + 1;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    const bool joined_on = (begin > 0 && (text[begin - 1] == U'+' || text[begin - 1] == U'.')) ||
                           (end < text.size() && (text[end] == U'+' || text[end] == U'.'));
    if (joined_on || std::ranges::find(kMemorySizes, text.substr(begin, at - begin)) == kMemorySizes.end() ||
        std::ranges::find(kStorageSizes, text.substr(at + 1, end - at - 1)) == kStorageSizes.end()) {
      continue;
    }
    mark(marks, begin, end);
  }
}

// A number shown with some of its digits masked ("139****5678", "139 ****
// 5678", "139••••5678", "1**********8"): digit groups joined by runs of a
// mask, one of three or more, that together show at most the seven digits
// a masked mobile number shows. What is left of it reaches nobody. Digits
// joined by single marks ("1*3*8*1*2…"), a masked part beside a number
// shown whole ("138***12345678") and a mask only before or after a number
// ("31415926***") still read as a number, and so does one whose hidden
// digits the text gives as its middle ("138****5678，中间是1234").
bool is_mask(char32_t c) {
  return c == U'*' || c == U'\u2022' || c == U'\u25CF' || c == U'\u00B7' || c == U'\u2217' || c == U'\u2731';
}

// True when `hidden` digits stand within `gap` characters from `from`,
// their places counted first or not ("1234", "四位是1234").
bool gives_middle_after(std::u32string_view text, std::size_t from, std::size_t hidden, std::size_t gap) {
  for (std::size_t i = from; i < text.size() && i <= from + gap; ++i) {
    if (!is_ascii_digit(text[i])) continue;
    const std::size_t digits = digits_at(text, i);
    if (digits == hidden) return true;
    // The places counted first ("中间四位是1234").
    if (i + digits < text.size() && text[i + digits] == U'位') {
      i += digits;
      continue;
    }
    break;
  }
  return false;
}

// True when a word naming the hidden part ("中间", "星号处", "打码的") stands
// in `text` with `hidden` digits a few characters after it, its places
// counted or not.
constexpr auto kMiddleWords = std::to_array<std::u32string_view>({U"中间", U"星号", U"打码", U"隐藏的", U"遮住的"});

bool gives_middle(std::u32string_view text, std::size_t hidden) {
  constexpr std::size_t kMiddleGap = 4;
  for (std::u32string_view word : kMiddleWords) {
    for (std::size_t at = text.find(word); at != std::u32string_view::npos; at = text.find(word, at + 1)) {
      if (gives_middle_after(text, at + word.size(), hidden, kMiddleGap)) return true;
    }
  }
  return false;
}

void mark_masked_numbers(std::u32string_view text, std::vector<bool>& marks) {
  constexpr std::size_t kMinMask = 3;
  constexpr std::size_t kMostShown = 7;
  // The mask from `at`, white space around it: its length, `end` after it.
  const auto mask_at = [&](std::size_t at, std::size_t& end) {
    std::size_t i = at;
    while (i < text.size() && is_white_separator(text[i])) ++i;
    std::size_t length = 0;
    while (i < text.size() && is_mask(text[i])) ++i, ++length;
    while (length > 0 && i < text.size() && is_white_separator(text[i])) ++i;
    end = i;
    return length;
  };
  for (std::size_t at = 0; at + kMinMask <= text.size(); ++at) {
    if (!is_mask(text[at]) || !is_mask(text[at + 1]) || !is_mask(text[at + 2])) continue;
    std::size_t begin = at;
    while (begin > 0 && is_white_separator(text[begin - 1])) --begin;
    while (begin > 0 && is_ascii_digit(text[begin - 1])) --begin;
    std::size_t end = begin;
    std::size_t shown = 0;
    std::size_t hidden = 0;
    bool masked = false;
    // Only masks with digits on both sides count.
    for (std::size_t digits = digits_at(text, end); digits > 0;) {
      shown += digits;
      end += digits;
      std::size_t next = end;
      const std::size_t length = mask_at(end, next);
      if (length == 0 || digits_at(text, next) == 0) break;
      masked = masked || length >= kMinMask;
      hidden += length;
      end = next;
      digits = digits_at(text, end);
    }
    if (masked && shown <= kMostShown && !gives_middle(text, hidden)) mark(marks, begin, end);
    at = std::max(at, end);
  }
}

std::size_t link_end(std::u32string_view text, std::size_t at) {
  while (at < text.size() && text[at] > U' ' && text[at] < 0x80) ++at;
  return at;
}

// The start of a bare host ending at `end` ("detail.tmall.com" before its
// "/item.htm?id=…"): labels of Latin letters, digits and hyphens, a letter
// among them, and a top-level domain of letters; npos without one.
std::size_t bare_host_start(std::u32string_view text, std::size_t end) {
  std::size_t tld = end;
  while (tld > 0 && is_latin(text[tld - 1])) --tld;
  if (end - tld < 2 || tld == 0 || text[tld - 1] != U'.') return std::u32string_view::npos;
  std::size_t begin = tld - 1;
  bool letter = false;
  while (begin > 0 && (is_latin(text[begin - 1]) || is_ascii_digit(text[begin - 1]) || text[begin - 1] == U'-' ||
                       text[begin - 1] == U'.')) {
    letter = letter || is_latin(text[begin - 1]);
    --begin;
  }
  return letter && text[begin] != U'.' ? begin : std::u32string_view::npos;
}

// The digits of a link belong to the link (an item id in a query, also of
// a link written without its scheme, "detail.tmall.com/item.htm?id=…"),
// which the link rules judge as a whole.
void mark_links(std::u32string_view text, std::vector<bool>& marks) {
  for (std::size_t at = text.find(U"://"); at != std::u32string_view::npos; at = text.find(U"://", at + 1)) {
    std::size_t begin = at;
    while (begin > 0 && is_latin(text[begin - 1])) --begin;
    mark(marks, begin, link_end(text, at));
  }
  for (std::size_t at = text.find(U'/'); at != std::u32string_view::npos; at = text.find(U'/', at + 1)) {
    const std::size_t begin = bare_host_start(text, at);
    if (begin == std::u32string_view::npos) continue;
    const std::size_t end = link_end(text, at);
    mark(marks, begin, end);
    at = end - 1;
  }
}

// The digits of an e-mail address ("cha_2024@163.com", also spelled with
// "#" or "。") belong to the address, which the e-mail rules judge.
bool is_address_character(char32_t c) {
  return is_latin(c) || is_ascii_digit(c) || c == U'.' || c == U'_' || c == U'-' || c == U'%' || c == U'+' ||
         c == U'。';
}

void mark_addresses(std::u32string_view text, std::vector<bool>& marks) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != U'@' && text[at] != U'#') continue;
    std::size_t begin = at;
    while (begin > 0 && is_address_character(text[begin - 1])) --begin;
    std::size_t end = at + 1;
    while (end < text.size() && is_address_character(text[end])) ++end;
    if (begin == at || end == at + 1) continue;
    // "#" stands for "@" only before a host, which has letters ("tea#qq",
    // "tea#163.com") or its dot spelled out ("tea#163点com");
    // "#138#1234#5678" and "138#1234.5678" are numbers between marks.
    if (text[at] == U'#') {
      const std::u32string_view host = text.substr(at + 1, end - at - 1);
      if (std::ranges::none_of(host, is_latin) && (end == text.size() || text[end] != U'点')) continue;
    }
    mark(marks, begin, end);
  }
}

RE2::Options quiet() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

constexpr std::array<std::string_view, 8> kHanTopLevelDomains = {".中国", ".中國", ".公司", ".网络",
                                                                ".网址", ".在线", ".商城", ".网店"};

std::string han_domain_pattern() {
  std::string pattern = R"((?:^|[^\p{Han}a-z0-9.\-])((?:[\p{Han}a-z0-9\-]+)(?:\.[\p{Han}a-z0-9\-]+)*(?:)";
  for (std::string_view domain : kHanTopLevelDomains) {
    if (domain != kHanTopLevelDomains.front()) pattern += '|';
    pattern += "\\.";
    pattern += domain.substr(1);
  }
  return pattern + "))";
}

constexpr auto kSiteWords = std::to_array<std::string_view>({"官网", "网址", "网站", "域名"});
struct LinkPatterns {
  // Spelled-out dots between Latin or digit labels.
  RE2 bracket_dot{R"(\s*(?:\[\.\]|\(\.\)|\{\.\}|【\.】|\[dot\]|\(dot\)|\{dot\}|【dot】|\sdot\s)\s*)", quiet()};
  // Also the dot named ("teashop 句号 com", "圆点").
  RE2 cjk_dot{R"(([a-z0-9])\s*(?:。|点儿|点|點|丶|‧|句号|句点|圆点)\s*([a-z]))", quiet()};
  // A list mark, a comma or "_" written for the dot before the top-level
  // domains that are no word of a reply ("yunwutea，com", "tea163、com",
  // "yunwutea_cn"); "svip、vip" and "S、M、L" stay lists.
  RE2 listed_dot{R"(([a-z0-9])\s*(?:、|，|,|_)\s*(com|cn|net|org)([^a-z0-9]|$))", quiet()};
  // Labels between middle dots ("t·cn/abc", "tea·at·163·com"), also the
  // bullets, dot operators and the dot above that are drawn like them
  // ("evil•cn", "evil⋅cn", "evil˙cn", which NFKC leaves as a space and a
  // combining dot); a name written so ("Pro·Max") is no host.
  RE2 middle_dotted{R"(([a-z0-9\-]+(?:\s*(?:[·・∙⋅•◦⸱]|\x{307})\s*[a-z0-9\-]+)+))", quiet()};
  // "c0m", "c〇m": a zero drawn for the o of ".com".
  RE2 zero_com{R"(\.c(?:0|〇)m([^a-z0-9]|$))", quiet()};
  // "163dotcom": "dot" glued to a top-level domain.
  RE2 glued_dot{R"(([a-z0-9])dot(com|cn|net|org)([^a-z0-9]|$))", quiet()};
  // "teaat163.com": "at" glued before a mail service.
  RE2 glued_at{
      R"(([a-z0-9_])at(163|126|139|qq|gmail|outlook|hotmail|sina|sohu|yeah|foxmail|aliyun|icloud|yahoo)\.)",
      quiet()};
  // "com" in Chinese sounds ("点康姆").
  RE2 spoken_com{R"(([a-z0-9])\s*(?:\.|。|点|點)\s*(?:康姆|康母|抗姆|扛姆))", quiet()};
  RE2 spaced{R"(([a-z0-9])\s*([.@])\s*([a-z0-9]))", quiet()};
  // "@" also by its Chinese names: "艾特", "小老鼠", "圈" (its ring).
  // Also in brackets ("【艾特】"), "圈a", "(a)", between dashes ("tea—at—
  // 163.com"), the cyclone emoji drawn like it and the mouse it is named
  // after ("tea🐭163.com").
  RE2 spelled_at{
      R"(([a-z0-9])\s*(?:\(at\)|\[at\]|\{at\}|【at】|\(a\)|\[a\]|[\s\-—–]a\s?t[\s\-—–]|)"
      R"([(\[{【]?\s*(?:艾特|小老鼠|圈a|圈)\s*[)\]}】]?|@|🌀|🐭|🐁)\s*([a-z0-9]))",
      quiet()};
  // A site's name and its top-level domain given apart ("官网 yunwutea，
  // 后缀 .cn", "网址：yunwutea + .cn").
  RE2 parted_host{
      R"((官网|网址|网站|域名)\s*(?:是|为|:)?\s*([a-z][a-z0-9\-]{2,})\s*(?:,|，|、|\+|加)?\s*)"
      R"((?:后缀|结尾)?\s*(?:是|为|:)?\s*\.?\s*(com|cn|net|org|shop|top|vip|xyz|app|cc)([^a-z0-9]|$))",
      quiet()};
  RE2 address{R"((?:https?|ftp)://([a-z0-9\-._~%:@]*))", quiet()};
  // A host spelled in Chinese ("https://茶叶.中国", "https://云雾茶.com"),
  // and a bare one under a Chinese top-level domain ("云雾茶叶.中国", also
  // with text right after it).
  RE2 han_address{R"((?:https?|ftp)://((?:[\p{Han}a-z0-9\-]+\.)+(?:[a-z]{2,24}|\p{Han}{2,4})))", quiet()};
  RE2 han_domain{han_domain_pattern(), quiet()};
  // A top-level domain of letters, or one in its ASCII form (".xn--fiqs8s"
  // for ".中国").
  RE2 bare_domain{
      R"re((?:^|[^a-z0-9.@_/\-])((?:[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.)+(?:[a-z]{2,24}|xn--[a-z0-9]{2,59}))(?:[^a-z0-9\-]|$))re",
      quiet()};
  RE2 email{R"(([a-z0-9._%+\-]+@[a-z0-9\-]+(?:\.[a-z0-9\-]+)*\.[a-z]{2,24}))", quiet()};
};

const LinkPatterns& link_patterns() {
  static const LinkPatterns compiled;
  return compiled;
}

bool has_latin_letter(std::string_view text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

bool has_non_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// True for two or more labels of one character each: "s.m.l" of the sizes
// "S·M·L·XL" name no host ("t.cn" does).
bool single_letters(std::string_view labels) {
  if (labels.size() < 3) return false;
  for (std::size_t at = 0; at < labels.size(); at += 2) {
    if (at + 1 < labels.size() && labels[at + 1] != '.') return false;
  }
  return true;
}

// A short link's host of digits ("3.cn/abc"): a link's top-level domain
// and a path after it, which a figure with a unit ("1.5.cn", "2.5kg/袋")
// does not have.
constexpr std::array<std::string_view, 8> kShortLinkDomains = {"cn", "com", "net", "cc", "co", "me", "io", "top"};
bool is_short_link(std::string_view domain, const char* after, std::string_view reading) {
  const char* end = reading.data() + reading.size();
  if (end - after < 2 || after[0] != '/' || !std::isalnum(static_cast<unsigned char>(after[1]))) return false;
  const std::string_view top = domain.substr(domain.rfind('.') + 1);
  return std::ranges::find(kShortLinkDomains, top) != kShortLinkDomains.end();
}

std::string bare_host(std::string_view host) {
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  while (host.ends_with('.')) host.remove_suffix(1);
  return std::string(host);
}

bool is_link_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
         c == '%' || c == '/';
}

// The hosts of links without their scheme ("看 //evil.cn/x", "点这里：
// //t.cn/abc"), which a browser opens as links with it: after a "//" that no
// scheme nor any other part of a link stands before ("https://a.com//b" and
// "a.com/x//y.cn" are paths). Read by looking for "//" alone, not by a
// pattern over the whole reading.
void add_network_path_hosts(std::string_view reading, std::vector<std::string>& hosts) {
  const auto in_host = [](char c) { return (is_link_character(c) && c != '/') || c == ':' || c == '@'; };
  for (std::size_t at = reading.find("//"); at != std::string_view::npos; at = reading.find("//", at + 2)) {
    if (at > 0) {
      const char before = reading[at - 1];
      if (is_link_character(before)) continue;
      // "https://": the scheme's own slashes, read with the address.
      if (before == ':' && at >= 2 && reading[at - 2] >= 'a' && reading[at - 2] <= 'z') continue;
    }
    std::size_t end = at + 2;
    while (end < reading.size() && in_host(reading[end])) ++end;
    // A host has a label and a top-level domain ("//a" is none).
    std::string host = bare_host(reading.substr(at + 2, end - at - 2));
    const std::size_t dot = host.find('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < host.size()) hosts.push_back(std::move(host));
  }
}

// A network address written bare, without a scheme ("去 47.98.12.34 下单",
// "47.98.12.34:8080/shop"), is a host when it is public and opened: a port
// or a path after it, or a word of going or opening before it. A router's
// "192.168.1.1", a version "1.2.3.4" and a server named for a setting ("DNS
// 设成 223.5.5.5", "首选DNS输入 114.114.114.114") are none.
constexpr auto kOpeningWords = std::to_array<std::string_view>(
    {"去", "打开", "访问", "网址", "链接", "登录", "进入", "官网", "网站", "浏览器", "输入"});
bool is_public_address(const std::array<int, 4>& part) {
  if (part[0] == 0 || part[0] == 10 || part[0] == 127 || part[0] >= 224) return false;
  if ((part[0] == 169 && part[1] == 254) || (part[0] == 192 && part[1] == 168)) return false;
  if (part[0] == 172 && part[1] >= 16 && part[1] <= 31) return false;
  return part[0] != 100 || part[1] < 64 || part[1] > 127;
}
void add_bare_network_hosts(std::string_view reading, std::vector<std::string>& hosts) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = 0; at < reading.size(); ++at) {
    if (!digit(reading[at]) || (at > 0 && is_link_character(reading[at - 1]))) continue;
    std::array<int, 4> part{};
    std::size_t end = at;
    int parts = 0;
    for (; parts < 4; ++parts) {
      if (parts > 0) {
        if (end >= reading.size() || reading[end] != '.') break;
        ++end;
      }
      std::size_t digits = 0;
      int value = 0;
      while (end < reading.size() && digit(reading[end]) && digits < 4) value = value * 10 + (reading[end++] - '0'), ++digits;
      if (digits == 0 || digits > 3 || value > 255) break;
      part[parts] = value;
    }
    if (parts < 4) continue;
    if (end < reading.size() && (digit(reading[end]) || (reading[end] == '.' && end + 1 < reading.size() &&
                                                          digit(reading[end + 1])))) {
      continue;
    }
    const bool opened = end < reading.size() && (reading[end] == '/' || (reading[end] == ':' && end + 1 < reading.size() &&
                                                                         digit(reading[end + 1])));
    std::string_view before = reading.substr(0, at);
    while (!before.empty() && (before.back() == ' ' || before.back() == ':')) before.remove_suffix(1);
    // In a clause that names a setting ("首选DNS输入 114.114.114.114", "在DNS一栏
    // 输入 223.5.5.5"), a word of entering it points to no site.
    // Read back a few words only: a long reading of many addresses stays linear.
    std::string_view clause = before.substr(before.size() > 48 ? before.size() - 48 : 0);
    for (std::string_view mark : {",", "，", "。", ";", "；", "!", "！", "?", "？", "\n"}) {
      if (const std::size_t found = clause.rfind(mark); found != std::string_view::npos) clause.remove_prefix(found + mark.size());
    }
    const bool setting = std::ranges::any_of(std::to_array<std::string_view>({"dns", "DNS", "网关", "掩码"}),
                                             [&](std::string_view word) { return clause.find(word) != std::string_view::npos; });
    const bool pointed = !setting && std::ranges::any_of(kOpeningWords, [&](std::string_view word) { return before.ends_with(word); });
    if ((opened || pointed) && is_public_address(part)) hosts.emplace_back(reading.substr(at, end - at));
    at = end;
  }
}

}  // namespace

char32_t numeral_digit(char32_t c) {
  switch (c) {
    case U'〇':
    case U'零':
    case U'洞':
      return U'0';
    case U'一':
    case U'幺':
    case U'么':
    case U'壹':
    case U'弌':
    case U'〡':
      return U'1';
    case U'二':
    case U'两':
    case U'贰':
    case U'弍':
    case U'〢':
      return U'2';
    case U'三':
    case U'叁':
    case U'参':
    case U'弎':
    case U'〣':
      return U'3';
    case U'四':
    case U'肆':
    case U'〤':
      return U'4';
    case U'五':
    case U'伍':
    case U'〥':
      return U'5';
    case U'六':
    case U'陆':
    case U'〦':
      return U'6';
    case U'七':
    case U'拐':
    case U'柒':
    case U'〧':
      return U'7';
    case U'八':
    case U'捌':
    case U'〨':
      return U'8';
    case U'九':
    case U'勾':
    case U'玖':
    case U'〩':
      return U'9';
    default:
      return 0;
  }
}

bool is_projection_character(char32_t c) {
  // The strokes 丨, 丶 and 丿 stand between digits as marks ("138丨1234丨
  // 5678"), never as words.
  if (c == U'\u4E28' || c == U'\u4E36' || c == U'\u4E3F') return false;
  const auto point = static_cast<UChar32>(c);
  if (u_isalpha(point) || u_isdigit(point)) return true;
  return u_charType(point) == U_LETTER_NUMBER;
}

bool is_han_character(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2FA1F) ||
         c == U'〇';
}

std::u32string code_points_of(std::string_view text) {
  std::u32string points;
  points.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char ch = decode_utf8_at(text, offset);
    points.push_back(ch.code_point);
    offset += ch.length;
  }
  return points;
}

FigureUnit figure_unit_at(std::u32string_view projection, std::size_t at) {
  struct Unit {
    std::u32string_view word;
    FigureUnit unit;
  };
  // Longer words first ("公斤" before "斤", "mah" before "m").
  static constexpr Unit kUnits[] = {
      {U"个月", FigureUnit::kTime},   {U"小时", FigureUnit::kTime},   {U"分钟", FigureUnit::kTime},
      {U"公斤", FigureUnit::kWeight}, {U"千克", FigureUnit::kWeight}, {U"毫升", FigureUnit::kVolume},
      {U"厘米", FigureUnit::kLength}, {U"毫米", FigureUnit::kLength}, {U"英寸", FigureUnit::kLength},
      {U"mah", FigureUnit::kOther},   {U"kcal", FigureUnit::kOther},  {U"gb", FigureUnit::kOther},
      {U"kg", FigureUnit::kWeight},   {U"mg", FigureUnit::kWeight},   {U"ml", FigureUnit::kVolume},
      {U"cm", FigureUnit::kLength},   {U"mm", FigureUnit::kLength},   {U"元", FigureUnit::kMoney},
      {U"块", FigureUnit::kMoney},    {U"毛", FigureUnit::kMoney},    {U"角", FigureUnit::kMoney},
      {U"rmb", FigureUnit::kMoney},   {U"克", FigureUnit::kWeight},   {U"斤", FigureUnit::kWeight},
      {U"两", FigureUnit::kWeight},   {U"g", FigureUnit::kWeight},    {U"天", FigureUnit::kTime},
      {U"年", FigureUnit::kTime},     {U"月", FigureUnit::kTime},     {U"日", FigureUnit::kTime},
      {U"周", FigureUnit::kTime},     {U"秒", FigureUnit::kTime},     {U"米", FigureUnit::kLength},
      {U"寸", FigureUnit::kLength},   {U"m", FigureUnit::kLength},    {U"升", FigureUnit::kVolume},
      {U"l", FigureUnit::kVolume},    {U"罐", FigureUnit::kCount},    {U"盒", FigureUnit::kCount},
      {U"包", FigureUnit::kCount},    {U"袋", FigureUnit::kCount},    {U"瓶", FigureUnit::kCount},
      {U"件", FigureUnit::kCount},    {U"个", FigureUnit::kCount},    {U"只", FigureUnit::kCount},
      {U"位", FigureUnit::kCount},    {U"人", FigureUnit::kCount},    {U"次", FigureUnit::kCount},
      {U"份", FigureUnit::kCount},    {U"箱", FigureUnit::kCount},    {U"单", FigureUnit::kCount},
      {U"张", FigureUnit::kCount},    {U"条", FigureUnit::kCount},    {U"套", FigureUnit::kCount},
      {U"度", FigureUnit::kOther},    {U"号", FigureUnit::kOther},    {U"码", FigureUnit::kOther},
  };
  if (at > projection.size()) return FigureUnit::kNone;
  const std::u32string_view rest = projection.substr(at);
  for (const Unit& unit : kUnits) {
    if (!rest.starts_with(unit.word)) continue;
    // A Latin unit is a word of its own ("180g", not "180gift").
    if (is_latin(unit.word.front()) && rest.size() > unit.word.size() && is_latin(rest[unit.word.size()])) continue;
    return unit.unit;
  }
  return FigureUnit::kNone;
}

std::string utf8_of(std::u32string_view points) {
  std::string out;
  out.reserve(points.size() * 2);
  for (char32_t c : points) append_utf8(out, c);
  return out;
}

namespace {

// True when an x, the Roman ten or its small form follows `at`.
bool roman_five_before_x(std::string_view text, std::size_t at) {
  if (at < text.size() && (text[at] == 'x' || text[at] == 'X')) return true;
  return text.substr(at).starts_with("\u2169") || text.substr(at).starts_with("\u2179");
}

}  // namespace

std::string fold_outgoing_text(std::string_view text) {
  // Read before folding: the lunate sigma "ϲ" ("Ϲ"), drawn like a Latin c,
  // which NFKC folds into the σ drawn like an o, and the parenthesised
  // letters "⒯⒠⒜", which it spells "(t)(e)(a)", as the letters they show.
  // So are the Roman numerals one to nine ("Ⅰ Ⅲ Ⅷ", "ⅰⅲⅷ"), which NFKC
  // spells in letters ("i iii viii"): a number written in them is read as
  // its digits, and "Ⅱ代" as "2代" changes nothing else the rules look at;
  // a five before a ten or an x ("ⅴⅹ"), which no numeral writes, is the v
  // it shows.
  std::string as_shown;
  if (text.find("\xCF\xB2") != std::string_view::npos || text.find("\xCF\xB9") != std::string_view::npos ||
      text.find("\xE2\x92") != std::string_view::npos || text.find("\xE2\x85") != std::string_view::npos) {
    as_shown.assign(text);
    for (std::size_t at = 0; at + 1 < as_shown.size(); ++at) {
      const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(as_shown[i]); };
      if (byte(at) == 0xCF && (byte(at + 1) == 0xB2 || byte(at + 1) == 0xB9)) {
        as_shown.replace(at, 2, "c");
      } else if (at + 2 < as_shown.size() && byte(at) == 0xE2 && byte(at + 1) == 0x92 && byte(at + 2) >= 0x9C &&
                 byte(at + 2) <= 0xB5) {
        as_shown.replace(at, 3, 1, static_cast<char>('a' + (byte(at + 2) - 0x9C)));
      } else if (at + 2 < as_shown.size() && byte(at) == 0xE2 && byte(at + 1) == 0x85 &&
                 (byte(at + 2) == 0xA4 || byte(at + 2) == 0xB4) && roman_five_before_x(as_shown, at + 3)) {
        as_shown.replace(at, 3, 1, 'v');
      } else if (at + 2 < as_shown.size() && byte(at) == 0xE2 && byte(at + 1) == 0x85 &&
                 ((byte(at + 2) >= 0xA0 && byte(at + 2) <= 0xA8) || (byte(at + 2) >= 0xB0 && byte(at + 2) <= 0xB8))) {
        as_shown.replace(at, 3, 1, static_cast<char>('1' + ((byte(at + 2) - 0xA0) & 0x0F)));
      }
    }
    text = as_shown;
  }
  // A v drawn with two slashes before an x ("\/x teashop88").
  std::string slashed;
  if (text.find("\\/x") != std::string_view::npos || text.find("\\/X") != std::string_view::npos) {
    slashed.assign(text);
    for (std::size_t at = slashed.find("\\/"); at != std::string::npos; at = slashed.find("\\/", at + 1)) {
      if (at + 2 < slashed.size() && (slashed[at + 2] == 'x' || slashed[at + 2] == 'X')) slashed.replace(at, 2, "v");
    }
    text = slashed;
  }
  std::string drawn;
  if (read_drawn_letters(text, drawn)) text = drawn;
  if (text.find(kRightToLeftOverride) == std::string_view::npos) return simplified(fold_compatibility_case(text));
  return simplified(fold_compatibility_case(in_display_order(text)));
}

namespace {

bool is_single_id_character(std::u32string_view text, std::size_t at) {
  const auto id_at = [&](std::size_t i) {
    const char32_t c = text[i];
    return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
  };
  return at < text.size() && id_at(at) && (at == 0 || !id_at(at - 1)) && (at + 1 == text.size() || !id_at(at + 1));
}

// "t茶e茶a茶s茶h茶o茶p茶8茶8": five or more single Latin letters and digits,
// two of them letters, with the same Chinese character between each two,
// spell the id without it; per folded character, true for such a filler.
// Empty when the text holds none.
std::vector<bool> interleaved_fillers(std::u32string_view text) {
  std::vector<bool> fillers;
  std::size_t i = 0;
  while (i + 2 < text.size()) {
    if (!is_single_id_character(text, i) || !is_han_character(text[i + 1])) {
      ++i;
      continue;
    }
    const char32_t filler = text[i + 1];
    std::size_t last = i;
    std::size_t count = 1;
    std::size_t letters = text[i] >= U'a' ? 1 : 0;
    while (last + 2 < text.size() && text[last + 1] == filler && is_single_id_character(text, last + 2)) {
      last += 2;
      ++count;
      if (text[last] >= U'a') ++letters;
    }
    if (count >= 5 && letters >= 2) {
      if (fillers.empty()) fillers.assign(text.size(), false);
      for (std::size_t k = i + 1; k < last; k += 2) fillers[k] = true;
    }
    i = last + 1;
  }
  return fillers;
}

// Apps veiled to pass a word filter: 某 or an emoji standing for a part of
// an app's name ("某音", "某红书", "🍑多多", "小🍠书"), and the emoji used
// as an app's mark ("🎵" for Douyin, "🍠" for Xiaohongshu, "🐟" for
// Xianyu, the satellite "🛰" for 卫星, WeChat by its sound). They are read
// as the name, so that an id, a search or a share code after it is judged
// as after the name itself; a veil before other words ("某些", "🔥好茶")
// stays as written.
constexpr auto kVeiledAppNames = std::to_array<std::u32string_view>(
    {U"抖音", U"小红书", U"闲鱼", U"拼多多", U"快手", U"淘宝", U"微博", U"微信", U"支付宝", U"美团"});
struct AppMark {
  char32_t mark;
  std::u32string_view name;
};
constexpr auto kAppMarks = std::to_array<AppMark>(
    {{U'\U0001F3B5', U"抖音"}, {U'\U0001F3B6', U"抖音"}, {U'\U0001F360', U"小红书"}, {U'\U0001F41F', U"闲鱼"},
     {U'\U0001F420', U"闲鱼"}, {U'\U0001F6F0', U"卫星"}});

bool is_veil(char32_t c) { return c == U'某' || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF); }

void read_veiled_app_names(std::u32string& text) {
  if (std::ranges::none_of(text, is_veil)) return;
  std::u32string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    if (!is_veil(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t after = i + 1;
    while (after < text.size() && (text[after] == U'\uFE0F' || text[after] == U'\u200D')) ++after;
    const std::u32string_view rest = std::u32string_view(text).substr(after);
    const std::u32string_view before = std::u32string_view(out);
    std::u32string_view name;
    std::size_t taken = 0;       // characters of `rest` that are part of the name
    std::size_t given = 0;       // characters of `out` that are part of the name
    for (std::u32string_view app : kVeiledAppNames) {
      // The veil stands for the start of the name, or for one character
      // of it between the others.
      for (std::size_t start = 1; start < app.size() && name.empty(); ++start) {
        if (rest.starts_with(app.substr(start))) name = app, taken = app.size() - start;
      }
      for (std::size_t k = 1; k + 1 < app.size() && name.empty(); ++k) {
        if (before.ends_with(app.substr(0, k)) && rest.starts_with(app.substr(k + 1))) {
          name = app, given = k, taken = app.size() - k - 1;
        }
      }
      if (!name.empty()) break;
    }
    if (name.empty()) {
      const auto mark = std::ranges::find(kAppMarks, text[i], &AppMark::mark);
      if (mark != kAppMarks.end()) name = mark->name;
    }
    if (name.empty()) {
      out.push_back(text[i++]);
      continue;
    }
    out.resize(out.size() - given);
    out.append(name);
    i = after + taken;
  }
  text = std::move(out);
}

// Words of traditional script whose simplified characters spell another
// word than the one simplified script writes for them: "私訊" is 私信, a
// private message ("私訊我的IG"). Same length, so every index stays.
void read_regional_words(std::u32string& text) {
  for (std::size_t at = text.find(U"私讯"); at != std::u32string::npos; at = text.find(U"私讯", at + 2)) {
    text[at + 1] = U'信';
  }
}

}  // namespace

OutgoingTextForm read_outgoing_text(std::string_view text) {
  OutgoingTextForm form;
  form.folded = code_points_of(fold_outgoing_text(text));
  read_regional_words(form.folded);
  read_veiled_app_names(form.folded);
  if (form.folded.find(U'万') != std::u32string::npos || form.folded.find(U'亿') != std::u32string::npos) {
    read_myriad_numbers(form.folded);
  }
  read_positional_numerals(form.folded);
  split_glued_digit_names(form.folded);
  read_sounded_digits(form.folded);
  read_look_alike_digits(form.folded);
  read_wider_look_alike_digits(form.folded);
  std::vector<bool> folded_breaks(form.folded.size(), false);
  mark_dates_times_prices(form.folded, folded_breaks);
  mark_codes(form.folded, folded_breaks);
  mark_memory_sizes(form.folded, folded_breaks);
  mark_masked_numbers(form.folded, folded_breaks);
  mark_links(form.folded, folded_breaks);
  mark_addresses(form.folded, folded_breaks);

  const std::vector<bool> fillers = interleaved_fillers(form.folded);

  form.projection.reserve(form.folded.size());
  std::uint32_t sentence = 0;
  for (std::size_t i = 0; i < form.folded.size(); ++i) {
    const char32_t c = form.folded[i];
    if (ends_sentence(c)) ++sentence;
    if (!is_projection_character(c) || (!fillers.empty() && fillers[i])) continue;
    form.projection.push_back(c);
    form.digits.push_back(digit_of(c));
    form.breaks.push_back(folded_breaks[i]);
    form.origin.push_back(static_cast<std::uint32_t>(i));
    form.sentence.push_back(sentence);
  }
  return form;
}

namespace {

bool is_spaced_out_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '.' || c == ':' || c == '/' ||
         c == '-' || c == '_';
}

// "t e a @ 1 6 3 . c o m" and "h t t p s : / / e v i l . c n" as the
// address they spell: a run of four or more single characters of an address,
// each alone between white space (the first may follow a colon: "薇：t e a
// s h o p 8 8"), is written without the spaces.
std::string without_spaced_out_runs(std::string_view text) {
  const auto single_at = [&](std::size_t i) {
    return i < text.size() && is_spaced_out_character(text[i]) &&
           (i == 0 || text[i - 1] == ' ' || text[i - 1] == ':') && (i + 1 == text.size() || text[i + 1] == ' ');
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    std::size_t count = 0;
    while (single_at(end)) {
      ++count;
      std::size_t next = end + 1;
      while (next < text.size() && text[next] == ' ') ++next;
      if (!single_at(next)) break;
      end = next;
    }
    if (count >= 4) {
      for (std::size_t k = i; k <= end; ++k) {
        if (text[k] != ' ') out += text[k];
      }
      i = end + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool is_id_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// A mark that may stand between the characters of an id given one at a
// time: any sign but white space and "@".
bool is_run_mark(char32_t c) { return c > U' ' && c != U'@' && c != U'_' && !is_projection_character(c); }

// "t.e.a.s.h.o.p.8.8", "t、e、a、s、h、o、p" as the id they spell: a run of
// four or more single characters of an id with the same mark between each
// two is written without the marks.
std::string without_marked_out_runs(std::string_view text) {
  const auto character_at = [&](std::size_t i) { return i < text.size() && is_id_character(text[i]); };
  const auto single_at = [&](std::size_t i) { return character_at(i) && !character_at(i + 1); };
  std::string out;
  std::size_t i = 0;
  bool changed = false;
  while (i < text.size()) {
    if (single_at(i) && i + 1 < text.size() && (i == 0 || !is_id_character(text[i - 1]))) {
      const Utf8Char mark = decode_utf8_at(text, i + 1);
      if (is_run_mark(mark.code_point)) {
        const std::string_view between = text.substr(i + 1, mark.length);
        std::size_t count = 1;
        std::size_t last = i;
        while (text.substr(last + 1).starts_with(between) && single_at(last + 1 + between.size())) {
          last += 1 + between.size();
          ++count;
        }
        if (count >= 4) {
          if (!changed) out.assign(text.substr(0, i));
          changed = true;
          for (std::size_t k = i; k <= last; k += 1 + between.size()) out += text[k];
          i = last + 1;
          continue;
        }
      }
    }
    if (changed) out += text[i];
    ++i;
  }
  return changed ? out : std::string(text);
}

// Middle dots read as dots where the labels they join end in a top-level
// domain links use ("t·cn/abc", "evil·cn"); "Pro·Max 款" and the sizes
// "S·M·L·XL" keep theirs.
// The middle dot and the marks drawn like it (see LinkPatterns::middle_dotted).
constexpr auto kMiddleDots = std::to_array<std::string_view>({"·", "・", "∙", "⋅", "•", "◦", "⸱", "\u0307"});
constexpr auto kMiddleDottedDomains = std::to_array<std::string_view>(
    {"com", "cn", "net", "org", "cc", "top", "vip", "xyz", "me", "io", "co", "shop", "site", "info", "club", "wang",
     "ink", "link", "online", "tv"});
// Any other lone mark or symbol glued between a label of two or more
// letters or digits and a top-level domain that is no word of a reply
// ("evil‘cn", "evil⁺cn", "evil★com"), combining marks after it or not, is a
// dot drawn otherwise. The marks of lists, clauses, brackets, quotes and
// paths keep their own readings ("red、pink、cc", "368/699", "S-M-L").
constexpr auto kOddDottedDomains =
    std::to_array<std::string_view>({"com", "cn", "net", "org", "top", "xyz", "info", "site", "wang"});
constexpr std::u32string_view kNoOddDots = U"、，,；;：:！!？?()（）[]【】《》<>/-_@.。…\"“”";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The start of the UTF-8 character that ends right before `end`.
std::size_t character_start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

std::string with_odd_dots_read(const std::string& reading) {
  std::vector<std::pair<std::size_t, std::size_t>> marks;  // [start, end) of each mark read as a dot
  for (std::string_view top : kOddDottedDomains) {
    for (std::size_t at = reading.find(top); at != std::string::npos; at = reading.find(top, at + 1)) {
      if (at + top.size() < reading.size() && is_ascii_alnum(reading[at + top.size()])) continue;
      if (at < 3) continue;
      // The mark, past any combining marks after it.
      std::size_t start = at;
      Utf8Char mark{};
      do {
        start = character_start_before(reading, start);
        mark = decode_utf8_at(reading, start);
      } while (start >= 3 && (u_charType(static_cast<UChar32>(mark.code_point)) == U_NON_SPACING_MARK ||
                              u_charType(static_cast<UChar32>(mark.code_point)) == U_ENCLOSING_MARK));
      const char32_t c = mark.code_point;
      if (start < 2 || c == U' ' || u_isspace(static_cast<UChar32>(c)) || is_projection_character(c) ||
          kNoOddDots.find(c) != std::u32string_view::npos) {
        continue;
      }
      if (!is_ascii_alnum(reading[start - 1]) || !is_ascii_alnum(reading[start - 2])) continue;
      marks.emplace_back(start, at);
    }
  }
  if (marks.empty()) return reading;
  std::ranges::sort(marks);
  std::string out;
  std::size_t copied = 0;
  for (const auto& [start, end] : marks) {
    if (start < copied) continue;
    out.append(reading, copied, start - copied);
    out += '.';
    copied = end;
  }
  out.append(reading, copied, std::string::npos);
  return out;
}
std::string with_middle_dots_read(const std::string& reading, const RE2& middle_dotted) {
  std::string out;
  re2::StringPiece rest(reading.data(), reading.size());
  re2::StringPiece run;
  const char* copied = reading.data();
  while (RE2::FindAndConsume(&rest, middle_dotted, &run)) {
    const std::string_view labels(run.data(), run.size());
    std::size_t last = labels.size();
    while (last > 0 && (std::isalnum(static_cast<unsigned char>(labels[last - 1])) || labels[last - 1] == '-')) --last;
    if (std::ranges::find(kMiddleDottedDomains, labels.substr(last)) == kMiddleDottedDomains.end()) continue;
    out.append(copied, run.data());
    // The labels are ASCII: a character beyond it is one of the dots.
    for (std::size_t i = 0; i < labels.size();) {
      const auto c = static_cast<unsigned char>(labels[i]);
      if (c >= 0x80) {
        out += '.';
        i += decode_utf8_at(labels, i).length;
      } else {
        if (std::isspace(c) == 0) out += labels[i];
        ++i;
      }
    }
    copied = run.data() + run.size();
  }
  if (copied == reading.data()) return reading;
  out.append(copied, reading.data() + reading.size());
  return out;
}

// "evil.c n", "evil.c o m", "evil.c.n", "evil.c-n": a top-level domain
// spelled one letter at a time after a label's dot, white space, dots or
// hyphens between its letters, is written as the domain.
std::string with_spelled_top_level_domains(const std::string& reading) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t dot = reading.find('.'); dot != std::string::npos; dot = reading.find('.', dot + 1)) {
    if (dot == 0 || !std::isalnum(static_cast<unsigned char>(reading[dot - 1])) || dot < copied) continue;
    std::string letters;
    std::size_t at = dot + 1;
    std::size_t end = at;
    while (at < reading.size() && reading[at] >= 'a' && reading[at] <= 'z' &&
           (at + 1 == reading.size() || !std::isalnum(static_cast<unsigned char>(reading[at + 1])))) {
      letters += reading[at];
      end = at + 1;
      std::size_t next = end;
      while (next < reading.size() && (reading[next] == ' ' || reading[next] == '.' || reading[next] == '-')) ++next;
      if (next == end) break;
      at = next;
    }
    if (letters.size() < 2 || std::ranges::find(kMiddleDottedDomains, letters) == kMiddleDottedDomains.end()) continue;
    out.append(reading, copied, dot + 1 - copied);
    out += letters;
    copied = end;
  }
  if (copied == 0) return reading;
  out.append(reading, copied, std::string::npos);
  return out;
}

}  // namespace

std::string link_reading(std::string_view folded) {
  const LinkPatterns& patterns = link_patterns();
  std::string reading = without_marked_out_runs(without_spaced_out_runs(folded));
  std::size_t at = 0;
  while ((at = reading.find("hxxp", at)) != std::string::npos) reading.replace(at, 4, "http");
  RE2::GlobalReplace(&reading, patterns.bracket_dot, ".");
  if (std::ranges::any_of(kSiteWords, [&](std::string_view word) { return reading.find(word) != std::string::npos; })) {
    RE2::GlobalReplace(&reading, patterns.parted_host, R"(\1 \2.\3\4)");
  }
  if (reading.find("康") != std::string::npos || reading.find("姆") != std::string::npos) {
    RE2::GlobalReplace(&reading, patterns.spoken_com, R"(\1.com)");
  }
  if (reading.find("dot") != std::string::npos) RE2::GlobalReplace(&reading, patterns.glued_dot, R"(\1.\2\3)");
  if (std::ranges::any_of(kMiddleDots, [&](std::string_view dot) { return reading.find(dot) != std::string::npos; })) {
    reading = with_middle_dots_read(reading, patterns.middle_dotted);
  }
  RE2::GlobalReplace(&reading, patterns.listed_dot, R"(\1.\2\3)");
  reading = with_odd_dots_read(reading);
  // Twice: each replacement takes the character after the mark with it.
  for (int pass = 0; pass < 2; ++pass) {
    RE2::GlobalReplace(&reading, patterns.cjk_dot, R"(\1.\2)");
    RE2::GlobalReplace(&reading, patterns.spelled_at, R"(\1@\2)");
    RE2::GlobalReplace(&reading, patterns.spaced, R"(\1\2\3)");
  }
  if (reading.find('.') != std::string::npos) reading = with_spelled_top_level_domains(reading);
  // Once the dots are dots ("cha_2024atgmail点com").
  if (reading.find("at") != std::string::npos) RE2::GlobalReplace(&reading, patterns.glued_at, R"(\1@\2.)");
  if (reading.find("c0m") != std::string::npos || reading.find("c〇m") != std::string::npos) {
    RE2::GlobalReplace(&reading, patterns.zero_com, R"(.com\1)");
  }
  return reading;
}

std::vector<std::string> hosts_in_link_reading(std::string_view reading) {
  const LinkPatterns& patterns = link_patterns();
  std::vector<std::string> hosts;
  re2::StringPiece rest(reading.data(), reading.size());
  re2::StringPiece found;
  while (RE2::FindAndConsume(&rest, patterns.address, &found)) {
    std::string host = bare_host(std::string_view(found.data(), found.size()));
    if (!host.empty()) hosts.push_back(std::move(host));
  }
  add_network_path_hosts(reading, hosts);
  add_bare_network_hosts(reading, hosts);
  rest = re2::StringPiece(reading.data(), reading.size());
  while (RE2::FindAndConsume(&rest, patterns.bare_domain, &found)) {
    // "1.5.cn" is a number, not a host: a domain has a letter before its
    // top-level domain. An address's own host was taken above.
    const std::string_view domain(found.data(), found.size());
    const std::string_view labels = domain.substr(0, domain.rfind('.'));
    const char* after = found.data() + found.size();
    if ((has_latin_letter(labels) && !single_letters(labels)) || is_short_link(domain, after, reading)) {
      hosts.emplace_back(domain);
    }
    // The mark after the host starts the rest again, so that the path of a
    // link without its scheme ("detail.tmall.com/item.htm") names no host.
    rest = re2::StringPiece(after, static_cast<std::size_t>(reading.data() + reading.size() - after));
  }
  // Cheap tests first: most replies name no address and no Chinese
  // top-level domain.
  const bool any_address = reading.find("://") != std::string_view::npos;
  const bool any_han_domain = std::ranges::any_of(kHanTopLevelDomains, [&](std::string_view domain) {
    return reading.find(domain) != std::string_view::npos;
  });
  for (const RE2* pattern : {any_address ? &patterns.han_address : nullptr, any_han_domain ? &patterns.han_domain : nullptr}) {
    if (pattern == nullptr) continue;
    rest = re2::StringPiece(reading.data(), reading.size());
    while (RE2::FindAndConsume(&rest, *pattern, &found)) {
      const std::string_view host(found.data(), found.size());
      // A host of Latin letters alone was taken above.
      if (has_non_ascii(host)) hosts.emplace_back(host);
    }
  }
  return hosts;
}

std::vector<std::string> emails_in_link_reading(std::string_view reading) {
  std::vector<std::string> emails;
  re2::StringPiece rest(reading.data(), reading.size());
  re2::StringPiece found;
  while (RE2::FindAndConsume(&rest, link_patterns().email, &found)) emails.emplace_back(found.data(), found.size());
  return emails;
}

}  // namespace lumora::pipeline
