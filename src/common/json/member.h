// Reading one member of a JSON object as the pages, the DevTools protocol
// and outside services hand them over: the member is used only when it holds
// the expected kind, anything else counts as absent. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::json {

// The text of the string member `key`; none when `object` is no object, has
// no such member, or the member holds another kind (null included).
std::optional<std::string> string_member(const Value& object, std::string_view key);

// True when the member `key` is a string equal to `expected`, byte for byte.
bool string_member_is(const Value& object, std::string_view key, std::string_view expected);

// True when the member `key` is the boolean true; false for false, for no
// such member and for any other kind ("true" and 1 included).
bool true_member(const Value& object, std::string_view key);

// True when the member `key` is the boolean false; a missing member or
// another kind is not false.
bool false_member(const Value& object, std::string_view key);

// The member `key` when it is a non-negative JSON integer; none for a
// fraction (2.0 included), a negative number or any other kind.
std::optional<std::uint64_t> unsigned_member(const Value& object, std::string_view key);

}  // namespace lumora::json
