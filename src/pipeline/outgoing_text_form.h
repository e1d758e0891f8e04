// The one reading of a text that every rule of the outgoing check judges,
// so that a spelling change never slips past a rule written for another:
//
//   folded      letters of other scripts that NFKC leaves alone read as
//               the Latin letter or digit they are drawn like (Unicode's
//               confusable skeleton: Lisu "ꓔꓰꓮ", Cherokee "ᎢᎬᎪ", "ᐯ",
//               Cyrillic "З" and "б" as "3" and "6"; a small letter also
//               by its capital's and Coptic ones by their Greek letter's,
//               "ⲧⲉⲁⲥⲏⲟⲣ"; "ʋ", and "√" and "∨" before x or 信, as v),
//               what a right-to-left
//               override shows reversed turned into
//               the order it shows in ("\u202E88pohsaet：信微" reads
//               "微信：teashop88"), then NFKC with case folding (full-width
//               letters, digits and signs become ASCII, upper case lower
//               case), then traditional
//               characters as simplified ones (ICU's transliterator;
//               "私訊", the private message of traditional script, as 私信),
//               the decimal digits of every script ("١٣٨"), also of
//               scripts without a zero ("፩፫፰"), and the Roman numerals one
//               to nine ("Ⅰ Ⅲ Ⅷ", "ⅰⅲⅷ"), as ASCII ones, marks left
//               on a Latin letter or digit dropped ("t̶e̶a̶", "8̲"),
//               Cyrillic, Greek, Armenian and IPA letters drawn like Latin ones as
//               those ("tеаshор88" with Cyrillic е, а, о, р reads
//               "teashop88"), parenthesised letters ("⒯⒠⒜"), small
//               capitals ("ᴛᴇᴀ") and Latin letters
//               with marks ("t́éá") as the plain letters,
//               a number spoken in characters of its digits' sound or
//               their pinyin or English names ("要散巴 要尔散死 无留期巴",
//               "yao san ba …", "138衣234567八", also the names glued
//               together, "onethreeeight…") as its digits where all
//               of seven or more in a sentence are spoken or the run, or
//               eleven of its members, then makes a mobile number (letters
//               drawn like digits among them: "१ B ６ 洞 ling …"),
//               Chinese numbers with place values below 万
//               as Arabic digits ("一百三十八" reads "138"), a number with
//               万 and 亿 whose last part is given as all its digits
//               ("138亿1234万5678" reads "13812345678"), and o, l and i
//               standing in a group of digits
//               as the digits they look like ("l38ool38ooo" reads
//               "13800138000", marks between its parts allowed,
//               "l8*6OO*OOl*lll"), also b, s and z, a group with one real
//               digit and parts of letters alone across white space where
//               the group then reads as a mobile number ("l3BlZ34S67B",
//               "lB6OOOOllll", "l8 6OO OOl lll");
//   projection  the folded text without separators, punctuation, emoji and
//               white space: its letters (any script) and digits only, so
//               "1、3、8" and "微 信 号" read "138" and "微信号"; nor the
//               same Chinese character between each two of five or more
//               single Latin letters and digits ("t茶e茶a茶s茶h…" reads
//               "teash…");
//   digits      per character of the projection, the digit it reads as in a
//               number ('0'-'9', also the Chinese numerals 〇零洞 一幺么壹弌
//               二两贰弍 三叁参弎 四肆 五伍 六陆 七拐柒 八捌 九勾玖 and the
//               Suzhou numerals 〡〢〣〤〥〦〧〨〩), or 0;
//   breaks      per character of the projection, true where a number of
//               the text is something else than a contact: a code glued to
//               a Latin letter ("SF1381…", "XR2000"), a date, a time, a
//               price with decimals (below a hundred million) or
//               thousands that no lone digit stands beside ("1 3 8，123
//               4 5 6 7 8" is a number; "送 1，1,299.00" is a count and a
//               price), a phone's memory and
//               storage sizes ("12+512"), a number shown with digits
//               masked ("139****5678", "139••••5678"), the digits of an address ("#"
//               for "@" only before a host: "#138#1234#5678" is a
//               number), a link's path, also of
//               a link without its scheme ("detail.tmall.com/item.htm?
//               id=…");
//   sentence    per character of the projection, the number of its
//               sentence (。！？；!?; and line breaks end one).
//
// Apps veiled to pass a word filter read as their names: 某 or an emoji
// for a part of the name ("某音", "某红书", "🍑多多", "小🍠书") and the emoji
// of an app's mark ("🎵" 抖音, "🍠" 小红书, "🐟" 闲鱼, "🛰" 卫星) in `folded`, so
// that every rule sees the name.
//
// The plus emoji "➕" reads 加 ("➕V"), a green circle, heart or square 绿
// ("🟢泡泡"), the penguin q ("🐧 123456789"), a die's face and a playing card of
// rank ace to nine the digit they count ("⚀⚂⚅", "🂡🂣🂨"), a circle "○", "◯" or "⭕" the numeral
// 〇; letters in black circles and
// squares and the regional indicators ("🅣🅔🅐", "🇹🇪🇦") read as Latin ones.
//
// Also the link reading: the folded text with spelled-out dots and at signs
// written as such ("dot", "[.]", "(.)", "。", "点", "点儿", "句号", "·", "‧" or "丶"
// between Latin labels, also the bullets, dot operators and the dot above
// drawn like "·" ("evil•cn", "evil⋅cn", "evil˙cn") before a top-level
// domain, "、", "，" and "_" before "com", "cn", "net" or "org"
// ("yunwutea，com"), "dot" glued before "com", "点康姆" for ".com", "c0m" and "c〇m"
// for "com", a top-level domain spelled letter by letter after its dot
// ("evil.c n", "evil 。c o m"), "hxxp", "(at)", "(a)", "【艾特】", "圈a", "圈", "🌀", "at" glued
// before a mail service,
// white space around "." and "@", an address spelled out
// one character at a time between spaces, an id with the same mark between
// each two of its characters, "t.e.a.s.h.o.p.8.8"), where links, e-mail
// addresses and WeChat's one-character names with an id ("薇：…") are
// looked for.
//
// Pure; the transliterator is one per thread. Safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::pipeline {

