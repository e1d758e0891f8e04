/*
 * Finds values in a task's payload whatever spelling or nesting they were stored under, and brings
 * shipment states to common words. Most lookups share one search, which goes from the payload
 * itself to its nested objects and then, unless told not to, to the elements of "items".
 * Internally a hit is a pointer into the payload; the lookups that return an optional hand out a
 * copy. Nothing here changes the payload or reports an error: what cannot be found or read comes
 * back as none, null or false.
 */
#include "approvals/policy_payload.h"

#include <array>
#include <charconv>

#include "common/json/json.h"
#include "common/text.h"
#include "domain/platform_names.h"

namespace lumora::approvals {
namespace {

// The top-level members that may hold the details of one thing the task is
// about, tried after the payload itself and before the "items" elements.
constexpr std::array<std::string_view, 6> kNestedCandidates = {"product", "inventory", "item",
                                                                "order",   "customer",  "prescription"};

// Both lists are compared with the key from normalize_platform_key, not with the raw text, so an
// entry has to be written as that function would return it.
constexpr auto kNotShippedWords = std::to_array<std::string_view>(
    {"0", "no", "false", "unshipped", "notshipped", "not_shipped", "pending_shipment", "awaiting_shipment", "未发货",
     "待发货", "未配送"});
constexpr auto kShippedWords = std::to_array<std::string_view>(
    {"1", "yes", "true", "shipped", "delivered", "in_transit", "delivering", "已发货", "已送达", "配送中"});

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  for (std::string_view candidate : words) {
    if (candidate == word) return true;
  }
  return false;
}

// The order of the names is their preference, and the first one present wins even when it holds
// null. A candidate that is not an object has no members, so a plain text among the "items" is
// passed over.
const json::Value* find_in(const json::Value& candidate, std::initializer_list<std::string_view> names) {
  if (!candidate.is_object()) return nullptr;
  for (std::string_view name : names) {
    if (const json::Value* member = candidate.find(name)) return member;
  }
  return nullptr;
}

// Whether the lookup may go on into the elements of "items".
enum class ItemLines { kSearched, kSkipped };

// The names a task gives its own amount under.
const std::initializer_list<std::string_view> kTaskAmountNames = {"amount", "refund_amount", "refundAmount",
                                                                  "total_amount", "totalAmount"};

// Place comes before name: all names are tried in one place before the next place is looked at.
// For the names "sku" and "productSku", a top-level "productSku" beats a "sku" inside "product".
const json::Value* find_payload_member(const json::Value& payload, std::initializer_list<std::string_view> names,
                                       ItemLines lines = ItemLines::kSearched) {
  if (const json::Value* found = find_in(payload, names)) return found;
  for (std::string_view nested : kNestedCandidates) {
    const json::Value* candidate = payload.find(nested);
    if (candidate == nullptr) continue;
    if (const json::Value* found = find_in(*candidate, names)) return found;
  }
  // Callers skip the lines when one line's value must not stand for the whole task, such as the
  // price of a single item for the refund's amount.
  if (lines == ItemLines::kSkipped) return nullptr;
  const json::Value* items = payload.find("items");
  if (items != nullptr && items->is_array()) {
    for (const json::Value& item : items->as_array()) {
      if (const json::Value* found = find_in(item, names)) return found;
    }
  }
  return nullptr;
}

// One reference token with "~1" and "~0" undone, in that order.
std::string unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  // A single pass, so a character produced by one escape is never read again: "~01" gives "~1",
  // not "/". A "~" before anything else stays as it is.
  for (std::size_t at = 0; at < token.size(); ++at) {
    if (token[at] == '~' && at + 1 < token.size() && (token[at + 1] == '0' || token[at + 1] == '1')) {
      out.push_back(token[at + 1] == '0' ? '~' : '/');
      ++at;
    } else {
      out.push_back(token[at]);
    }
  }
  return out;
}

// An array index token: decimal digits without a sign or leading zero.
std::optional<std::size_t> array_index(std::string_view token) {
  // "0" is an index, while "01" and the empty token are not.
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  std::size_t index = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
  // The end check refuses digits followed by other characters, such as "1a"; the error check
  // covers signs and numbers too large for the type.
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

}  // namespace

// A member that holds null is returned as a JSON null, which differs from none, the sign that no
// name was found.
std::optional<json::Value> lookup_task_payload_field(const json::Value& payload,
                                                     std::initializer_list<std::string_view> names) {
  if (const json::Value* found = find_payload_member(payload, names)) return *found;
  return std::nullopt;
}

std::optional<json::Value> lookup_task_whole_field(const json::Value& payload,
                                                    std::initializer_list<std::string_view> names) {
  if (const json::Value* found = find_payload_member(payload, names, ItemLines::kSkipped)) return *found;
  return std::nullopt;
}

// Searches every nested object in its fixed order. With 20 in "product" and 50 in "order" it gives
// 20, where task_stated_amount gives 50.
std::optional<json::Value> task_amount_value(const json::Value& payload) {
  return lookup_task_whole_field(payload, kTaskAmountNames);
}

// Looks only at the payload and its "order", so an amount inside a product, customer or other
// nested object is not taken for the task's.
std::optional<json::Value> task_stated_amount(const json::Value& payload) {
  if (const json::Value* found = find_in(payload, kTaskAmountNames)) return *found;
  if (const json::Value* order = payload.find("order")) {
    if (const json::Value* found = find_in(*order, kTaskAmountNames)) return *found;
  }
  return std::nullopt;
}

