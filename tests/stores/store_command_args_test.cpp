// How the store and account commands read their arguments through the real
// command layer: the exact error texts of missing and malformed arguments
// (the body never runs, so nothing changes), and the accepted forms of the
// input records.
#include <gtest/gtest.h>

#include <string>

#include "invoked_home.h"

namespace lumora::stores {
namespace {

// Checks argument reading by sending JSON text to the store and account commands and comparing
// either the error answered or the rows then stored. Every test starts from the seeded store j1
// with its account a-j1, which the calls name as an existing target. Refused calls are judged by
// their text and by a dump of the tables taken before and after them; accepted calls are read back
// with SQL. Calls within a test share one database, so a later expectation must allow for the rows
// that earlier calls added.
class StoreCommandArgs : public InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the inserts would run on a home that was not set up.
    if (HasFatalFailure()) return;
    // The id j1 is not all digits, so it has no part in the numbering of added stores: the first
    // store a test adds still becomes 001.
    exec(R"sql(
      INSERT INTO stores (id, platform, name, integration_kind, created_at, updated_at)
        VALUES ('j1', 'jd', '京东店', 'DEMO', 't', 't');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
        VALUES ('a-j1', 'j1', 'jd', '京东号', 'p-j1', 't', 't');
    )sql");
  }

  // Stores and accounts are dumped with every column, so an edit shows as well as a new row; audit
  // events are only counted, which is enough to notice an added one. Ordering by id keeps two
  // dumps comparable.
  std::string everything() {
    return rows("SELECT * FROM stores ORDER BY id") + rows("SELECT * FROM platform_accounts ORDER BY id") +
           rows("SELECT COUNT(*) FROM audit_events");
  }
};

TEST_F(StoreCommandArgs, MalformedArgumentsFailWithTheReadersTextAndChangeNothing) {
  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string_view error;
  };
  // When several things are missing, the first in reading order is reported: {} names storeId, not
  // mode, and an input without name and mode names name. A missing array element is reported by
  // its position, counted from 0. The empty upsert array therefore gives length 1, not 0: position
  // 0 is the id, which may be left out, so store_id at position 1 is the first one missed. Four
  // elements for add_platform_account lack profile_name at position 4; only the sixth,
  // auto_reconnect, may be absent, yet an explicit null for it is refused.
  const Case cases[] = {
      {"toggle_store", R"({"storeId":1})",
       "invalid args `storeId` for command `toggle_store`: invalid type: integer `1`, expected a string"},
      {"toggle_store", R"({"store_id":"j1"})",
       "invalid args `storeId` for command `toggle_store`: command toggle_store missing required key storeId"},
      {"set_store_reply_mode", R"({})",
       "invalid args `storeId` for command `set_store_reply_mode`: command set_store_reply_mode missing required "
       "key storeId"},
      {"set_store_reply_mode", R"({"storeId":"j1","mode":null})",
       "invalid args `mode` for command `set_store_reply_mode`: invalid type: null, expected a string"},
      {"add_store", R"({"input":{"name":"店","platform":"jd","account_label":""}})",
       "invalid args `input` for command `add_store`: missing field `mode`"},
      {"add_store", R"({"input":{"platform":"jd","account_label":""}})",
       "invalid args `input` for command `add_store`: missing field `name`"},
      {"add_store", R"({"input":"店"})",
       "invalid args `input` for command `add_store`: invalid type: string \"店\", expected struct AddStoreInput"},
      {"add_store", R"({"input":["店","jd",""]})",
       "invalid args `input` for command `add_store`: invalid length 3, expected struct AddStoreInput with 4 "
       "elements"},
      {"add_store", R"({"input":["店","jd","","auto","x"]})",
       "invalid args `input` for command `add_store`: invalid length 5, expected fewer elements in array"},
      {"add_store", R"({"input":{"name":"店","platform":7,"account_label":"","mode":"auto"}})",
       "invalid args `input` for command `add_store`: invalid type: integer `7`, expected a string"},
      {"add_platform_account",
       R"({"input":{"platform":"jd","displayName":"号","account_ref":"","store_id":"j1","profile_name":""}})",
       "invalid args `input` for command `add_platform_account`: missing field `display_name`"},
      {"add_platform_account",
       R"({"input":{"platform":"jd","display_name":"号","account_ref":"","storeId":"j1","profile_name":""}})",
       "invalid args `input` for command `add_platform_account`: missing field `store_id`"},
      {"add_platform_account",
       R"({"input":{"platform":"jd","display_name":"号","account_ref":"","store_id":"j1","profile_name":"",)"
       R"("auto_reconnect":null}})",
       "invalid args `input` for command `add_platform_account`: invalid type: null, expected a boolean"},
      {"add_platform_account", R"({"input":["jd","号","","j1"]})",
       "invalid args `input` for command `add_platform_account`: invalid length 4, expected struct "
       "PlatformAccountInput with 6 elements"},
      {"upsert_platform_account", R"({"input":[]})",
       "invalid args `input` for command `upsert_platform_account`: invalid length 1, expected struct "
       "UpsertPlatformAccountInput with 11 elements"},
      {"upsert_platform_account", R"({"input":5})",
       "invalid args `input` for command `upsert_platform_account`: invalid type: integer `5`, expected struct "
       "UpsertPlatformAccountInput"},
      {"upsert_platform_account",
       R"({"input":{"store_id":"j1","platform":"jd","account_label":"号","login_status":"logged_out"}})",
       "invalid args `input` for command `upsert_platform_account`: unknown variant `logged_out`, expected one of "
       "`LOGGED_OUT`, `QR_REQUIRED`, `LOGGING_IN`, `LOGGED_IN`, `EXPIRED`, `ERROR`"},
      {"set_platform_account_status", R"({"status":"ERROR"})",
       "invalid args `accountId` for command `set_platform_account_status`: command set_platform_account_status "
       "missing required key accountId"},
      {"set_platform_account_status", R"({"accountId":"a-j1","status":"logged_out"})",
       "invalid args `status` for command `set_platform_account_status`: unknown variant `logged_out`, expected "
       "one of `LOGGED_OUT`, `QR_REQUIRED`, `LOGGING_IN`, `LOGGED_IN`, `EXPIRED`, `ERROR`"},
      {"set_platform_account_status", R"({"accountId":"a-j1","status":3})",
       "invalid args `status` for command `set_platform_account_status`: invalid type: integer `3`, expected "
       "string or map"},
  };
  // Must be taken before the loop, as it is the state that all the refused calls are measured
  // against.
  const std::string before = everything();
  for (const Case& c : cases) {
    // All cases pass through this one line, so the command and its arguments are printed to tell
    // which one failed.
    EXPECT_EQ(invoke_error(c.command, c.arguments), c.error) << c.command << " " << c.arguments;
  }
  // Compared once after the whole loop: a difference here means that some case wrote, but not
  // which one.
  EXPECT_EQ(everything(), before);
}

