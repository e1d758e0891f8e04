#include "pipeline/outgoing_contact_details.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/text.h"

namespace lumora::pipeline {
namespace {

// Separators a number may be written with, at most this many in a row.
constexpr std::size_t kMaxSeparatorRun = 3;
// Characters that may stand between a phone word and its number.
constexpr std::size_t kMaxPhoneWordGap = 4;

constexpr std::array<std::u32string_view, 11> kPhoneWords = {U"电话", U"热线", U"座机", U"致电", U"拨打", U"来电",
                                                             U"手机", U"tel", U"phone", U"call", U"呼叫"};

// On the folded text; (?:^|[^a-z]) keeps a name from matching inside a
// longer Latin word.
constexpr std::string_view kWechatPattern =
    R"((?:^|[^a-z])(?:微信|wechat|weixin|威信|薇信|徽信|v信|vx|wx)(?:号|id|账号)?[\s:是为加搜]{0,3}[a-z0-9][a-z0-9_\-]{4,19})";
// On the folded text with Chinese numerals as digits.
constexpr std::string_view kQqPattern =
    R"((?:^|[^a-z])(?:qq|扣扣|企鹅)(?:号码|号|群号|群|邮箱|账号)?[\s:是为加搜]{0,3}[0-9]{5,12}(?:[^0-9]|$))";
constexpr std::string_view kEmailPattern = R"([a-z0-9._%+\-]+@[a-z0-9\-]+(?:\.[a-z0-9\-]+)*\.[a-z]{2,})";
constexpr std::string_view kSpelledEmailPattern =
    R"([a-z0-9._%+\-]{2,}\s*(?:\(at\)|\[at\]|\{at\}|\sat\s|#|艾特)\s*[a-z0-9\-]+(?:\.[a-z0-9\-]+)*)"
    R"(\s*(?:\.|\(dot\)|\[dot\]|\sdot\s|点)\s*(?:com|cn|net|org|edu|gov|io|co|cc|me|top|xyz|vip|info)(?:[^a-z]|$))";
constexpr std::string_view kMessengerPattern =
    R"((?:^|[^a-z])(?:whatsapp|whats app|telegram|skype|viber|kakaotalk|kakao)(?:[^a-z]|$))";
constexpr std::string_view kMessengerIdPattern =
    R"((?:^|[^a-z])(?:line|tg)(?:\s*id|号|账号|\s*:)[\s:是为加搜]{0,3}@?[a-z0-9_.\-]{4,})";
// The host of an address: up to the path, query, fragment or the first
// character no host has.
constexpr std::string_view kAddressPattern = R"((?:https?|ftp)://([a-z0-9\-._~%:@]*))";
// Group 1 is the whole domain.
constexpr std::string_view kBareDomainPattern =
    R"re((?:^|[^a-z0-9.@_/\-])((?:[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.)+)re"
    R"re((?:com|cn|net|org|cc|io|me|top|xyz|vip|shop|info|co|tv|link|site|online|ly|gl|to|hk|tw|ink|club|wang|biz)))re"
    R"re((?:[^a-z0-9\-]|$))re";
constexpr std::string_view kSpelledDomainPattern =
    R"((?:^|[^a-z0-9])[a-z0-9\-]{2,}\s*(?:点|\(dot\)|\[dot\])\s*(?:com|cn|net|org)(?:[^a-z]|$))";

RE2::Options pattern_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

struct Patterns {
  RE2 wechat{kWechatPattern, pattern_options()};
  RE2 qq{kQqPattern, pattern_options()};
  RE2 email{kEmailPattern, pattern_options()};
  RE2 spelled_email{kSpelledEmailPattern, pattern_options()};
  RE2 messenger{kMessengerPattern, pattern_options()};
  RE2 messenger_id{kMessengerIdPattern, pattern_options()};
  RE2 address{kAddressPattern, pattern_options()};
  RE2 bare_domain{kBareDomainPattern, pattern_options()};
  RE2 spelled_domain{kSpelledDomainPattern, pattern_options()};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool matches(const RE2& pattern, std::string_view text) {
  // A pattern that failed to compile finds nothing.
  return pattern.ok() && RE2::PartialMatch(text, pattern);
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_latin_letter(char32_t c) { return c >= U'a' && c <= U'z'; }

// The digit a Chinese numeral stands for in a spelled-out number, or 0.
char32_t numeral_digit(char32_t c) {
  switch (c) {
    case U'〇':
    case U'零':
      return U'0';
    case U'一':
    case U'幺':
    case U'壹':
      return U'1';
    case U'二':
    case U'贰':
      return U'2';
    case U'三':
    case U'叁':
      return U'3';
    case U'四':
    case U'肆':
      return U'4';
    case U'五':
    case U'伍':
      return U'5';
    case U'六':
    case U'陆':
      return U'6';
    case U'七':
    case U'柒':
      return U'7';
    case U'八':
    case U'捌':
      return U'8';
    case U'九':
    case U'玖':
      return U'9';
    default:
      return 0;
  }
}

bool is_number_separator(char32_t c) {
  switch (c) {
    case U'-':
    case U'.':
    case U'_':
    case U'(':
    case U')':
    case U'·':
    case U'‐':
    case U'‑':
    case U'‒':
    case U'–':
    case U'—':
    case U'―':
    case U'−':
      return true;
    default:
      return is_white_space(c);
  }
}

// The folded text as code points, Chinese numerals turned into digits.
std::u32string numeral_code_points(std::string_view folded) {
  std::u32string points;
  points.reserve(folded.size());
  for (std::size_t offset = 0; offset < folded.size();) {
    const Utf8Char ch = decode_utf8_at(folded, offset);
    const char32_t digit = numeral_digit(ch.code_point);
    points.push_back(digit != 0 ? digit : ch.code_point);
    offset += ch.length;
  }
  return points;
}

std::string utf8_of(std::u32string_view points) {
  std::string out;
  out.reserve(points.size());
  for (char32_t c : points) append_utf8(out, c);
  return out;
}

struct NumberRun {
  std::string digits;
  std::vector<std::size_t> groups;  // digits per group, in order
  std::size_t begin = 0;            // first digit
  std::size_t end = 0;              // after the last digit
};

std::vector<NumberRun> number_runs(std::u32string_view text) {
  std::vector<NumberRun> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    NumberRun run;
    run.begin = i;
    while (true) {
      std::size_t group = 0;
      while (i < text.size() && is_digit(text[i])) {
        run.digits.push_back(static_cast<char>(text[i]));
        ++group;
        ++i;
      }
      run.groups.push_back(group);
      run.end = i;
      std::size_t next = i;
      while (next < text.size() && next - i < kMaxSeparatorRun && is_number_separator(text[next])) ++next;
      if (next == i || next >= text.size() || !is_digit(text[next])) break;
      i = next;
    }
    i = run.end;
    runs.push_back(std::move(run));
  }
  return runs;
}

// A run touching a Latin letter is part of a code: a model number, a
// waybill number, an id.
bool glued_to_letter(std::u32string_view text, const NumberRun& run) {
  std::size_t before = run.begin;
  if (before > 0 && text[before - 1] == U'+') --before;
  if (before > 0 && is_latin_letter(text[before - 1])) return true;
  return run.end < text.size() && is_latin_letter(text[run.end]);
}

bool mobile_grouping(std::span<const std::size_t> groups) {
  if (std::ranges::all_of(groups, [](std::size_t size) { return size == 1; })) return true;
  return groups.size() <= 3 && std::ranges::all_of(groups, [](std::size_t size) { return size >= 3; });
}

bool is_mobile_number(const NumberRun& run) {
  std::string_view digits = run.digits;
  std::span<const std::size_t> groups = run.groups;
  if (groups.size() > 1 && (digits.substr(0, groups[0]) == "86" || digits.substr(0, groups[0]) == "0086")) {
    digits.remove_prefix(groups[0]);
    groups = groups.subspan(1);
  } else if (groups.size() == 1 && digits.size() == 13 && digits.starts_with("86")) {
    digits.remove_prefix(2);
  }
  return digits.size() == 11 && digits[0] == '1' && digits[1] >= '3' && digits[1] <= '9' && mobile_grouping(groups);
}

bool is_phone_word_gap(char32_t c) {
  switch (c) {
    case U':':
    case U'是':
    case U'为':
    case U'号':
    case U'码':
    case U'(':
    case U')':
      return true;
    default:
      return is_white_space(c);
  }
}

// A phone word ends right before the number, or a few gap characters
// before it ("电话号码：", "热线 ").
bool follows_phone_word(std::u32string_view text, std::size_t begin) {
  if (begin > 0 && text[begin - 1] == U'+') --begin;
  std::size_t at = begin;
  for (std::size_t gap = 0;; ++gap) {
    const std::u32string_view before = text.substr(0, at);
    for (std::u32string_view word : kPhoneWords) {
      if (before.ends_with(word)) return true;
    }
    if (gap == kMaxPhoneWordGap || at == 0 || !is_phone_word_gap(text[at - 1])) return false;
    --at;
  }
}

bool is_phone_number(std::u32string_view text, const NumberRun& run) {
  const std::string_view digits = run.digits;
  const std::span<const std::size_t> groups = run.groups;
  const bool from_area_code = digits.size() >= 2 && digits[0] == '0' && digits[1] != '0';
  if (from_area_code && groups.size() >= 2 && (groups[0] == 3 || groups[0] == 4)) {
    const std::size_t rest = digits.size() - groups[0];
    if (rest == 7 || rest == 8) return true;
  }
  if (from_area_code && groups.size() == 1 && digits.size() >= 10 && digits.size() <= 12) return true;
  if ((digits.starts_with("400") || digits.starts_with("800")) && digits.size() == 10 && groups.size() <= 3) {
    return true;
  }
  return digits.size() >= 7 && digits.size() <= 12 && follows_phone_word(text, run.begin);
}

std::optional<OutgoingHoldKind> find_number(std::u32string_view text) {
  const std::vector<NumberRun> runs = number_runs(text);
  std::optional<OutgoingHoldKind> phone;
  for (const NumberRun& run : runs) {
    if (glued_to_letter(text, run)) continue;
    if (is_mobile_number(run)) return OutgoingHoldKind::kMobileNumber;
    if (!phone && is_phone_number(text, run)) phone = OutgoingHoldKind::kPhoneNumber;
  }
  return phone;
}

bool host_on_platform(std::string_view host, std::span<const std::string_view> domains) {
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  for (std::string_view domain : domains) {
    const std::string wanted = ascii_lower(domain);
    if (host == wanted) return true;
    if (host.size() > wanted.size() && host.ends_with(wanted) && host[host.size() - wanted.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool has_latin_letter(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
}

// True when some link of the text leads off the platform.
bool links_off_platform(std::string_view folded, std::span<const std::string_view> domains) {
  const Patterns& compiled = patterns();
  if (!compiled.address.ok() || !compiled.bare_domain.ok()) return false;
  re2::StringPiece rest(folded.data(), folded.size());
  re2::StringPiece host;
  while (RE2::FindAndConsume(&rest, compiled.address, &host)) {
    if (!host_on_platform(std::string_view(host.data(), host.size()), domains)) return true;
  }
  rest = re2::StringPiece(folded.data(), folded.size());
  re2::StringPiece found;
  while (RE2::FindAndConsume(&rest, compiled.bare_domain, &found)) {
    // "1.5.cn" is a number, not a host: a domain has a letter before its
    // top-level domain.
    const std::string_view domain(found.data(), found.size());
    const std::string_view labels = domain.substr(0, domain.rfind('.'));
    if (has_latin_letter(labels) && !host_on_platform(domain, domains)) return true;
  }
  return matches(compiled.spelled_domain, folded);
}

}  // namespace

std::optional<OutgoingHoldKind> find_contact_detail(std::string_view text,
                                                    std::span<const std::string_view> platform_domains) {
  const Patterns& compiled = patterns();
  const std::string folded = fold_compatibility_case(text);
  const std::u32string numeral_points = numeral_code_points(folded);

  if (auto number = find_number(numeral_points)) return number;
  if (matches(compiled.wechat, folded)) return OutgoingHoldKind::kWechatId;
  if (matches(compiled.qq, utf8_of(numeral_points))) return OutgoingHoldKind::kQqId;
  if (matches(compiled.email, folded) || matches(compiled.spelled_email, folded)) {
    return OutgoingHoldKind::kEmailAddress;
  }
  if (matches(compiled.messenger, folded) || matches(compiled.messenger_id, folded)) {
    return OutgoingHoldKind::kMessengerHandle;
  }
  if (links_off_platform(folded, platform_domains)) return OutgoingHoldKind::kOffPlatformLink;
  return std::nullopt;
}

}  // namespace lumora::pipeline
