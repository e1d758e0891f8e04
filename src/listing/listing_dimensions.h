// Sizes and weight of a product read from its confirmed fact texts, and the
// one-line text the dimension screen shows.
//
// Only firm statements count: a fact with a hedge word ("约", "左右" ...)
// gives nothing, a unit that does not normalise gives nothing, and numbers
// are copied as written (full-width digits included), never converted.
// Pure functions; the patterns are compiled once and shared read-only, so
// every function is safe on any thread.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "imaging/listing_image_records.h"

namespace lumora::listing {

using imaging::ListingDimension;

// "mm", "cm", "m", "g" or "kg" for a unit text (trimmed, ASCII letters
// lowered): mm/毫米, cm/厘米, m/米, g/克, kg/千克/公斤; none for anything
// else, "千米" included.
std::optional<std::string> normalize_measure_unit(std::string_view unit);

// The measures of the facts in fact order, each distinct record once.
std::vector<ListingDimension> extract_listing_dimensions(std::span<const std::string> fact_texts);

// "120×80×40 mm" when the first three records are 长, 宽, 高 in one unit;
// else up to four "长 120mm" pieces joined by " · "; empty for no records.
std::string compose_dimension_text(std::span<const ListingDimension> dimensions);

using DimensionTriple = std::tuple<std::string, std::string, std::string>;

// Removes every entry whose (axis, value, unit) is in `seen` or occurred
// earlier; survivors keep their order and `seen` gains their triples.
void dedup_dimensions(std::vector<ListingDimension>& dimensions, std::set<DimensionTriple>& seen);

}  // namespace lumora::listing