// Only the first member found is judged. With a blank "sku" and a filled "product_sku" the result
// is none, since the blank one ends the search. Null, arrays and objects also give none.
std::optional<std::string> payload_field_text(const json::Value& payload,
                                              std::initializer_list<std::string_view> names) {
  const json::Value* found = find_payload_member(payload, names);
  if (found == nullptr) return std::nullopt;
  if (found->is_bool()) return std::string(found->as_bool() ? "true" : "false");
  if (found->is_number()) return json::to_text(*found);
  if (found->is_string()) {
    std::string_view text = trim(found->as_string());
    if (text.empty()) return std::nullopt;
    return std::string(text);
  }
  return std::nullopt;
}

// The result points into `value` and lives no longer than it does. For "/items/0/sku" the walk
// takes the member "items", then element 0, then its "sku"; a step into a text, a number or a
// missing member gives null.
const json::Value* resolve_json_pointer(const json::Value& value, std::string_view pointer) {
  if (pointer.empty()) return &value;
  if (!pointer.starts_with('/')) return nullptr;
  const json::Value* at = &value;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = pointer.find('/', start);
    const std::string token =
        unescape_token(pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (at->is_object()) {
      at = at->find(token);
    } else if (at->is_array()) {
      auto index = array_index(token);
      at = index && *index < at->as_array().size() ? &at->as_array()[*index] : nullptr;
    } else {
      at = nullptr;
    }
    // A null ends the walk before the next step would use it; without a further slash, this was
    // the last token and `at` is the answer.
    if (at == nullptr || slash == std::string_view::npos) return at;
    start = slash + 1;
  }
}

// One sign is enough, and a sign that is absent or negative settles nothing: "is_prescription":
// false still leaves the checks below it to run.
bool task_requires_prescription(std::string_view task_type, const json::Value& payload) {
  if (ascii_upper(task_type).find("PRESCRIPTION") != std::string::npos) return true;
  if (const json::Value* marked = find_payload_member(payload, {"is_prescription", "isPrescription"})) {
    if (marked->is_bool() && marked->as_bool()) return true;
  }
  if (const json::Value* prescription = payload.find("prescription")) {
    // Anything but null and false counts, even an empty object or an empty text.
    if (!prescription->is_null() && !(prescription->is_bool() && !prescription->as_bool())) return true;
  }
  if (const json::Value* type = find_payload_member(payload, {"prescription_type", "prescriptionType"})) {
    if (type->is_string() && !is_blank(type->as_string())) return true;
  }
  return false;
}

std::optional<json::Value> shipment_state_of_payload(const json::Value& payload) {
  // The order's own state, in either spelling, before any line's.
  const json::Value* found = find_payload_member(
      payload, {"delivery_status", "deliveryStatus", "shipping_status", "shippingStatus"}, ItemLines::kSkipped);
  // A status is preferred to a yes-or-no flag wherever either stands, so a nested status beats a
  // top-level "shipped".
  if (found == nullptr) {
    found = find_payload_member(payload, {"shipped", "is_shipped", "isShipped"}, ItemLines::kSkipped);
  }
  if (found != nullptr) return normalize_shipment_value(*found);
  // Only the lines tell: one shipped line makes the order shipped, so that
  // an address change of a partly shipped order never reads as unshipped.
  const json::Value* items = payload.find("items");
  if (items == nullptr || !items->is_array()) return std::nullopt;
  std::optional<json::Value> first;
  for (const json::Value& item : items->as_array()) {
    const json::Value* line = find_in(item, {"delivery_status", "deliveryStatus", "shipping_status", "shippingStatus"});
    if (line == nullptr) line = find_in(item, {"shipped", "is_shipped", "isShipped"});
    if (line == nullptr) continue;
    json::Value state = normalize_shipment_value(*line);
    // Returns at once, whatever earlier lines said: lines reading "not_shipped" and then "shipped"
    // give "shipped". Without a shipped line, the first line that states anything decides.
    if (state.string_if() == "shipped") return state;
    if (!first) first = std::move(state);
  }
  return first;
}

json::Value normalize_shipment_value(const json::Value& value) {
  if (value.is_bool()) return json::Value(value.as_bool() ? "shipped" : "not_shipped");
  // Only 1 and 0 have a meaning here; another integer, such as 2, is returned unchanged.
  if (value.is_integer()) {
    const auto number = value.int_if();
    if (number == 1) return json::Value("shipped");
    if (number == 0) return json::Value("not_shipped");
    return value;
  }
  if (value.is_string()) {
    std::string key = domain::normalize_platform_key(value.as_string());
    if (one_of(key, kNotShippedWords)) return json::Value("not_shipped");
    if (one_of(key, kShippedWords)) return json::Value("shipped");
    // A word in neither list is kept as its normalized key, so a condition can still compare it.
    return json::Value(std::move(key));
  }
  return value;
}

// Values that are not texts pass through with their type kept, so a number stays a number for the
// comparison.
json::Value normalize_text_value(const json::Value& value) {
  if (value.is_string()) return json::Value(domain::normalize_platform_key(value.as_string()));
  return value;
}

}  // namespace lumora::approvals