struct OutgoingTextForm {
  std::u32string folded;
  std::u32string projection;
  std::u32string digits;
  std::vector<bool> breaks;
  std::vector<std::uint32_t> origin;    // index in `folded` of each projection character
  std::vector<std::uint32_t> sentence;  // sentence number of each projection character
};

OutgoingTextForm read_outgoing_text(std::string_view text);

// NFKC, case folding and simplified characters, as UTF-8.
std::string fold_outgoing_text(std::string_view text);

// Chinese numbers written with place values ("一百三十八", "一千二百三十四")
// in a folded text as Arabic digits, so that a phone number spoken in
// numbers reads as the number it is. Only runs holding a digit and a place
// value below 万 change: "十分", "千万别" and "一百万" stay as written.
// read_outgoing_text does this; texts compared with its projection do it
// too.
void read_positional_numerals(std::u32string& text);

// The digit a Chinese numeral stands for in a spelled-out number, or 0.
char32_t numeral_digit(char32_t c);

// True for the characters the projection keeps: letters and digits.
bool is_projection_character(char32_t c);

bool is_han_character(char32_t c);

// What a figure counts, by the unit right after it in a projection ("180元"
// money, "180天" time, "180g" weight); kNone without one.
enum class FigureUnit : std::uint8_t { kNone, kMoney, kWeight, kTime, kLength, kVolume, kCount, kOther };
FigureUnit figure_unit_at(std::u32string_view projection, std::size_t at);

// The link reading of a folded text (UTF-8).
std::string link_reading(std::string_view folded);

// The hosts named in a link reading: those of http(s)/ftp addresses (also
// hosts spelled in Chinese), of links without their scheme ("//evil.cn/x")
// and bare domains (a Latin label before any
// top-level domain of letters or in its ASCII form, "xn--fiqs8s", or any
// label before a Chinese top-level domain such as "中国"; not labels of one
// letter each, "s.m.l.xl" of the sizes "S·M·L·XL"), without port and user
// part.
std::vector<std::string> hosts_in_link_reading(std::string_view reading);

// The e-mail addresses of a link reading, name@host.tld.
std::vector<std::string> emails_in_link_reading(std::string_view reading);

// `text` in the order a screen shows it: each right-to-left override run
// (from U+202E to its U+202C, a line break or the end) turned round and
// its opening mark dropped; the rest as it is.
std::string in_display_order(std::string_view text);

std::string utf8_of(std::u32string_view points);
std::u32string code_points_of(std::string_view text);

}  // namespace lumora::pipeline
