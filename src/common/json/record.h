// Records described once: a record type names itself and lists its fields
// (JSON key, member, presence, default) in declaration order, and gets from
// that one description reading from an object or from the positional array
// form, from JSON text or from a parsed value, writing in declaration order
// and conversion to a value. A record is described by a function found by
// argument-dependent lookup, usually a friend inside the struct:
//
//   struct AddStoreInput {
//     std::string name;
//     std::optional<std::string> mode;
//     friend constexpr auto json_record(const AddStoreInput*) {
//       return json::record<AddStoreInput>("AddStoreInput",
//           json::field("name", &AddStoreInput::name),
//           json::field("mode", &AddStoreInput::mode));
//     }
//   };
//
// Presence: a plain member is required; a std::optional member is optional
// (null or a missing key mean absent; the array form still needs its
// element); json::defaulted(...) members take their default when missing in
// either form, but null for a non-optional member is still a type error.
//
// Errors of a field whose name ends in "key" hide the value they found
// (error.h, names_a_key): such fields carry secrets. A field that only looks
// like one, an identifier named `key`, is wrapped in json::identifier(...)
// and its errors show what was found.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/json/codec.h"

namespace lumora::json {

enum class Presence { kRequired, kOptional, kDefaulted };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Record, class Member>
struct FieldSpec {
  using RecordType = Record;
  using MemberType = Member;
  std::string_view key;
  Member Record::*member;
  Presence presence;
  Member (*make_default)() = nullptr;
  bool shows_found_values = false;

  Member default_value() const { return make_default ? make_default() : Member{}; }

  // The error as this field reports it (see identifier()).
  Error reported(Error error) const {
    return shows_found_values ? error : hide_values_for(key, std::move(error));
  }
};

template <class Record, class Member>
constexpr FieldSpec<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member, IsOptional<Member>::value ? Presence::kOptional : Presence::kRequired};
}

// A member that takes its default (the empty value, or make_default())
// when its key or array element is missing.
template <class Record, class Member>
constexpr FieldSpec<Record, Member> defaulted(std::string_view key, Member Record::*member,
                                              Member (*make_default)() = nullptr) {
  return {key, member, Presence::kDefaulted, make_default};
}

// The field, with errors that repeat the value found although its name ends
// in "key": for identifiers, never for secrets.
template <class Record, class Member>
constexpr FieldSpec<Record, Member> identifier(FieldSpec<Record, Member> spec) {
  spec.shows_found_values = true;
  return spec;
}

template <class Record, class... Fields>
struct RecordSpec {
  std::string_view name;
  std::tuple<Fields...> fields;
  static constexpr std::size_t kSize = sizeof...(Fields);
};

template <class Record, class... Fields>
constexpr RecordSpec<Record, Fields...> record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...)};
}

template <class T>
concept DescribedRecord = requires(const T* tag) { json_record(tag); };

template <DescribedRecord T>
constexpr auto record_spec() {
  return json_record(static_cast<const T*>(nullptr));
}

namespace detail {

// Calls visit(field) for the field at a run-time index.
template <class Spec, class Visit, std::size_t... Is>
void visit_field_at(const Spec& spec, std::size_t index, Visit&& visit, std::index_sequence<Is...>) {
  ((index == Is ? (visit(std::get<Is>(spec.fields)), true) : false) || ...);
}

template <class Spec, class Visit>
void visit_field_at(const Spec& spec, std::size_t index, Visit&& visit) {
  visit_field_at(spec, index, std::forward<Visit>(visit), std::make_index_sequence<Spec::kSize>{});
}

template <class Spec, class Visit>
void for_each_field(const Spec& spec, Visit&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, spec.fields);
}

template <class Spec>
std::size_t field_index(const Spec& spec, std::string_view key) {
  std::size_t index = 0;
  std::size_t found = Spec::kSize;
  for_each_field(spec, [&](const auto& field) {
    if (found == Spec::kSize && field.key == key) found = index;
    ++index;
  });
  return found;
}

}  // namespace detail

// "struct X with N elements" ("1 element" when singular).
std::string length_description(std::string_view name, std::size_t fields);

