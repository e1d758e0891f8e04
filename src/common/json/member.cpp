/*
 * Finds a member, then checks its kind before its content is used, so an absent member or one of
 * another kind gives none or false.
 */
#include "common/json/member.h"

namespace lumora::json {

// Returns text of its own, which stays usable after the object is gone.
std::optional<std::string> string_member(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

bool string_member_is(const Value& object, std::string_view key, std::string_view expected) {
  const Value* member = object.find(key);
  return member != nullptr && member->is_string() && member->as_string() == expected;
}

bool true_member(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  return member != nullptr && member->is_bool() && member->as_bool();
}

bool false_member(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  // The kind is tested before the negation, so null or 0 does not pass for false.
  return member != nullptr && member->is_bool() && !member->as_bool();
}

std::optional<std::uint64_t> unsigned_member(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  if (member == nullptr || member->kind() != Value::Kind::kUnsigned) return std::nullopt;
  return member->as_unsigned();
}

}  // namespace lumora::json
