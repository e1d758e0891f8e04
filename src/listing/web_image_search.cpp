/*
 * Sends a query to the image search page and turns the answered HTML into results. The query is
 * form-encoded into the address, the body is scanned for metadata attributes, and every attribute
 * found is entity-decoded, parsed as JSON and checked before it joins the list. A failed request
 * or a status outside 200 to 299 ends the search with an error text, while a single unreadable
 * item is skipped. A page without usable items therefore gives an empty list, not an error.
 */
#include "listing/web_image_search.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "common/json/text_reader.h"
#include "common/text.h"
#include "net/http_client.h"

namespace lumora::listing {

namespace {

// A search page is some hundred kilobytes; anything far larger is no page.
constexpr std::uint64_t kMaxSearchPageBytes = 16ull * 1024 * 1024;

// Both markers are matched against the raw HTML, where quotes inside the attribute are still
// written as &quot;. A "}" directly followed by a plain quote therefore marks the attribute's end,
// and the closing brace of a nested object does not.
constexpr std::string_view kMetaOpen = "m=\"{&quot;";
constexpr std::string_view kMetaClose = "}\"";

// A word character in the Unicode sense of a regular expression's \w:
// letters, marks, decimal digits, letter numbers, connector punctuation and
// the two joiners.
bool is_word_character(char32_t code_point) {
  // The joiners have the Unicode category "format", which the switch below does not list, so they
  // need their own test.
  if (code_point == U'\u200C' || code_point == U'\u200D') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

// True when the character that ends right before `at` is a word character
// (then an "m" at `at` starts no word).
bool word_character_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  const auto last = static_cast<unsigned char>(text[at - 1]);
  if (last < 0x80) return std::isalnum(last) != 0 || last == '_';
  // Walks back over UTF-8 continuation bytes to the lead byte, looking at four bytes at most, the
  // longest valid sequence. For "é" (C3 A9) it starts on A9 and stops on C3.
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
  const Utf8Char character = decode_utf8_at(text, start);
  // The decoded character must end exactly at `at`. Broken UTF-8 counts as no word character, so
  // the "m" after it is still accepted as a start.
  return character.valid && start + character.length == at && is_word_character(character.code_point);
}

// application/x-www-form-urlencoded, as a browser writes a form's values.
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    // isalnum depends on the C locale; the test for c < 0x80 keeps bytes of multi-byte characters
    // out of this branch, so they are percent-encoded.
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // Each byte is written as two hex digits, the high half first: "红 a+" becomes
      // "%E7%BA%A2+a%2B". A literal plus is escaped here because an unescaped one stands for a
      // space.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
}

// A size is optional: a missing, negative, fractional or textual value gives nothing, and the
// result is kept without it. A number above 32 bits also gives nothing, where a bare cast would
// turn 4294967296 into 0.
std::optional<std::uint32_t> pixel_size(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Value::Kind::kUnsigned) return std::nullopt;
  const std::uint64_t number = value->as_unsigned();
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::optional<std::string> trimmed_string(const json::Value& meta, std::string_view key) {
  const json::Value* value = meta.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(trim(value->as_string()));
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  std::string out(text);
  // "&amp;" has to come last. Text that was escaped twice, such as "&amp;quot;", then ends as
  // "&quot;"; with "&amp;" first it would be unescaped a second time into a quote and could break
  // the JSON.
  for (const auto& [entity, replacement] : {std::pair<std::string_view, std::string_view>{"&quot;", "\""},
                                            {"&#39;", "'"},
                                            {"&lt;", "<"},
                                            {"&gt;", ">"},
                                            {"&amp;", "&"}}) {
    if (out.find(entity) == std::string::npos) continue;
    std::string replaced;
    replaced.reserve(out.size());
    std::size_t from = 0;
    for (std::size_t at = out.find(entity); at != std::string::npos; at = out.find(entity, from)) {
      replaced.append(out, from, at - from);
      replaced += replacement;
      // Continues behind the entity in the old text. The replacement goes into a separate string,
      // so one pass does not scan its own output.
      from = at + entity.size();
    }
    replaced.append(out, from);
    out = std::move(replaced);
  }
  return out;
}

std::optional<ImageSearchResult> read_image_search_result(const json::Value& meta) {
  if (!meta.is_object()) return std::nullopt;
  auto title = trimmed_string(meta, "t");
  auto page_url = trimmed_string(meta, "purl");
  auto image_url = trimmed_string(meta, "murl");
  if (!title || !page_url || !image_url) return std::nullopt;
  // The addresses need no check for emptiness, as an empty one fails the prefix test. The
  // comparison is case-sensitive and runs on the trimmed text.
  if (title->empty() || !page_url->starts_with("https://") || !image_url->starts_with("https://")) {
    return std::nullopt;
  }
  return ImageSearchResult{.title = std::move(*title),
                           .page_url = std::move(*page_url),
                           .image_url = std::move(*image_url),
                           .width = pixel_size(meta.find("w")),
                           .height = pixel_size(meta.find("h"))};
}

// The attributes are found as the expression \bm="(\{&quot;.*?\})" (dot
// matching line breaks, Unicode word boundary) finds them, left to right
// without overlap: an "m" that no word character precedes, then ="{&quot;
// and everything up to the first }" after it. A plain scan does this in one
// pass.
std::vector<ImageSearchResult> read_image_search_results(std::string_view html) {
  std::vector<ImageSearchResult> results;
  std::size_t from = 0;
  while (true) {
    const std::size_t start = html.find(kMetaOpen, from);
    if (start == std::string_view::npos) break;
    if (word_character_before(html, start)) {
      // Moves on by one character only, so that the rejected "m" is not found again while the text
      // behind it is still searched.
      from = start + 1;
      continue;
    }
    const std::size_t meta_start = start + 3;  // the "{"
    const std::size_t close = html.find(kMetaClose, start + kMetaOpen.size());
    // Without a closing marker behind this opening, a later opening cannot have one either, so the
    // scan ends.
    if (close == std::string_view::npos) break;
    // Set before decoding and parsing, so an item that fails either check is passed over and the
    // loop still advances.
    from = close + kMetaClose.size();
    // The slice includes the "}" but not the quote. In m="{&quot;t&quot;:1}" the opening is at 0,
    // the "{" at 3 and the "}" at 19, so 17 characters are taken and decode to {"t":1}.
    const std::string decoded = decode_html_entities(html.substr(meta_start, close + 1 - meta_start));
    auto meta = json::parse(decoded);
    if (!meta) continue;
    if (auto result = read_image_search_result(*meta)) results.push_back(std::move(*result));
  }
  return results;
}

Result<std::vector<ImageSearchResult>> search_web_images(const WebReferenceServices& services, std::string_view query,
                                                         std::size_t limit) {
  // Trailing slashes are dropped because the path added next begins with its own; a configured
  // base ending in "/" would otherwise give "//images".
  std::string_view base = services.search_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string address_text = std::string(base) + "/images/search?q=";
  append_form_encoded(address_text, query);
  address_text += "&form=HDRSC2";
  auto address = net::parse_web_address(address_text);
  if (!address) return fail("图片检索地址构建失败: " + address.error());

  auto client = net::HttpClient::create(net::HttpClientOptions{
      .timeouts = services.search_timeouts,
      .user_agent = std::string(kWebReferenceUserAgent),
      .max_body_bytes = kMaxSearchPageBytes,
  });
  if (!client) return fail("图片检索客户端创建失败: " + client.error());

  auto response = client->get(*address);
  if (!response) {
    const net::HttpError& error = response.error();
    if (error.kind == net::HttpError::Kind::kSend) return fail("在线图片检索失败: " + error.message);
    // An error may carry a status too. One outside 200 to 299 is reported in preference to the
    // read failure, as it says more about the cause.
    if (error.status && (*error.status < 200 || *error.status > 299)) {
      return fail("在线图片检索返回 HTTP " + std::to_string(*error.status));
    }
    return fail("无法读取在线图片检索结果: " + error.message);
  }
  // A response can also arrive whole with a refusing status, so the range is tested again before
  // the body is read as a result page.
  if (response->status < 200 || response->status > 299) {
    return fail("在线图片检索返回 HTTP " + std::to_string(response->status));
  }
  std::vector<ImageSearchResult> results = read_image_search_results(response->body);
  // Cut after reading, so the limit counts usable results and not the raw items of the page.
  if (limit > 0 && results.size() > limit) results.resize(limit);
  return results;
}

}  // namespace lumora::listing
