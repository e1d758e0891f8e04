#include "common/json/member.h"

namespace lumora::json {

std::optional<std::string> string_member(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

}  // namespace lumora::json
