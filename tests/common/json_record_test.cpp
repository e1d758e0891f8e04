/*
 * Exercises the mapping between C++ structs and JSON, both directly from text and by way of a
 * parsed Value. The sample structs describe their members in a json_record() function, and the
 * enum gets its names from an EnumText specialisation. Two helpers, text_result() and
 * value_result(), reduce a read to "ok" or its error text, so tables can pin the exact messages.
 * Errors from text carry a line and column, errors from values do not. The last tests make sure
 * that error messages do not repeat keys or very long values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/json/json.h"

namespace lumora::json {
namespace {

// The order has to match the names in EnumText<Status> below, where each name stands at the place
// of its enumerator.
enum class Status { kReady, kAnalyzing, kWaitingConfirm, kConfirmed, kFailed };

// A record with required and defaulted members. Its JSON name, "ProductFact", differs from the C++
// name, and the JSON name is the one that appears in errors.
struct Fact {
  std::string key;
  std::string label;
  std::string value;
  std::string source;
  double confidence = 0;
  bool confirmed = false;
  // Defined as a friend inside the struct, so it is found only through the type of its argument;
  // the pointer is unnamed and carries nothing but that type. The order of the entries is the
  // order in which text is written and the order of elements when a record is read from an array.
  friend constexpr auto json_record(const Fact*) {
    return record<Fact>("ProductFact", field("key", &Fact::key), field("label", &Fact::label),
                        field("value", &Fact::value), defaulted("source", &Fact::source),
                        field("confidence", &Fact::confidence), defaulted("confirmed", &Fact::confirmed));
  }
};

// Covers the kinds of member that a flat record lacks: lists, nested records, an optional, an enum
// and narrow numbers.
struct Plan {
  // Standing first, it makes an empty array fail at the second element, the required count, and
  // not at the first.
  std::vector<std::string> tags;  // defaulted first member
  std::uint32_t count = 0;
  // Listed as a plain field, but an optional may still be absent or null in the input; both leave
  // it empty.
  std::optional<std::string> note;
  std::vector<Fact> facts;
  Status status = Status::kReady;
  std::uint8_t score = 0;
  float width = 0;
  // Members listed as defaulted may be missing and then keep the initial values given above. An
  // explicit null is not the same as missing and is refused for them.
  friend constexpr auto json_record(const Plan*) {
    return record<Plan>("Plan", defaulted("tags", &Plan::tags), field("count", &Plan::count),
                        field("note", &Plan::note), defaulted("facts", &Plan::facts),
                        defaulted("status", &Plan::status), defaulted("score", &Plan::score),
                        defaulted("width", &Plan::width));
  }
};

// With a single member, it checks the singular wording "1 element" in the length error.
struct Single {
  std::string only;
  friend constexpr auto json_record(const Single*) {
    return record<Single>("DetailPagePlan", field("only", &Single::only));
  }
};

// Fields whose names carry keys, beside ones that do not.
struct KeyCarrier {
  // The members below take a boolean, an integer or an enum, so a string given to them is a type
  // error, and the error text would normally quote it.
  std::string name;
  std::optional<bool> apiKey;
  std::optional<std::int64_t> api_key;
  std::optional<Status> Key;
  // Here the names come from the input, so whether a value is hidden depends on the entry's key:
  // "openaiKey" hides it, "keys" does not.
  std::map<std::string, bool> flags;
  std::string key;  // an identifier, not a secret
  // identifier() wraps the entry for "key" and switches off the hiding by name that this field
  // would otherwise get.
  friend constexpr auto json_record(const KeyCarrier*) {
    return record<KeyCarrier>("KeyCarrier", field("name", &KeyCarrier::name), field("apiKey", &KeyCarrier::apiKey),
                              field("api_key", &KeyCarrier::api_key), field("Key", &KeyCarrier::Key),
                              defaulted("flags", &KeyCarrier::flags),
                              identifier(defaulted("key", &KeyCarrier::key)));
  }
};

}  // namespace

// A specialisation has to stand in the namespace of its template, so the unnamed namespace is
// closed before it and opened again after it. It must also come before the first use that needs
// the names of Status.
template <>
struct EnumText<Status> {
  // One name for each enumerator, in the same order. Matching is exact, so "confirmed" in lower
  // case is an unknown variant.
  static constexpr std::array<std::string_view, 5> names{"READY", "ANALYZING", "WAITING_CONFIRM", "CONFIRMED",
                                                          "FAILED"};
};

namespace {

// "ok" or the error text, reading T from JSON text.
template <class T>
std::string text_result(std::string_view text) {
  // Reads the record straight from the text, without building a Value first, so errors carry the
  // position where reading stopped.
  auto read = from_text<T>(text);
  return read ? "ok" : read.error().text();
}

// "ok" or the error text, reading T from the parsed value of the text.
template <class T>
std::string value_result(std::string_view text) {
  auto value = parse(text);
  EXPECT_TRUE(value) << text;
  // A Value no longer knows where it stood in the text, so errors from this route have no line or
  // column.
  auto read = from_value<T>(*value);
  return read ? "ok" : read.error().text();
}

// Text is written in the order of json_record(), and the whole double 1.0 keeps its ".0". Going
// through a Value loses that order: its members are sorted by key, which puts "confidence" before
// "confirmed" and both before "key".
TEST(JsonRecord, WritesEveryFieldInDeclarationOrder) {
  Fact fact{"k", "标签", "v\"1", "", 1.0, true};
  EXPECT_EQ(to_text(fact), R"({"key":"k","label":"标签","value":"v\"1","source":"","confidence":1.0,"confirmed":true})");
  // As a value the members sort by key bytes.
  EXPECT_EQ(to_text(to_value(fact)),
            R"({"confidence":1.0,"confirmed":true,"key":"k","label":"标签","source":"","value":"v\"1"})");
  Plan plan;
  plan.width = 0.25f;
  // Nothing is left out when writing: an untouched record still shows its empty lists, its default
  // status and a null for the empty optional. 0.25 is exact in a float, so the text is short.
  EXPECT_EQ(to_text(plan),
            R"({"tags":[],"count":0,"note":null,"facts":[],"status":"READY","score":0,"width":0.25})");
  // JSON has no number for NaN, so it is written as null.
  Fact odd{"k", "l", "v", "s", std::nan(""), false};
  EXPECT_EQ(to_text(odd), R"({"key":"k","label":"l","value":"v","source":"s","confidence":null,"confirmed":false})");
}

TEST(JsonRecord, RoundTripsThroughTextAndValue) {
  // Each member gets a value other than its default, so one that was lost on the way would change
  // the text.
  Plan plan{{"a", "b"}, 7, "备注", {{"k", "l", "v", "s", 0.5, true}}, Status::kConfirmed, 200, 1.0f};
  auto from_written = from_text<Plan>(to_text(plan));
  ASSERT_TRUE(from_written) << from_written.error().text();
  // The structs define no equality, so the comparison is made on their written form.
  EXPECT_EQ(to_text(*from_written), to_text(plan));
  auto from_converted = from_value<Plan>(to_value(plan));
  ASSERT_TRUE(from_converted) << from_converted.error().text();
  EXPECT_EQ(to_text(*from_converted), to_text(plan));
}

// Pins the messages for reading directly from text. Unknown members are skipped, but their syntax
// is still checked: the "x" holding "[1,}" is an error. Repeated members are refused, and a
// missing one is reported at the closing brace, since only there is it certain to be absent.
TEST(JsonRecord, ReadingRulesFromText) {
  struct Case {
    // Holds a finished result, not the input, because the rows read different record types and the
    // reading happens while the table is built.
    std::string result;
    const char* expected;
  };
  // A short array reports the index of the first required member without an element. For
  // ["k","l","v"], the fourth member, source, is defaulted and passes, then confidence at index 4
  // is missing, hence "invalid length 4". Integer members refuse 2.0 even though it is whole. For
  // the float member, 3.4e38 fits, 1e39 is out of range, and a large integer is accepted. An enum
  // may also be written as an object with one key and a null.
  const Case cases[] = {
      {text_result<Fact>(R"({"key":"k","label":"l","value":"v","confidence":1})"), "ok"},
      {text_result<Fact>(R"({"label":"l","confidence":1})"), "missing field `key` at line 1 column 28"},
      {text_result<Fact>(R"({"key":"k","key":"j"})"), "duplicate field `key` at line 1 column 17"},
      {text_result<Fact>(R"({"key":"k","label":"l","value":"v","confidence":1,"x":{"deep":[1,{}]}})"), "ok"},
      {text_result<Fact>(R"({"key":"k","x":[1,}"})"), "expected value at line 1 column 19"},
      {text_result<Fact>(R"({"key":null})"), "invalid type: null, expected a string at line 1 column 11"},
      {text_result<Fact>(R"({"key":"k","label":"l","value":"v","source":null,"confidence":1})"),
       "invalid type: null, expected a string at line 1 column 48"},
      {text_result<Fact>(R"({"key":"k","label":"l","value":"v","confidence":"1"})"),
       "invalid type: string \"1\", expected f64 at line 1 column 51"},
      {text_result<Fact>(R"({"key":"k","label":"l","value":"v","confidence":1,"confirmed":1})"),
       "invalid type: integer `1`, expected a boolean at line 1 column 63"},
      {text_result<Fact>(R"({"key":"k","label":"l","value":"v","confidence":1,})"), "trailing comma at line 1 column 51"},
      {text_result<Fact>(R"(["k","l","v","s",1.5,true])"), "ok"},
      {text_result<Fact>(R"(["k","l","v","s",1.5,true,1])"), "trailing characters at line 1 column 27"},
      {text_result<Fact>(R"(["k","l","v","s",1.5,true,])"), "trailing comma at line 1 column 27"},
      {text_result<Fact>(R"(["k","l","v"])"), "invalid length 4, expected struct ProductFact with 6 elements at line 1 column 13"},
      {text_result<Fact>(R"(["k","l","v","s",2] )"), "ok"},
      {text_result<Fact>(R"(["k","l","v","s",2] x)"), "trailing characters at line 1 column 21"},
      {text_result<Fact>("\"x\""), "invalid type: string \"x\", expected struct ProductFact at line 1 column 3"},
      {text_result<Single>("[]"), "invalid length 0, expected struct DetailPagePlan with 1 element at line 1 column 2"},
      {text_result<Plan>("[]"), "invalid length 1, expected struct Plan with 7 elements at line 1 column 2"},
      {text_result<Plan>("[[],4294967295,null]"), "ok"},
      {text_result<Plan>(R"({"count":-1})"), "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {text_result<Plan>(R"({"count":4294967296})"), "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {text_result<Plan>(R"({"count":2.0})"), "invalid type: floating point `2.0`, expected u32 at line 1 column 12"},
      {text_result<Plan>(R"({"count":1,"score":300})"), "invalid value: integer `300`, expected u8 at line 1 column 22"},
      {text_result<Plan>(R"({"count":1,"score":85.5})"), "invalid type: floating point `85.5`, expected u8 at line 1 column 23"},
      {text_result<Plan>(R"({"count":1,"width":1e39})"), "invalid value: floating point `1e+39`, expected f32 at line 1 column 23"},
      {text_result<Plan>(R"({"count":1,"width":-1e39})"), "invalid value: floating point `-1e+39`, expected f32 at line 1 column 24"},
      {text_result<Plan>(R"({"count":1,"width":3.4e38})"), "ok"},
      {text_result<Plan>(R"({"count":1,"width":18446744073709551615})"), "ok"},
      {text_result<Plan>(R"({"count":1,"tags":null})"), "invalid type: null, expected a sequence at line 1 column 22"},
      {text_result<Plan>(R"({"count":1,"status":{"CONFIRMED":null}})"), "ok"},
      {text_result<Plan>(R"({"count":1,"status":"confirmed"})"),
       "unknown variant `confirmed`, expected one of `READY`, `ANALYZING`, `WAITING_CONFIRM`, `CONFIRMED`, `FAILED` at line 1 column 31"},
      {text_result<Plan>(R"({"count":1,"facts":[{"key":"k"}]})"), "missing field `label` at line 1 column 31"},
      {text_result<Plan>(R"({"count":1,"facts":[1]})"), "invalid type: integer `1`, expected struct ProductFact at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
}

// The same rules by way of a Value, where some messages differ. An array with too many elements
// gives "expected fewer elements in array" where the text route speaks of trailing characters.
TEST(JsonRecord, ReadingRulesFromValues) {
  struct Case {
    std::string result;
    const char* expected;
  };
  // Elements are read before the length is judged: with seven elements and a wrong sixth, the type
  // error wins over the length error.
  const Case cases[] = {
      // Members are visited in key order, so the first bad key in that order is reported.
      // "key" names a key-carrying field, so the value it was given is hidden.
      {value_result<Fact>(R"({"value":1,"key":2})"), "invalid type: integer `[已隐藏]`, expected a string"},
      {value_result<Fact>(R"({"label":"l"})"), "missing field `key`"},
      {value_result<Fact>(R"(["k","l","v","s",1.5,true,1])"), "invalid length 7, expected fewer elements in array"},
      {value_result<Fact>(R"(["k","l","v","s",1.5,1,1])"), "invalid type: integer `1`, expected a boolean"},
      {value_result<Fact>("null"), "invalid type: null, expected struct ProductFact"},
      {value_result<Plan>(R"({"count":1,"status":{"A":null,"B":null}})"), "invalid value: map, expected map with a single key"},
      {value_result<Plan>(R"({"count":1,"status":3})"), "invalid type: integer `3`, expected string or map"},
      {value_result<Plan>(R"({"count":1,"width":1e40})"), "invalid value: floating point `1e+40`, expected f32"},
      {value_result<Plan>(R"({"count":1e20})"), "invalid type: floating point `1e+20`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
}

TEST(JsonRecord, AbsentOptionalAndDefaultedMembers) {
  // Null leaves the optional empty, and the members not mentioned keep their initial values.
  auto plan = from_text<Plan>(R"({"count":3,"note":null})");
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->note.has_value());
  EXPECT_TRUE(plan->tags.empty());
  EXPECT_EQ(plan->status, Status::kReady);
  auto with_note = from_value<Plan>(*parse(R"({"count":3,"note":"n"})"));
  ASSERT_TRUE(with_note);
  EXPECT_EQ(with_note->note, "n");
}

TEST(JsonRecord, DeepNestingInsideRecordsFailsCleanly) {
  // Nests inside a known member, where the reader expects records, so the failure has to come back
  // through the record and list readers.
  std::string text = R"({"count":1,"facts":)" + std::string(200, '[');
  auto result = from_text<Plan>(text);
  ASSERT_FALSE(result);
  // The member "x" is unknown and only skipped, so this drives the skipping code through 100000
  // open brackets; it has to return an error and not run out of stack.
  auto inside_unknown = from_text<Plan>(R"({"count":1,"x":)" + std::string(100000, '['));
  ASSERT_FALSE(inside_unknown);
}

// A value read for a field or map entry whose name carries a key is never
// repeated in the error; the text keeps its form with "[已隐藏]" in place.
TEST(JsonRecord, ValuesGivenForKeyNamesAreHidden) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // Some values contain quotes, backslashes, or a backtick followed by ", expected", which is how
  // the message itself goes on; the whole value must still vanish. In the array row no name
  // appears in the input, yet the second element belongs to apiKey and is hidden. The last row has
  // two wrong members: api_key comes first both in the text and in key order, so both routes
  // report the same one.
  const Case cases[] = {
      {R"({"name":"n","apiKey":"sk-live-1"})", "invalid type: string \"[已隐藏]\", expected a boolean"},
      {R"({"name":"n","apiKey":"sk-\"a\\b\",x"})", "invalid type: string \"[已隐藏]\", expected a boolean"},
      {R"({"name":"n","api_key":1.25})", "invalid type: floating point `[已隐藏]`, expected i64"},
      {R"({"name":"n","api_key":18446744073709551615})", "invalid value: integer `[已隐藏]`, expected i64"},
      {R"({"name":"n","Key":"sk-9"})",
       "unknown variant `[已隐藏]`, expected one of `READY`, `ANALYZING`, `WAITING_CONFIRM`, `CONFIRMED`, `FAILED`"},
      {R"({"name":"n","Key":"sk-`, expected x"})",
       "unknown variant `[已隐藏]`, expected one of `READY`, `ANALYZING`, `WAITING_CONFIRM`, `CONFIRMED`, `FAILED`"},
      {R"({"name":"n","flags":{"openaiKey":"sk-2"}})", "invalid type: string \"[已隐藏]\", expected a boolean"},
      {R"(["n","sk-3"])", "invalid type: string \"[已隐藏]\", expected a boolean"},
      // Other names keep the value, which helps to find the mistake.
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"n","flags":{"keys":"x"}})", "invalid type: string \"x\", expected a boolean"},
      // A field declared an identifier shows its value although named "key".
      {R"({"name":"n","key":7})", "invalid type: integer `7`, expected a string"},
      {R"({"name":"n","api_key":1.5,"key":7})", "invalid type: floating point `[已隐藏]`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(value_result<KeyCarrier>(c.json), c.expected);
    const std::string from_text = text_result<KeyCarrier>(c.json);
    // The text route must give the same message with a position after it. Only the start is
    // compared, so the columns need not be listed.
    EXPECT_TRUE(from_text.starts_with(std::string(c.expected) + " at line 1 column ")) << from_text;
  }
}

// A key pasted into a field of another kind is hidden whatever the field is
// called, and a long value is cut, so no error repeats a key or a pasted
// document; short ordinary values stay as they were typed.
TEST(JsonRecord, KeyLikeAndLongValuesAreNotRepeatedInAnyField) {
  // 102400 characters, of which the error may show only the first 32 and an ellipsis.
  const std::string long_value(100 * 1024, 'a');
  struct Case {
    std::string json;
    std::string expected;
  };
  // The entry names "enabled" and "on" do not cause hiding, so here the value alone decides, even
  // with blanks around it. "task-12" has "sk-" in the middle and stays visible. The UUID is shown
  // whole although its 36 characters exceed the 32 that remain of a cut value, so being longer
  // than 32 does not by itself lead to a cut.
  const Case cases[] = {
      {R"({"name":"n","flags":{"enabled":"sk-proj-Ab12Cd34"}})", "invalid type: string \"[已隐藏]\", expected a boolean"},
      {R"({"name":"n","flags":{"enabled":"  sk-live-1 "}})", "invalid type: string \"[已隐藏]\", expected a boolean"},
      {R"({"name":"n","flags":{"on":"Zk3q9Lm2Xp7Rt5Vw8Yb4Nc6D"}})", "invalid type: string \"[已隐藏]\", expected a boolean"},
      {R"({"name":"n","Key":null,"flags":{"on":"AIzaSyD-1"}})", "invalid type: string \"[已隐藏]\", expected a boolean"},
      {R"({"name":"n","flags":{"on":")" + long_value + R"("}})",
       "invalid type: string \"" + std::string(32, 'a') + "…\", expected a boolean"},
      {R"({"name":"n","flags":{"on":"550e8400-e29b-41d4-a716-446655440000"}})",
       "invalid type: string \"550e8400-e29b-41d4-a716-446655440000\", expected a boolean"},
      {R"({"name":"n","flags":{"on":"task-12"}})", "invalid type: string \"task-12\", expected a boolean"},
  };
  for (const auto& c : cases) {
    // Traces the expected text and not the input, which in one row is over 100 KiB.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(value_result<KeyCarrier>(c.json), c.expected);
  }
  // Unknown enum names are quoted by a different message, so hiding and cutting are checked for it
  // separately.
  EXPECT_EQ(value_result<Plan>(R"({"count":1,"status":"sk-abc123"})"),
            "unknown variant `[已隐藏]`, expected one of `READY`, `ANALYZING`, `WAITING_CONFIRM`, `CONFIRMED`, `FAILED`");
  EXPECT_EQ(value_result<Plan>(R"({"count":1,"status":")" + long_value + R"("})"),
            "unknown variant `" + std::string(32, 'a') +
                "…`, expected one of `READY`, `ANALYZING`, `WAITING_CONFIRM`, `CONFIRMED`, `FAILED`");
  const std::string from_text = text_result<KeyCarrier>(R"({"name":"n","flags":{"on":"sk-typed-here"}})");
  // Column 41 is the closing quote of the typed value, so the position follows the real input and
  // not the shorter hidden form.
  EXPECT_EQ(from_text, "invalid type: string \"[已隐藏]\", expected a boolean at line 1 column 41");
}

}  // namespace
}  // namespace lumora::json
