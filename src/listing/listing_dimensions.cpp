/*
 * Reads sizes and weights out of free-text product facts and formats them as a short line. Each
 * fact is trimmed, skipped if it sounds approximate, and matched against the patterns; the
 * collected entries are then de-duplicated. Values stay as the text that was matched, and only the
 * units are normalised, without any conversion. The patterns are compiled once and shared by later
 * calls.
 */
#include "listing/listing_dimensions.h"

#include <re2/re2.h>

#include <array>
#include <cstdlib>
#include <fmt/format.h>
#include <iostream>
#include <memory>

#include "common/text.h"

namespace lumora::listing {
namespace {

// RE2's \d and \s are ASCII only; the facts may carry full-width digits and
// ideographic spaces, so the Unicode classes are written out.
#define LUMORA_DIGITS R"(\p{Nd}+(?:\.\p{Nd}+)?)"
// Both macros expand to string literals that the compiler joins with their neighbours, and they
// are undefined again after the last pattern.
#define LUMORA_SPACE R"([\t-\r\x{85}\p{Z}]*)"

// Only the third number carries a unit, which then applies to all three. Alternatives are tried
// from left to right, so "mm" must stand before "m"; otherwise "5mm" would be read as 5 metres.
constexpr std::string_view kTriplePattern =
    "(?i)(" LUMORA_DIGITS ")" LUMORA_SPACE "[x×*]" LUMORA_SPACE "(" LUMORA_DIGITS ")" LUMORA_SPACE
    "[x×*]" LUMORA_SPACE "(" LUMORA_DIGITS ")" LUMORA_SPACE "(毫米|厘米|千米|mm|cm|m)";
constexpr std::string_view kSinglePattern = "(?i)(长度|长|宽度|宽|高度|高|厚度|厚)" LUMORA_SPACE
                                            "[:：]?" LUMORA_SPACE "(" LUMORA_DIGITS ")" LUMORA_SPACE
                                            "(毫米|厘米|mm|cm|m|米)";
constexpr std::string_view kWeightPattern = "(?i)(净重|毛重|重量)" LUMORA_SPACE "[:：]?" LUMORA_SPACE
                                            "(" LUMORA_DIGITS ")" LUMORA_SPACE "(千克|公斤|kg|克|g)";

#undef LUMORA_DIGITS
#undef LUMORA_SPACE

constexpr std::array<std::string_view, 7> kHedgeWords{"约", "大概", "估计", "可能", "左右", "参考", "预计"};

struct DimensionPatterns {
  RE2 triple;
  RE2 single;
  RE2 weight;
};

// The patterns are constants, so a bad one is a programming error, and the process stops instead
// of quietly finding no dimensions.
const RE2& checked(const RE2& regex, std::string_view what) {
  if (!regex.ok()) {
    std::cerr << what << ": " << regex.error() << '\n';
    std::abort();
  }
  return regex;
}

// Function-local statics are initialised once, even with concurrent first calls. The comma
// expression runs the three checks as part of that, after compilation.
const DimensionPatterns& patterns() {
  static const DimensionPatterns compiled{RE2(kTriplePattern), RE2(kSinglePattern), RE2(kWeightPattern)};
  static const bool verified = (checked(compiled.triple, "valid dimension triple regex"),
                                checked(compiled.single, "valid single dimension regex"),
                                checked(compiled.weight, "valid weight regex"), true);
  (void)verified;
  return compiled;
}

// Reduces long labels such as "长度" to their axis. The last return relies on the label coming from
// kSinglePattern, where 厚 is the only remaining case.
std::string_view axis_of_label(std::string_view label) {
  if (label.starts_with("长")) return "长";
  if (label.starts_with("宽")) return "宽";
  if (label.starts_with("高")) return "高";
  return "厚";
}

// One hedge word rejects the whole fact, including exact figures elsewhere in it.
bool is_hedged(std::string_view fact) {
  for (std::string_view word : kHedgeWords) {
    if (fact.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// A triple takes precedence over labelled sizes: "10x20x5 cm" gives 长 10, 宽 20 and 高 5, and
// labelled sizes in the same fact are not read. Without a triple, each labelled match is
// collected. The weight is looked for after either path, and only its first match is used.
void read_fact(std::string_view fact, std::vector<ListingDimension>& out) {
  const DimensionPatterns& p = patterns();
  std::string length, width, height, unit_text, label, number;
  if (RE2::PartialMatch(fact, p.triple, &length, &width, &height, &unit_text)) {
    std::optional<std::string> unit = normalize_measure_unit(unit_text);
    if (!unit) return;  // an unknown unit discards the whole fact, its weight included
    out.push_back({"长", length, *unit});
    out.push_back({"宽", width, *unit});
    out.push_back({"高", height, *unit});
  } else {
    re2::StringPiece rest(fact.data(), fact.size());
    // Each match moves rest past the consumed text, which lets the loop find the next size and
    // end.
    while (RE2::FindAndConsume(&rest, p.single, &label, &number, &unit_text)) {
      out.push_back({std::string(axis_of_label(label)), number, normalize_measure_unit(unit_text).value_or("")});
    }
  }
  if (RE2::PartialMatch(fact, p.weight, &label, &number, &unit_text)) {
    out.push_back({"重量", number, normalize_measure_unit(unit_text).value_or("")});
  }
}

}  // namespace

// Letter case and outer spaces don't matter, so " CM " gives "cm". Units outside the list, such as
// 千米, which the triple pattern accepts, give nullopt.
std::optional<std::string> normalize_measure_unit(std::string_view unit) {
  std::string key = ascii_lower(trim(unit));
  if (key == "mm" || key == "毫米") return "mm";
  if (key == "cm" || key == "厘米") return "cm";
  if (key == "m" || key == "米") return "m";
  if (key == "g" || key == "克") return "g";
  if (key == "kg" || key == "千克" || key == "公斤") return "kg";
  return std::nullopt;
}

std::vector<ListingDimension> extract_listing_dimensions(std::span<const std::string> fact_texts) {
  std::vector<ListingDimension> found;
  for (const std::string& text : fact_texts) {
    std::string_view fact = trim(text);
    if (fact.empty() || is_hedged(fact)) continue;
    read_fact(fact, found);
  }
  std::set<DimensionTriple> seen;
  dedup_dimensions(found, seen);
  return found;
}

// The compact form needs 长, 宽, 高 first, in that order and with equal units, for example "10×20×5
// cm"; entries after the third are then left out. Otherwise up to four entries are listed, as in
// "长 10cm · 重量 2kg". An empty input gives an empty text.
std::string compose_dimension_text(std::span<const ListingDimension> dimensions) {
  if (dimensions.size() >= 3 && dimensions[0].axis == "长" && dimensions[1].axis == "宽" &&
      dimensions[2].axis == "高" && dimensions[0].unit == dimensions[1].unit &&
      dimensions[1].unit == dimensions[2].unit) {
    return fmt::format("{}×{}×{} {}", dimensions[0].value, dimensions[1].value, dimensions[2].value,
                       dimensions[0].unit);
  }
  std::string text;
  for (std::size_t i = 0; i < dimensions.size() && i < 4; ++i) {
    if (i > 0) text += " · ";
    text += fmt::format("{} {}{}", dimensions[i].axis, dimensions[i].value, dimensions[i].unit);
  }
  return text;
}

// Inserting into seen both tests and records a triple, so the first occurrence stays. A caller can
// pass the same set for several lists to drop repeats across them. Values are compared as text, so
// "10" and "10.0" are different.
void dedup_dimensions(std::vector<ListingDimension>& dimensions, std::set<DimensionTriple>& seen) {
  std::erase_if(dimensions, [&](const ListingDimension& d) {
    return !seen.emplace(d.axis, d.value, d.unit).second;
  });
}

}  // namespace lumora::listing