// Selected with enable_if rather than a constrained partial specialization:
// g++ 12 gives the members of an explicitly instantiated constrained partial
// specialization internal linkage, so other files could not call them.
template <class T>
struct Codec<T, std::enable_if_t<DescribedRecord<T>>> {
  static constexpr auto kSpec = record_spec<T>();
  static constexpr std::size_t kSize = decltype(kSpec)::kSize;

  static std::string expected() { return "struct " + std::string(kSpec.name); }

  // Fills the members that were not given: the first required one missing
  // fails; defaulted ones take their default; optional ones stay absent.
  static ReadResult<void> settle_missing(T& record, const std::array<bool, kSize>& seen);

  // The array form ran out at `index`: defaulted members are filled in,
  // the first member without a default fails with its position.
  static ReadResult<void> settle_short_array(T& record, std::size_t from);

  static ReadResult<T> from_value(const Value& value);
  static ReadResult<T> from_text(TextReader& reader);
  static ReadResult<T> object_from_text(TextReader& reader);
  static ReadResult<T> array_from_text(TextReader& reader);
  static void write(std::string& out, const T& record);
  static Value to_value(const T& record);
};

// The members are defined outside the class, so a record family can compile
// its codecs once: its header declares them
//   extern template struct json::Codec<SomeRecord>;
// and one of its source files instantiates them
//   template struct json::Codec<SomeRecord>;
// The files that only read or write such a record then call that one copy.

template <class T>
ReadResult<void> Codec<T, std::enable_if_t<DescribedRecord<T>>>::settle_missing(T& record,
                                                                          const std::array<bool, kSize>& seen) {
  std::size_t index = 0;
  std::optional<std::string> missing;
  detail::for_each_field(kSpec, [&](const auto& field) {
    if (!seen[index] && !missing) {
      if (field.presence == Presence::kRequired) missing = missing_field(field.key);
      else if (field.presence == Presence::kDefaulted) record.*field.member = field.default_value();
    }
    ++index;
  });
  if (missing) return read_error(std::move(*missing));
  return {};
}

template <class T>
ReadResult<void> Codec<T, std::enable_if_t<DescribedRecord<T>>>::settle_short_array(T& record, std::size_t from) {
  std::optional<std::size_t> failed_at;
  for (std::size_t index = from; index < kSize && !failed_at; ++index) {
    detail::visit_field_at(kSpec, index, [&](const auto& field) {
      if (field.presence == Presence::kDefaulted) record.*field.member = field.default_value();
      else failed_at = index;
    });
  }
  if (failed_at) return read_error(invalid_length(*failed_at, length_description(kSpec.name, kSize)));
  return {};
}

template <class T>
ReadResult<T> Codec<T, std::enable_if_t<DescribedRecord<T>>>::from_value(const Value& value) {
  T record{};
  if (value.is_object()) {
    std::array<bool, kSize> seen{};
    for (const auto& [key, member] : value.as_object()) {
      std::size_t index = detail::field_index(kSpec, key);
      if (index == kSize) continue;
      seen[index] = true;
      std::optional<Error> failure;
      detail::visit_field_at(kSpec, index, [&](const auto& field) {
        using Member = typename std::decay_t<decltype(field)>::MemberType;
        auto read = Codec<Member>::from_value(member);
        if (read) record.*field.member = std::move(*read);
        else failure = field.reported(std::move(read).error());
      });
      if (failure) return std::unexpected(std::move(*failure));
    }
    if (auto settled = settle_missing(record, seen); !settled) return std::unexpected(settled.error());
    return record;
  }
  if (value.is_array()) {
    const auto& items = value.as_array();
    std::size_t given = std::min(items.size(), kSize);
    for (std::size_t index = 0; index < given; ++index) {
      std::optional<Error> failure;
      detail::visit_field_at(kSpec, index, [&](const auto& field) {
        using Member = typename std::decay_t<decltype(field)>::MemberType;
        auto read = Codec<Member>::from_value(items[index]);
        if (read) record.*field.member = std::move(*read);
        else failure = field.reported(std::move(read).error());
      });
      if (failure) return std::unexpected(std::move(*failure));
    }
    if (auto settled = settle_short_array(record, given); !settled) return std::unexpected(settled.error());
    if (items.size() > kSize) {
      return read_error(invalid_length(items.size(), "fewer elements in array"));
    }
    return record;
  }
  return read_error(invalid_type(describe_found(value), expected()));
}

