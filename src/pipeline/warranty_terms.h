// The warranty terms a text gives ("保修一年", "质保2年", "12个月保修",
// "终身保修"), in days, so that a warranty the model wrote can be held
// against the one the seller's knowledge gives. A term is a figure with
// 年, 个月, 月, 天 or 日 after it in the stretch of a clause right before or
// after 保修, 质保 or 保固 ("保修期为一年", "享受一年质保"); 终身 there is a
// term of its own. A year is twelve months of 30 days: "一年", "12个月" and
// "365天" are the one term of 360 days.
//
// A reply is held the same way to the shelf life (a term by 保质期, 保质 or
// 保鲜期: "保质期18个月") and the return window (the term right before
// 无理由, 包退 or 包换: "30天无理由退货") its sources give, each kind only
// to its own: "保修一年" gives no "保质期一年".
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

// True when every warranty term, shelf life and return window `reply`
// gives is one of its kind that some text of `sources` gives too.
bool warranty_terms_named_by(std::string_view reply, std::span<const std::string_view> sources);

}  // namespace lumora::pipeline
