// JSON values: null, boolean, the three number kinds (unsigned 64-bit,
// negative 64-bit integer, 64-bit float), string, array and object.
//
// An object keeps each key once, with its members in ascending byte order of
// the keys (std::map over std::string), which is the order in which every
// free-form object of the system is written. A Value is a plain value type:
// copies are deep and one Value is not shared between threads while written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumora::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Kind { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool flag) : storage_(flag) {}
  // Integers are held canonically: non-negative ones as unsigned, so a
  // value built in code equals the same number read from text.
  Value(int number) { set_signed(number); }
  Value(long number) { set_signed(number); }
  Value(long long number) { set_signed(number); }
  Value(unsigned number) : storage_(static_cast<std::uint64_t>(number)) {}
  Value(unsigned long number) : storage_(static_cast<std::uint64_t>(number)) {}
  Value(unsigned long long number) : storage_(static_cast<std::uint64_t>(number)) {}
  Value(double number) : storage_(number) {}
  Value(float number) : storage_(static_cast<double>(number)) {}
  Value(std::string text) : storage_(std::move(text)) {}
  Value(std::string_view text) : storage_(std::string(text)) {}
  Value(const char* text) : storage_(std::string(text)) {}
  Value(Array items) : storage_(std::move(items)) {}
  Value(Object members) : storage_(std::move(members)) {}

  // Builds an object from key/value pairs; a repeated key keeps the last value.
  static Value object(std::initializer_list<std::pair<std::string_view, Value>> members = {});
  static Value array(std::initializer_list<Value> items = {});

  Kind kind() const;
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const;
  bool is_integer() const { return kind() == Kind::kUnsigned || kind() == Kind::kSigned; }
  bool is_float() const { return kind() == Kind::kFloat; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Accessors of the held kind; calling one for another kind is a bug
  // (std::get throws), so check the kind first.
  bool as_bool() const { return std::get<bool>(storage_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(storage_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(storage_); }
  double as_float() const { return std::get<double>(storage_); }
  const std::string& as_string() const { return std::get<std::string>(storage_); }
  std::string& as_string() { return std::get<std::string>(storage_); }
  const Array& as_array() const { return std::get<Array>(storage_); }
  Array& as_array() { return std::get<Array>(storage_); }
  const Object& as_object() const { return std::get<Object>(storage_); }
  Object& as_object() { return std::get<Object>(storage_); }

  // Lenient readers for free-form values: none when the kind differs.
  std::optional<std::string_view> string_if() const;
  std::optional<std::int64_t> int_if() const;     // integers within i64
  std::optional<double> number_if() const;        // any number as a double
  std::optional<bool> bool_if() const;

  // Object member lookup; nullptr when absent or when this is no object.
  const Value* find(std::string_view key) const;
  // Object member access that inserts null when absent; a null value
  // becomes an empty object first.
  Value& operator[](std::string_view key);
  // Appends to an array; a null value becomes an empty array first.
  void push_back(Value item);

  std::size_t size() const;  // members or items; 0 for scalars

  friend bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

 private:
  void set_signed(long long number) {
    if (number >= 0) storage_ = static_cast<std::uint64_t>(number);
    else storage_ = static_cast<std::int64_t>(number);
  }

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>
      storage_;
};

}  // namespace lumora::json
