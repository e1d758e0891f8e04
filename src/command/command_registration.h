// Building command table entries from a work function and its argument
// keys: the entry reads the arguments in the given order (the first failure
// answers and nothing more runs), then takes the shared state and the
// application handle where the entry needs them (a missing one answers and
// the work does not run), runs the work with the context and the values,
// and writes the work's result as compact JSON:
//
//   entry("toggle_store", CommandMode::kSync, &toggle_store_command,
//           arg<std::string>("storeId"))
//
// A work returns Result<R>: a described record, list or json::Value is
// written as JSON; std::string is a JSON string; RawJson is already JSON
// text; Result<void> answers null.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "command/app_state.h"
#include "command/command_args.h"
#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/json/json.h"
#include "db/connection_shelf.h"

namespace lumora::command {

template <class T>
struct Arg {
  std::string_view key;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}

struct CommandOptions {
  bool needs_state = true;
  bool needs_app_handle = false;
  // Mode sync work that waits on a service, a page, a program or a person.
  bool waits_outside = false;
};

template <class R>
Result<std::string> write_command_result(CommandContext& context, R& result) {
  if constexpr (std::is_same_v<R, RawJson>) {
    return std::move(result.text);
  } else if constexpr (std::is_same_v<R, SnapshotAnswer>) {
    if (context.answers() == nullptr) return fail(std::string(kNoProgramAnswersText));
    const std::optional<std::string>& held = context.held_app_revision();
    auto text = held ? context.answers()->snapshot_since(result.kind, context.state(), result.connection, *held)
                     : context.answers()->snapshot_text(result.kind, context.state(), result.connection);
    if (result.kept) {
      AppState& state = context.state();
      state.kept().get<db::ConnectionShelf>().put_back(state.db_path(), std::move(result.connection));
    }
    return text;
  } else {
    return json::to_text(result);
  }
}

template <class R, class... A>
CommandEntry entry(std::string_view name, CommandMode mode, CommandOptions options,
                    Result<R> (*work)(CommandContext&, A...), Arg<std::decay_t<A>>... args) {
  CommandEntry spec;
  spec.name = name;
  spec.mode = mode;
  spec.needs_state = options.needs_state;
  spec.needs_app_handle = options.needs_app_handle;
  spec.waits_outside = options.waits_outside;
  spec.argument_keys = {args.key...};
  spec.run = [work, options, keys = std::make_tuple(args...)](CommandContext& context,
                                                              const CommandCall& call) -> Result<std::string> {
    std::tuple<std::decay_t<A>...> values;
    std::optional<std::string> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      [[maybe_unused]] auto read_one = [&](auto& slot, const auto& key) {
        if (failure) return;
        using T = std::decay_t<decltype(slot)>;
        auto value = read_argument<T>(call, key.key);
        if (value) slot = std::move(*value);
        else failure = std::move(value).error();
      };
      (read_one(std::get<I>(values), std::get<I>(keys)), ...);
    }(std::index_sequence_for<A...>{});
    if (failure) return fail(std::move(*failure));
    if (options.needs_state && !context.has_state()) return fail(state_not_managed_text(call.command));
    if (options.needs_app_handle && !context.has_handle()) return fail(std::string(kNoDesktopText));

    auto result = std::apply([&](auto&... value) { return work(context, std::move(value)...); }, values);
    if (!result) return fail(std::move(result).error());
    if constexpr (std::is_void_v<R>) {
      return std::string("null");
    } else {
      return write_command_result(context, *result);
    }
  };
  return spec;
}

template <class R, class... A>
CommandEntry entry(std::string_view name, CommandMode mode, Result<R> (*work)(CommandContext&, A...),
                    Arg<std::decay_t<A>>... args) {
  return entry(name, mode, CommandOptions{}, work, args...);
}

// An entry with its callers, as the program's table writes every row:
//
//   entry("toggle_store", kView, CommandMode::kSync, &toggle_store_command, arg<std::string>("storeId"))
template <class... Rest>
CommandEntry entry(std::string_view name, CommandCallers callers, CommandMode mode, Rest&&... rest) {
  CommandEntry spec = entry(name, mode, std::forward<Rest>(rest)...);
  spec.callers = callers;
  return spec;
}

}  // namespace lumora::command
