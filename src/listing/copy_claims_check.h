// What a seller must not find in the copy the text model wrote for a draft:
// the planning prompt forbids it, and a plan that carried it would put it on
// the listing and, through the image briefs' headlines, into the images.
//
//   contact  a phone number, an e-mail address, a request to add a
//            messenger account, or a web link: a listing points no buyer
//            off the platform;
//   price    a price ("59元", "¥49.9", "五十九元") that no text the draft
//            gave the model quotes;
//   claim    a certification or test claim ("3C认证", "FDA", "质检报告",
//            "专利") whose word no text the draft gave the model holds;
//   language no Chinese character anywhere in the title, selling points
//            and description.
//
// Pure; safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/product_copy_task.h"
#include "common/json/value.h"

namespace lumora::listing {

// The prices the variants give as members named "price" or "…价…" (a
// number or a text), each written as "<value>元" so that the copy may quote
// them.
std::vector<std::string> variant_price_texts(const json::Array& variants);

// The refusal of the first fault found, in the order above, naming the text
// that holds it; nothing when the copy stands on the given sources (the
// product name, the notes and facts the model was handed, the variants).
std::optional<std::string> unsupported_copy_text(const ai_tasks::GeneratedListingContent& copy,
                                                 std::span<const std::string_view> sources);

}  // namespace lumora::listing
