// Reading a command's arguments out of the JSON object a call carries.
//
// Each argument is looked up by its exact key and read by its type with the
// shared JSON codec; every failure becomes the command's one error text,
// "invalid args `KEY` for command `COMMAND`: DETAIL", and the command's work
// does not run. Optional arguments (std::optional<T>) are none when absent or
// null. A value read for an argument or field that carries a key (a name
// ending in "key"/"Key") is not repeated in the text: "[已隐藏]" stands in
// for it. Stateless; runs on whatever thread handles the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/result.h"

namespace lumora::command {

// One command call as the dispatcher hands it over.
struct CommandCall {
  std::string_view command;
  const json::Value* payload = nullptr;  // the argument object as sent
  bool raw_bytes = false;                // a bytes payload instead of JSON
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

template <class T>
Result<T> read_argument(const CommandCall& call, std::string_view key) {
  if (call.raw_bytes) {
    return fail(invalid_args_text(
        key, call.command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call.command, key)));
  }
  const json::Value* value =
      call.payload != nullptr && call.payload->is_object() ? call.payload->find(key) : nullptr;
  if (value == nullptr) {
    if constexpr (json::IsOptional<T>::value) {
      return T{};
    } else {
      return fail(invalid_args_text(key, call.command,
                                    fmt::format("command {} missing required key {}", call.command, key)));
    }
  }
  auto read = json::from_value<T>(*value);
  if (!read) return fail(invalid_args_text(key, call.command, json::hide_values_for(key, read.error()).message));
  return std::move(*read);
}

}  // namespace lumora::command
