// Reading one member of a JSON object as the pages, the DevTools protocol
// and outside services hand them over: the member is used only when it holds
// the expected kind, anything else counts as absent. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::json {

// The text of the string member `key`; none when `object` is no object, has
// no such member, or the member holds another kind (null included).
std::optional<std::string> string_member(const Value& object, std::string_view key);

}  // namespace lumora::json
