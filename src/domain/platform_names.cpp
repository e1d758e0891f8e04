/*
 * Reduces a typed name to a comparison key and runs that key through an ordered table of tests to
 * find its platform. canonical_platform and same_platform use the shorter alias table,
 * canonical_platform_name the wider one, so the two can disagree: "tmall" and "taobao" both get
 * the canonical name "taobao", yet same_platform compares their keys and calls them different. An
 * alias added to one table does not reach the other.
 */
#include "domain/platform_names.h"

#include <array>

#include "common/text.h"

namespace lumora::domain {
namespace {

// One test of the platform table: a substring of the key, or the whole key.
struct PlatformTest {
  std::string_view canonical;
  // Set for short aliases that could turn up inside other words: the key "mt" is Meituan,
  // "mt_store" is not.
  bool whole;
  std::string_view text;

  bool holds(std::string_view key) const {
    return whole ? key == text : key.find(text) != std::string_view::npos;
  }
};

// Tried in this order; the first test that holds names the platform.
constexpr auto kPlatformTests = std::to_array<PlatformTest>({
    {"meituan", false, "meituan"},   {"meituan", true, "mt"},          {"meituan", false, "美团"},
    {"jd", false, "jingdong"},       {"jd", false, "jingmai"},         {"jd", true, "jd"},
    {"jd", false, "京东"},           {"jd", false, "京麦"},            {"pinduoduo", false, "pinduoduo"},
    {"pinduoduo", true, "pdd"},      {"pinduoduo", false, "拼多多"},   {"taobao", false, "qianniu"},
    {"taobao", false, "taobao"},     {"taobao", false, "tmall"},       {"taobao", false, "千牛"},
    {"taobao", false, "淘宝"},       {"taobao", false, "天猫"},        {"xianyu", false, "xianyu"},
    {"xianyu", false, "goofish"},    {"xianyu", false, "闲鱼"},        {"xianyu", false, "咸鱼"},
    {"douyin", false, "douyin"},     {"douyin", false, "jinritemai"},  {"douyin", false, "抖音"},
});


// One test of the alias table: a substring of the key, or the whole key.
struct AliasTest {
  enum class Kind { kContains, kEquals };
  std::string_view canonical;
  Kind kind;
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

std::string normalize_platform_key(std::string_view name) {
  std::string key = ascii_lower(trim(name));
  // Runs are not collapsed: "a - b" becomes "a___b" and does not equal "a-b", which becomes "a_b".
  for (char& c : key) {
    if (c == ' ' || c == '-' || c == '/') c = '_';
  }
  return key;
}

std::optional<std::string_view> canonical_platform(std::string_view name) {
  const std::string key = normalize_platform_key(name);
  for (const AliasTest& test : kAliasTests) {
    // The view points at a string literal named in the table, so it outlives the local key.
    if (test.holds(key)) return test.canonical;
  }
  return std::nullopt;
}

bool same_platform(std::string_view a, std::string_view b) {
  auto canonical_a = canonical_platform(a);
  auto canonical_b = canonical_platform(b);
  if (canonical_a && canonical_b) return *canonical_a == *canonical_b;
  // Reached when at least one name has no alias. If just one has, the result is false, since equal
  // keys would have given the same canonical name.
  return normalize_platform_key(a) == normalize_platform_key(b);
}

std::optional<std::string_view> canonical_platform_name(std::string_view name) {
  const std::string key = normalize_platform_key(name);
  for (const PlatformTest& test : kPlatformTests) {
    if (test.holds(key)) return test.canonical;
  }
  return std::nullopt;
}

}  // namespace lumora::domain