template <class T>
ReadResult<T> Codec<T, std::enable_if_t<DescribedRecord<T>>>::from_text(TextReader& reader) {
  auto next = reader.peek();
  if (!next) return std::unexpected(reader.error_here("EOF while parsing a value"));
  if (*next == '{') return object_from_text(reader);
  if (*next == '[') return array_from_text(reader);
  return std::unexpected(reader.invalid_type_here(expected()));
}

template <class T>
ReadResult<T> Codec<T, std::enable_if_t<DescribedRecord<T>>>::object_from_text(TextReader& reader) {
  if (auto ok = reader.enter(); !ok) return std::unexpected(ok.error());
  reader.advance();
  T record{};
  std::array<bool, kSize> seen{};
  bool first = true;
  while (true) {
    auto more = reader.next_member(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto key = reader.read_key();
    if (!key) return std::unexpected(key.error());
    std::size_t index = detail::field_index(kSpec, *key);
    if (index == kSize) {
      if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
      continue;
    }
    if (seen[index]) return std::unexpected(reader.error_here(duplicate_field(*key)));
    seen[index] = true;
    std::optional<Error> failure;
    detail::visit_field_at(kSpec, index, [&](const auto& field) {
      using Member = typename std::decay_t<decltype(field)>::MemberType;
      auto read = Codec<Member>::from_text(reader);
      if (read) record.*field.member = std::move(*read);
      else failure = field.reported(std::move(read).error());
    });
    if (failure) return std::unexpected(std::move(*failure));
  }
  reader.leave();
  if (auto settled = settle_missing(record, seen); !settled) {
    return std::unexpected(reader.error_here(std::move(settled.error().message)));
  }
  return record;
}

template <class T>
ReadResult<T> Codec<T, std::enable_if_t<DescribedRecord<T>>>::array_from_text(TextReader& reader) {
  if (auto ok = reader.enter(); !ok) return std::unexpected(ok.error());
  reader.advance();
  T record{};
  bool first = true;
  bool ended = false;
  for (std::size_t index = 0; index < kSize; ++index) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      ended = true;
      if (auto settled = settle_short_array(record, index); !settled) {
        return std::unexpected(reader.error_here(std::move(settled.error().message)));
      }
      break;
    }
    std::optional<Error> failure;
    detail::visit_field_at(kSpec, index, [&](const auto& field) {
      using Member = typename std::decay_t<decltype(field)>::MemberType;
      auto read = Codec<Member>::from_text(reader);
      if (read) record.*field.member = std::move(*read);
      else failure = field.reported(std::move(read).error());
    });
    if (failure) return std::unexpected(std::move(*failure));
  }
  if (!ended) {
    if (auto closed = reader.end_fixed_array(); !closed) return std::unexpected(closed.error());
  }
  reader.leave();
  return record;
}

template <class T>
void Codec<T, std::enable_if_t<DescribedRecord<T>>>::write(std::string& out, const T& record) {
  out.push_back('{');
  bool first = true;
  detail::for_each_field(kSpec, [&](const auto& field) {
    using Member = typename std::decay_t<decltype(field)>::MemberType;
    if (!first) out.push_back(',');
    first = false;
    write_string(out, field.key);
    out.push_back(':');
    Codec<Member>::write(out, record.*field.member);
  });
  out.push_back('}');
}

template <class T>
Value Codec<T, std::enable_if_t<DescribedRecord<T>>>::to_value(const T& record) {
  Object object;
  detail::for_each_field(kSpec, [&](const auto& field) {
    using Member = typename std::decay_t<decltype(field)>::MemberType;
    object.insert_or_assign(std::string(field.key), Codec<Member>::to_value(record.*field.member));
  });
  return Value(std::move(object));
}

}  // namespace lumora::json
