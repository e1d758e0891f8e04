// The two ERP connection inputs as the command layer reads them: object and
// array forms, defaults, and which fault the reader reports first.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/json/json.h"
#include "operations/operations_inputs.h"

namespace lumora::operations {
namespace {

// Parses the text and hands the value to the typed reader, so both readers below go through the
// same path. Text that isn't JSON marks the test failed through EXPECT_TRUE but doesn't stop it:
// the reader then gets a default json::Value instead of an empty result being dereferenced.
template <class T>
json::ReadResult<T> read_input(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return json::from_value<T>(value ? *value : json::Value());
}

// "ok <fields>" or "error <message>".
std::string read_configure(std::string_view text) {
  auto input = read_input<OperationsErpInput>(text);
  if (!input) return "error " + input.error().message;
  // Fields are joined in the order of the array form, so an empty one shows as two adjacent bars:
  // an empty label with interval 0 gives "ok P|N|W||0|none". A key that is absent prints as
  // "none", so no case should use that word as a real key.
  return "ok " + input->provider + "|" + input->connection_name + "|" + input->warehouse_name + "|" +
         input->endpoint_label + "|" + std::to_string(input->sync_interval_minutes) + "|" +
         input->api_key.value_or("none");
}

// Works like read_configure, but config is written back as JSON text. That keeps a string apart
// from other values: the string text prints with its quotes, while a config left out prints as
// null.
std::string read_upsert(std::string_view text) {
  auto input = read_input<UpsertErpConnectionInput>(text);
  if (!input) return "error " + input.error().message;
  return "ok " + input->id.value_or("none") + "|" + input->name + "|" + input->provider + "|" + input->base_url +
         "|" + input->tenant + "|" + (input->enabled ? "on" : "off") + "|" + input->api_key.value_or("none") + "|" +
         json::to_text(input->config);
}

TEST(ErpInputs, Reading) {
  using Reader = std::string (*)(std::string_view);
  struct Case {
    // Picks the input type for the row, which lets both inputs share one table.
    Reader read;
    std::string_view text;
    std::string_view read_as;
  };
  const Reader configure = &read_configure;
  const Reader upsert = &read_upsert;
  // The size must match the rows: with fewer rows, the leftover elements would hold a null reader
  // that the loop calls. The first row also shows that an unknown member, apiKey, is ignored
  // rather than refused or taken as the key. In array form a missing last api_key is accepted, so
  // five elements read well and four fail.
  const std::array<Case, 14> cases{{
      {configure, R"({"provider":"P","connection_name":"N","warehouse_name":"W","endpoint_label":"","sync_interval_minutes":0,"apiKey":"x"})",
       "ok P|N|W||0|none"},
      {configure, R"(["P","N","W","E",-5])", "ok P|N|W|E|-5|none"},
      {configure, R"(["P","N","W","E",30,"k"])", "ok P|N|W|E|30|k"},
      {configure, R"({"provider":"P","connection_name":"N","warehouse_name":"W","endpoint_label":"E","sync_interval_minutes":"30"})",
       "error invalid type: string \"30\", expected i64"},
      {configure, R"({"provider":"P","connection_name":"N","warehouse_name":"W","endpoint_label":"E","sync_interval_minutes":30.0})",
       "error invalid type: floating point `30.0`, expected i64"},
      // A wrong value is reported before a missing field.
      {configure, R"({"sync_interval_minutes":null})", "error invalid type: null, expected i64"},
      {configure, R"({"connection_name":"N"})", "error missing field `provider`"},
      {configure, R"(["P","N","W","E"])", "error invalid length 4, expected struct OperationsErpInput with 6 elements"},
      {configure, R"("P")", "error invalid type: string \"P\", expected struct OperationsErpInput"},
      {upsert, R"({"name":"N"})", "ok none|N|LOCAL|||on|none|null"},
      {upsert, R"({"name":"N","id":null,"api_key":null,"config":"text","enabled":false})",
       "ok none|N|LOCAL|||off|none|\"text\""},
      {upsert, R"([null,"N","Acme","http://x","t",true,"k",{"a":1}])", "ok none|N|Acme|http://x|t|on|k|{\"a\":1}"},
      {upsert, R"(["id-1"])", "error invalid length 1, expected struct UpsertErpConnectionInput with 8 elements"},
      {upsert, R"({"name":"N","enabled":"true"})", "error invalid type: string \"true\", expected a boolean"},
  }};
  // The whole text is compared, error wording included, and a mismatch doesn't stop the remaining
  // rows.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.read_as) << c.text;
}

}  // namespace
}  // namespace lumora::operations
