/*
 * Decides whether a platform name means JD by cleaning it up and looking for an exact match in a
 * fixed list.
 */
#include "domain/jd_platform_names.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/text.h"

namespace lumora::domain {
namespace {

// Entries must be lower case and free of the stripped characters, or no cleaned name could equal
// them.
constexpr std::array<std::string_view, 10> kJdNames = {
    "jd", "jingdong", "jingmai", "dongdong", "京东", "京麦", "咚咚", "京东咚咚", "商家咚咚", "咚咚工作台",
};

}  // namespace

bool is_jd_platform(std::string_view name) {
  std::string key = ascii_lower(trim(name));
  // "Jing-Dong" becomes "jingdong" and matches.
  std::erase_if(key, [](char c) { return c == ' ' || c == '-' || c == '/' || c == '_'; });
  return std::ranges::find(kJdNames, key) != kJdNames.end();
}

}  // namespace lumora::domain