TEST_F(StoreCommandArgs, InputsAreReadFromObjectsWithExtraKeysArraysAndNulls) {
  // The array form of the four texts, and an object with a key that names no
  // field.
  invoke("add_store", R"({"input":["数组店","jd","数组号","auto"]})");
  // The id sent is ignored rather than refused or used: the store becomes 002, the number after
  // the first add, not 999.
  invoke("add_store", R"({"input":{"id":"999","name":"多键店","platform":"jd","account_label":"","mode":"auto"}})");
  EXPECT_EQ(rows("SELECT id, name FROM stores WHERE id <> 'j1' ORDER BY id"), "001|数组店\n002|多键店\n");

  // auto_reconnect left off, in either form, is on.
  invoke("add_platform_account", R"({"input":["jd","数组副号","","j1",""]})");
  invoke("add_platform_account",
         R"({"input":{"platform":"jd","display_name":"对象副号","account_ref":"","store_id":"j1","profile_name":""}})");
  // The suffix 副号 picks out just the two accounts added here; the seeded 京东号 and the primary
  // account 数组号 do not end in it.
  EXPECT_EQ(rows("SELECT account_label, auto_reconnect FROM platform_accounts WHERE account_label LIKE '%副号' "
                 "ORDER BY account_label"),
            "对象副号|1\n数组副号|1\n");

  // Null and missing optional fields are not given.
  invoke("upsert_platform_account",
         R"({"input":{"id":null,"store_id":"j1","platform":"jd","account_label":"空值号","login_status":null}})");
  // Only the first four of eleven elements are sent, and the leading null stands in the place of
  // the id, so this is the array counterpart of the object above.
  invoke("upsert_platform_account", R"({"input":[null,"j1","jd","数组存号"]})");
  // Both forms must end with the same defaults: logged out, enabled, and a status message that is
  // empty text. A database null would be printed as NULL by this dump.
  EXPECT_EQ(rows("SELECT account_label, login_status, enabled, status_message FROM platform_accounts "
                 "WHERE account_label IN ('空值号', '数组存号') ORDER BY account_label"),
            "数组存号|LOGGED_OUT|1|\n空值号|LOGGED_OUT|1|\n");

  // A status may come as a map holding its name.
  invoke("set_platform_account_status", R"({"accountId":"a-j1","status":{"ERROR":null}})");
  // The name ERROR is the map's key and null its value; the stored status is the same as for the
  // plain string.
  EXPECT_EQ(rows("SELECT login_status FROM platform_accounts WHERE id = 'a-j1'"), "ERROR\n");
}

}  // namespace
}  // namespace lumora::stores
