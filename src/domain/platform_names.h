// Platform names as sellers type them, and the rule that decides whether two
// names denote the same platform.
//
// Meituan, JD and Pinduoduo are known under Chinese and pinyin aliases; every
// other platform must be written the same way on both sides, up to ASCII
// letter case, surrounding white space and the separators ' ', '-', '/' and
// '_'. Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::domain {

// The comparison key of a name: trimmed of white space, ASCII letters
// lower-cased, each ' ', '-' and '/' replaced by '_'. Maps no aliases.
std::string normalize_platform_key(std::string_view name);

// "meituan", "jd" or "pinduoduo" when the name denotes one of these
// platforms by one of their aliases; none otherwise.
std::optional<std::string_view> canonical_platform(std::string_view name);

// Whether two names denote the same platform: by their canonical keys when
// both have one, else by their comparison keys.
bool same_platform(std::string_view a, std::string_view b);

// "meituan", "jd", "pinduoduo", "taobao" (Tmall and Qianniu included),
// "xianyu" or "douyin" for a name that denotes one of them, by substring
// tests on the name's comparison key (a few short aliases must match
// whole); none otherwise. A name naming two platforms takes the first of
// that list.
std::optional<std::string_view> canonical_platform_name(std::string_view name);

}  // namespace lumora::domain
