// Ties a conversation to the one enabled product of its store that the
// buyer's text or the conversation's product title names, by title or by a
// product code (platform product id or SKU). An ambiguous text names none.
//
// Stateless; each call reads the store's products on the caller's
// connection (one thread at a time).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "pipeline/product_candidate.h"

namespace lumora::pipeline {

// The product a text names: its id and its title as stored.
struct MentionedProduct {
  std::string id;
  std::string title;

  friend bool operator==(const MentionedProduct&, const MentionedProduct&) = default;
};

// The conversation title that stands for "no product".
inline constexpr std::string_view kUnlinkedProductTitle = "未关联商品";

// The one enabled product of the store that matches, first of: the
// conversation's title equals its title, the text contains its title, the
// text holds its platform product id or its SKU as a code token (all
// compared trimmed and lower-cased). When no product's title equals the
// conversation's, a title the conversation's holds matches too, unless it
// lies within another such title. None when no product or more than one
// matches; a blank title or "未关联商品" is no title. Fails with the
// database's text.
Result<std::optional<MentionedProduct>> find_mentioned_product(db::DbConnection& connection,
                                                               std::string_view store_id,
                                                               std::optional<std::string_view> product_title,
                                                               std::string_view text);

// The same over the store's enabled products as load_product_candidates
// read them (a reader that keeps them for a burst of messages).
std::optional<MentionedProduct> find_mentioned_product(std::span<const ProductCandidate> products,
                                                       std::optional<std::string_view> product_title,
                                                       std::string_view text);

// The title of the product the text names in the conversation's store; none
// when no product is named or the lookup fails.
std::optional<std::string> find_mentioned_product_title(db::DbConnection& connection, std::string_view text,
                                                        std::string_view store_id,
                                                        std::string_view product_title);

// True when the trimmed, lower-cased code occurs in the lower-cased text with
// neither neighbour an ASCII letter, ASCII digit, "-" or "_" (so "ab-12" is
// not found inside "ab-123"). An empty code or text never matches.
bool contains_code_token(std::string_view lowered_text, std::string_view code);

}  // namespace lumora::pipeline
