/*
 * Finds the single product that a buyer's text or the conversation's title points to. The overload
 * with a connection loads the store's candidates and hands them to the one over a span, which does
 * the matching. That one gathers every product named in some way, removes repeats and answers only
 * if exactly one is left. Comparisons use trimmed, lower-cased copies, while the result carries
 * the title as stored.
 */
#include "pipeline/mentioned_product.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "pipeline/product_candidate.h"

namespace lumora::pipeline {
namespace {

// Letters, digits, "-" and "_" continue a code; anything else (CJK text,
// spaces, other punctuation) ends it. Bytes of multi-byte characters are
// never ASCII, so a byte test suffices.
bool continues_code(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '_';
}

std::string lowered_trimmed(std::string_view text) { return to_lower(trim(text)); }

}  // namespace

bool contains_code_token(std::string_view lowered_text, std::string_view code) {
  const std::string needle = lowered_trimmed(code);
  if (needle.empty() || lowered_text.empty()) return false;
  // A hit inside a longer code does not end the search. For "ab-12" in "ab-123 ab-12", the hit at
  // 0 fails because "3" follows, and the one at 7 is accepted.
  for (std::size_t at = lowered_text.find(needle); at != std::string_view::npos;
       at = lowered_text.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    const bool open_before = at == 0 || !continues_code(lowered_text[at - 1]);
    const bool open_after = end == lowered_text.size() || !continues_code(lowered_text[end]);
    if (open_before && open_after) return true;
  }
  return false;
}

Result<std::optional<MentionedProduct>> find_mentioned_product(db::DbConnection& connection,
                                                               std::string_view store_id,
                                                               std::optional<std::string_view> product_title,
                                                               std::string_view text) {
  const std::vector<ProductCandidate> products = LUMORA_TRY(load_product_candidates(connection, store_id));
  return find_mentioned_product(products, product_title, text);
}

std::optional<MentionedProduct> find_mentioned_product(std::span<const ProductCandidate> products,
                                                       std::optional<std::string_view> product_title,
                                                       std::string_view text) {
  const std::string lowered_text = lowered_trimmed(text);
  std::optional<std::string> conversation_title;
  if (product_title) {
    std::string_view trimmed = trim(*product_title);
    // Left unset for a blank title, which would otherwise equal a product whose own title is
    // blank. With no title set, only the buyer's text can name a product.
    if (!trimmed.empty() && trimmed != kUnlinkedProductTitle) conversation_title = to_lower(trimmed);
  }

  std::vector<MentionedProduct> matches;
  // The platform names a conversation after its goods with words of its own
  // around the seller's title ("云雾绿茶 2024新茶 明前特级"): without a
  // product of exactly that title, a title the conversation's holds names
  // its product, the longest of those that hold one another ("保温杯盖 黑色"
  // names 保温杯盖, not also 保温杯).
  bool titled_exactly = false;
  // The pointers refer into the caller's span, which must stay unchanged during the call.
  std::vector<std::pair<std::string, const ProductCandidate*>> held_titles;
  for (const ProductCandidate& product : products) {
    const std::string title = lowered_trimmed(product.title);
    const bool exact = conversation_title && *conversation_title == title;
    // An exact match may come late in the list, so the held titles are only collected here and
    // judged after the loop.
    titled_exactly = titled_exactly || exact;
    if (conversation_title && !title.empty() && conversation_title->find(title) != std::string::npos) {
      held_titles.emplace_back(title, &product);
    }
    // The empty check matters because an empty title would be found in every text. Titles match
    // anywhere in the text; codes must stand as whole tokens.
    const bool named = exact || (!title.empty() && lowered_text.find(title) != std::string::npos) ||
                       contains_code_token(lowered_text, product.platform_product_id) ||
                       contains_code_token(lowered_text, product.sku);
    if (named) matches.push_back({product.id, product.title});
  }
  if (!titled_exactly) {
    for (const auto& [title, product] : held_titles) {
      const bool within_longer = std::ranges::any_of(held_titles, [&](const auto& other) {
        // Only a strictly longer title rules one out, so a title never excludes itself. Two
        // products with the same title both stay, and the answer is then none.
        return other.first.size() > title.size() && other.first.find(title) != std::string::npos;
      });
      if (!within_longer) matches.push_back({product->id, product->title});
    }
  }
  // One product can be added twice, say by its SKU in the text and by its title within the
  // conversation's. Sorting puts such repeats side by side, which std::unique needs; left in, they
  // would count as two products and give no answer.
  std::ranges::sort(matches, [](const MentionedProduct& a, const MentionedProduct& b) {
    return std::tie(a.id, a.title) < std::tie(b.id, b.title);
  });
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  if (matches.size() != 1) return std::optional<MentionedProduct>();
  return std::optional<MentionedProduct>(std::move(matches.front()));
}

std::optional<std::string> find_mentioned_product_title(db::DbConnection& connection, std::string_view text,
                                                        std::string_view store_id,
                                                        std::string_view product_title) {
  // The lookup takes its arguments in another order than this function. All are string views, so
  // the compiler would not notice a swap.
  auto found = find_mentioned_product(connection, store_id, product_title, text);
  if (!found || !*found) return std::nullopt;
  return std::move((*found)->title);
}

}  // namespace lumora::pipeline
