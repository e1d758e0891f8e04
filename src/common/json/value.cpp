/*
 * Implements a JSON value over one variant, whose active alternative determines the kind. The
 * optional-returning readers and find() answer a kind mismatch with an empty result. The mutators
 * instead turn null into the container they need, and on any other wrong kind std::get throws
 * std::bad_variant_access.
 */
#include "common/json/value.h"

namespace lumora::json {

Value Value::object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Object object;
  // Initializer-list elements are const, so each value is deep-copied here.
  for (const auto& [key, value] : members) object.insert_or_assign(std::string(key), value);
  return Value(std::move(object));
}

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

Value::Kind Value::kind() const {
  // The case numbers follow the order of alternatives in storage_; reordering or inserting one
  // there without changing this switch would misreport kinds.
  switch (storage_.index()) {
    case 0: return Kind::kNull;
    case 1: return Kind::kBool;
    case 2: return Kind::kUnsigned;
    case 3: return Kind::kSigned;
    case 4: return Kind::kFloat;
    case 5: return Kind::kString;
    case 6: return Kind::kArray;
    default: return Kind::kObject;
  }
}

bool Value::is_number() const {
  auto k = kind();
  return k == Kind::kUnsigned || k == Kind::kSigned || k == Kind::kFloat;
}

std::optional<std::string_view> Value::string_if() const {
  if (const auto* text = std::get_if<std::string>(&storage_)) return std::string_view(*text);
  return std::nullopt;
}

std::optional<std::int64_t> Value::int_if() const {
  if (const auto* number = std::get_if<std::int64_t>(&storage_)) return *number;
  if (const auto* number = std::get_if<std::uint64_t>(&storage_)) {
    // A larger unsigned value has no int64_t equivalent: 9223372036854775807 is returned,
    // 9223372036854775808 gives none.
    if (*number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*number);
  }
  return std::nullopt;
}

std::optional<double> Value::number_if() const {
  if (const auto* number = std::get_if<double>(&storage_)) return *number;
  if (const auto* number = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*number);
  // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
  if (const auto* number = std::get_if<std::uint64_t>(&storage_)) return static_cast<double>(*number);
  return std::nullopt;
}

std::optional<bool> Value::bool_if() const {
  if (const auto* flag = std::get_if<bool>(&storage_)) return *flag;
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&storage_);
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) storage_ = Object{};
  auto& object = std::get<Object>(storage_);
  auto it = object.find(key);
  // The std::string key is built only when the lookup misses. Map nodes stay put, so the returned
  // reference survives later insertions into this object.
  if (it == object.end()) it = object.emplace(std::string(key), Value()).first;
  return it->second;
}

void Value::push_back(Value item) {
  if (is_null()) storage_ = Array{};
  std::get<Array>(storage_).push_back(std::move(item));
}

std::size_t Value::size() const {
  if (const auto* object = std::get_if<Object>(&storage_)) return object->size();
  if (const auto* array = std::get_if<Array>(&storage_)) return array->size();
  return 0;
}

}  // namespace lumora::json
