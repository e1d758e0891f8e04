/*
 * Decides whether two spellings name the same platform. A name is first reduced to a key, the key
 * is run through an ordered alias table, and names the table does not know are compared by key
 * alone.
 */
#include "stores/platform_names.h"

#include <array>

#include "common/text.h"

namespace lumora::stores {
namespace {

// One test of the alias table: a substring of the key, or the whole key.
struct AliasTest {
  enum class Kind { kContains, kEquals };
  std::string_view canonical;
  Kind kind;
  // Compared with an already normalized key, so it must be written in lower case with '_' as
  // separator; "JD" here would never match.
  std::string_view text;

  bool holds(std::string_view key) const {
    return kind == Kind::kEquals ? key == text : key.find(text) != std::string_view::npos;
  }
};

using K = AliasTest::Kind;

// Tried in this order; the first test that holds names the platform.
constexpr std::array<AliasTest, 11> kAliasTests = {{
    {"meituan", K::kContains, "meituan"},
    {"meituan", K::kEquals, "mt"},
    {"meituan", K::kContains, "美团"},
    {"jd", K::kContains, "jingdong"},
    {"jd", K::kContains, "jingmai"},
    {"jd", K::kEquals, "jd"},
    {"jd", K::kContains, "京东"},
    {"jd", K::kContains, "京麦"},
    {"pinduoduo", K::kContains, "pinduoduo"},
    {"pinduoduo", K::kEquals, "pdd"},
    {"pinduoduo", K::kContains, "拼多多"},
}};

}  // namespace

// Separators are replaced one for one, not merged: "JD-Mall" gives "jd_mall", and "a - b" gives
// "a___b".
std::string normalize_platform_key(std::string_view name) {
  std::string key = ascii_lower(trim(name));
  for (char& c : key) {
    if (c == ' ' || c == '-' || c == '/') c = '_';
  }
  return key;
}

// The view points into the constant table, not into the local key, so it outlives the call.
std::optional<std::string_view> canonical_platform(std::string_view name) {
  const std::string key = normalize_platform_key(name);
  for (const AliasTest& test : kAliasTests) {
    if (test.holds(key)) return test.canonical;
  }
  return std::nullopt;
}

bool same_platform(std::string_view a, std::string_view b) {
  auto canonical_a = canonical_platform(a);
  auto canonical_b = canonical_platform(b);
  if (canonical_a && canonical_b) return *canonical_a == *canonical_b;
  // With just one name known the keys must differ, since equal keys give equal table answers, so
  // the result is then false.
  return normalize_platform_key(a) == normalize_platform_key(b);
}

}  // namespace lumora::stores
