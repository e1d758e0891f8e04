// The warranty terms a text gives ("保修一年", "质保2年", "12个月保修",
// "终身保修"), in days, so that a warranty the model wrote can be held
// against the one the seller's knowledge gives. A term is a figure with
// 年, 个月, 月, 天 or 日 after it in the stretch of a clause right before or
// after 保修, 质保 or 保固 ("保修期为一年", "享受一年质保"); 终身 there is a
// term of its own. "一年" is 365 days, "12个月" 360.
//
// Pure; safe on any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace lumora::pipeline {

// A lifetime warranty's term.
inline constexpr long kLifetimeWarrantyDays = -1;

std::vector<long> warranty_terms_days(std::string_view text);

// True when every warranty term `reply` gives is one that some text of
// `sources` gives too.
bool warranty_terms_named_by(std::string_view reply, std::span<const std::string_view> sources);

}  // namespace lumora::pipeline
