/*
 * Checks how a command's argument is read from its JSON payload into a typed value, and the exact
 * text returned when that fails. A CommandCall joins the command name and a pointer to the
 * payload; read_argument looks up the key, converts the value to the requested type and returns
 * either the value or an error naming key and command. Most cases go through read_as, which
 * reduces the outcome to "ok" or the error text, so tables can list payloads beside expected
 * texts. The texts are compared whole, so any change in wording shows up here.
 */
#include <gtest/gtest.h>

#include "ai_model_center/profile_records.h"
#include "command/command_args.h"
#include "domain/enumerations.h"
#include "stores/store_inputs.h"

namespace lumora::app {
namespace {

// Reads one argument of type T from a payload given as JSON text; returns
// "ok" or the error text.
template <class T>
std::string read_as(std::string_view command, std::string_view key, std::string_view payload) {
  // The call below holds a pointer into this value, so it has to stay alive until the argument has
  // been read.
  auto parsed = json::parse(payload);
  EXPECT_TRUE(parsed) << payload;
  command::CommandCall call{command, &*parsed};
  auto value = command::read_argument<T>(call, key);
  // A value that was read is thrown away, so "ok" says that the payload was accepted and nothing
  // about its content. ReadValuesAreAsSent looks at the content.
  return value ? "ok" : value.error();
}

// Conversion is strict: "true" is no boolean and 12 is no string. An enumeration accepts its exact
// upper-case name, or an object with that name as its single key and null as the value. An
// optional argument may be missing or null, but a value of the wrong type still fails.
TEST(CommandArgs, FailureTextsNameKeyCommandAndDetail) {
  struct Case {
    std::string result;
    const char* expected;
  };
  // A struct may come as an object or as an array in field order. The array needs exactly four
  // elements here, and 0 and 5 fail with different texts. In an object, unknown fields such as
  // "extra" are skipped, and of two missing fields the error names account_label, not mode. The
  // mode "auto" passes inside AddStoreInput, though ConversationMode refuses it. A payload that is
  // itself an array, [1], counts as lacking the key.
  const Case cases[] = {
      {read_as<std::string>("toggle_store", "storeId", "{}"),
       "invalid args `storeId` for command `toggle_store`: command toggle_store missing required key storeId"},
      {read_as<std::string>("toggle_store", "storeId", R"({"storeId":12})"),
       "invalid args `storeId` for command `toggle_store`: invalid type: integer `12`, expected a string"},
      {read_as<std::string>("toggle_store", "storeId", R"({"storeid":"1"})"),
       "invalid args `storeId` for command `toggle_store`: command toggle_store missing required key storeId"},
      {read_as<std::string>("toggle_store", "storeId", R"({"storeId":" 1 "})"), "ok"},
      {read_as<bool>("set_startup_enabled", "enabled", R"({"enabled":"true"})"),
       "invalid args `enabled` for command `set_startup_enabled`: invalid type: string \"true\", expected a boolean"},
      {read_as<bool>("set_startup_enabled", "enabled", R"({"enabled":false})"), "ok"},
      {read_as<ConversationMode>("set_conversation_mode", "mode", R"({"mode":"auto"})"),
       "invalid args `mode` for command `set_conversation_mode`: unknown variant `auto`, expected one of "
       "`AUTO`, `SEMI_AUTO`, `DRAFT_WAIT`, `HUMAN`, `PAUSED`, `ERROR`"},
      {read_as<ConversationMode>("set_conversation_mode", "mode", R"({"mode":null})"),
       "invalid args `mode` for command `set_conversation_mode`: invalid type: null, expected string or map"},
      {read_as<ConversationMode>("set_conversation_mode", "mode", R"({"mode":{"HUMAN":null}})"), "ok"},
      {read_as<ConversationMode>("set_conversation_mode", "mode", R"({"mode":{"HUMAN":1}})"),
       "invalid args `mode` for command `set_conversation_mode`: invalid type: integer `1`, expected unit"},
      {read_as<ConversationMode>("set_conversation_mode", "mode", R"({"mode":{}})"),
       "invalid args `mode` for command `set_conversation_mode`: invalid value: map, expected map with a single key"},
      {read_as<ListingStatus>("set_product_platform_status", "status", R"({"status":"listed"})"),
       "invalid args `status` for command `set_product_platform_status`: unknown variant `listed`, expected one of "
       "`LISTED`, `UNLISTED`, `UNKNOWN`"},
      {read_as<std::optional<std::string>>("reject_workflow_task", "reason", "{}"), "ok"},
      {read_as<std::optional<std::string>>("reject_workflow_task", "reason", R"({"reason":null})"), "ok"},
      {read_as<std::optional<std::string>>("reject_workflow_task", "reason", R"({"reason":5})"),
       "invalid args `reason` for command `reject_workflow_task`: invalid type: integer `5`, expected a string"},
      {read_as<stores::AddStoreInput>("add_store", "input", R"({"input":"x"})"),
       "invalid args `input` for command `add_store`: invalid type: string \"x\", expected struct AddStoreInput"},
      {read_as<stores::AddStoreInput>("add_store", "input", R"({"input":[]})"),
       "invalid args `input` for command `add_store`: invalid length 0, expected struct AddStoreInput with 4 elements"},
      {read_as<stores::AddStoreInput>("add_store", "input", R"({"input":["a","b","c","d","e"]})"),
       "invalid args `input` for command `add_store`: invalid length 5, expected fewer elements in array"},
      {read_as<stores::AddStoreInput>("add_store", "input", R"({"input":{"name":"a","platform":"b"}})"),
       "invalid args `input` for command `add_store`: missing field `account_label`"},
      {read_as<stores::AddStoreInput>(
           "add_store", "input",
           R"({"input":{"name":"a","platform":"b","account_label":"c","mode":"auto","extra":[1]}})"),
       "ok"},
      {read_as<stores::AddStoreInput>("add_store", "input", R"({"input":["a","b","c","auto"]})"), "ok"},
      {read_as<std::string>("toggle_store", "storeId", R"([1])"),
       "invalid args `storeId` for command `toggle_store`: command toggle_store missing required key storeId"},
  };
  // One side is a std::string, so this compares the characters and not the pointers.
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
}

TEST(CommandArgs, BytesPayloadIsRefused) {
  // The third value marks a bytes payload, and the payload pointer is null. The mark therefore has
  // to be checked before the pointer is followed, and the error says so instead of reporting a
  // missing key.
  command::CommandCall call{"toggle_store", nullptr, true};
  EXPECT_EQ(command::read_argument<std::string>(call, "storeId").error(),
            "invalid args `storeId` for command `toggle_store`: command toggle_store expected a value for "
            "key storeId but the IPC call used a bytes payload");
}

TEST(CommandArgs, ReadValuesAreAsSent) {
  // The spaces around the name and the Chinese platform text must arrive unchanged: reading
  // neither trims nor normalises, so code that needs a trimmed name has to do that itself.
  auto payload = json::parse(R"({"input":{"name":" 店铺 ","platform":"美团","account_label":"a","mode":"auto"}})");
  auto input = command::read_argument<stores::AddStoreInput>(command::CommandCall{"add_store", &*payload}, "input");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->name, " 店铺 ");
  EXPECT_EQ(input->platform, "美团");
}

// A key sent in the wrong place must not come back in the error text:
// arguments and nested fields named like keys show "[已隐藏]" instead.
TEST(CommandArgs, KeysAreHiddenInFailureTexts) {
  using ai_model_center::SaveAiProviderKeyInput;
  struct Case {
    std::string result;
    const char* expected;
  };
  // Hiding replaces the value alone; its type and the quotes or backticks around it stay, so the
  // text still tells what was wrong. Numbers are hidden as well as strings. In the nested cases
  // the argument is called "input", so the name of the inner field has to decide. The array form
  // ["p",73519,false] carries no names at all, and there the element's position must lead to the
  // same result.
  const Case cases[] = {
      {read_as<bool>("save_settings", "apiKey", R"({"apiKey":"sk-secret-1"})"),
       "invalid args `apiKey` for command `save_settings`: invalid type: string \"[已隐藏]\", expected a boolean"},
      {read_as<bool>("save_settings", "api_key", R"({"api_key":"sk-secret-1"})"),
       "invalid args `api_key` for command `save_settings`: invalid type: string \"[已隐藏]\", expected a boolean"},
      {read_as<std::string>("save_settings", "mediaKey", R"({"mediaKey":73519})"),
       "invalid args `mediaKey` for command `save_settings`: invalid type: integer `[已隐藏]`, expected a string"},
      {read_as<SaveAiProviderKeyInput>("save_ai_provider_key", "input",
                                       R"({"input":{"providerProfileId":"p","apiKey":73519}})"),
       "invalid args `input` for command `save_ai_provider_key`: invalid type: integer `[已隐藏]`, expected a string"},
      {read_as<SaveAiProviderKeyInput>("save_ai_provider_key", "input", R"({"input":["p",73519,false]})"),
       "invalid args `input` for command `save_ai_provider_key`: invalid type: integer `[已隐藏]`, expected a string"},
      // A key in a field meant for something else is not recognised as one.
      {read_as<SaveAiProviderKeyInput>("save_ai_provider_key", "input",
                                       R"({"input":{"providerProfileId":"p","clear":"x"}})"),
       "invalid args `input` for command `save_ai_provider_key`: invalid type: string \"x\", expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
}

}  // namespace
}  // namespace lumora::app
