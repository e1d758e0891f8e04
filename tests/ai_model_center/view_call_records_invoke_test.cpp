// The model centre's counts and newest calls through the real command layer
// (lumora-invoke get_ai_model_center) on call records as the gateway writes
// them (the protocol's text as provider, the relay as provider_profile_id)
// beside older ones that name no relay: each record lands on the profiles
// it belongs to and on no other, exactly as one read over all the records
// finds them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "ai_model_center/model_center_store.h"
#include "common/json/json.h"
#include "connection_tests_invoke.h"
#include "db/init_database.h"
#include "support/home_database.h"

namespace lumora::ai_model_center {
namespace {

// The view's counts as one read over every record gives them, each record
// matched to a profile by its text, the profile it names and the times.
#define REFERENCE_CALLS                                                                            \
  "FROM ai_model_call_records c WHERE (LOWER(c.provider) = LOWER(p.display_name) "                \
  "OR LOWER(c.provider) = LOWER(p.protocol) OR LOWER(c.provider) = LOWER(p.id)) "                 \
  "AND COALESCE(c.provider_profile_id = p.id, 1) "                                                 \
  "AND COALESCE(julianday(c.created_at) >= julianday(p.created_at), 1)"
#define REFERENCE_TODAY " AND date(c.created_at, 'localtime') = date('now', 'localtime')"
#define REFERENCE_NEWEST                                                                           \
  " AND COALESCE(julianday(COALESCE(c.settings_read_at, c.created_at)) >= "                        \
  "julianday(p.calls_counted_from), 1) ORDER BY c.created_at DESC, c.rowid DESC LIMIT 1"
#define REFERENCE_MODEL " AND c.model = m.model_id"

constexpr std::string_view kReferenceProviders =
    "SELECT p.id, (SELECT COUNT(*) " REFERENCE_CALLS REFERENCE_TODAY "), "
    "(SELECT COALESCE(SUM(c.total_tokens), 0) " REFERENCE_CALLS REFERENCE_TODAY "), "
    "(SELECT c.created_at " REFERENCE_CALLS REFERENCE_NEWEST "), "
    "(SELECT c.status " REFERENCE_CALLS REFERENCE_NEWEST "), "
    "(SELECT c.error_kind " REFERENCE_CALLS REFERENCE_NEWEST "), "
    "(SELECT c.status " REFERENCE_CALLS " AND (c.status = 'success' OR c.error_kind = 'key_invalid')" REFERENCE_NEWEST
    ") FROM ai_provider_profiles p ORDER BY p.id";
constexpr std::string_view kReferenceModels =
    "SELECT m.id, (SELECT COUNT(*) " REFERENCE_CALLS REFERENCE_MODEL REFERENCE_TODAY "), "
    "(SELECT COALESCE(SUM(c.total_tokens), 0) " REFERENCE_CALLS REFERENCE_MODEL REFERENCE_TODAY "), "
    "(SELECT c.created_at " REFERENCE_CALLS REFERENCE_MODEL REFERENCE_NEWEST "), "
    "(SELECT c.status " REFERENCE_CALLS REFERENCE_MODEL REFERENCE_NEWEST "), "
    "(SELECT c.error_kind " REFERENCE_CALLS REFERENCE_MODEL REFERENCE_NEWEST ") "
    "FROM ai_model_profiles m JOIN ai_provider_profiles p ON p.id = m.provider_id ORDER BY m.id";

// A local time of today (minutes after its midnight) or of yesterday
// (minutes before today's midnight), as a UTC text.
std::string today_at(int minutes) {
  return "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'localtime', 'start of day', '+" + std::to_string(minutes) +
         " minutes', 'utc')";
}
std::string yesterday_at(int minutes_before_midnight) {
  return "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'localtime', 'start of day', '-" +
         std::to_string(minutes_before_midnight) + " minutes', 'utc')";
}

// Relay A existed long before; relay B was added today two minutes after
// midnight and its key changed at 3.5 minutes; both speak the protocol the
// gateway writes as provider. A's models are m1 and m2, B's m1.
std::string seed_sql() {
  std::string sql =
      "INSERT INTO ai_provider_profiles (id, display_name, protocol, base_url, description, built_in, enabled, "
      "created_at, updated_at, calls_counted_from) VALUES "
      "('relay-a', '中转甲', 'openai_compatible', 'https://a.test/v1', '', 0, 1, '2020-01-01T00:00:00.000Z', "
      "'2020-01-01T00:00:00.000Z', NULL), "
      "('relay-b', '中转乙', 'OpenAI_Compatible', 'https://b.test/v1', '', 0, 1, " + today_at(2) + ", " +
      today_at(2) + ", strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'localtime', 'start of day', '+210 seconds', 'utc'));"
      "INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, description, capabilities_json, "
      "enabled, health_state, created_at, updated_at) VALUES "
      "('model-a1', 'relay-a', 'm1', '甲一', '', '[\"text\"]', 1, 'healthy', '2020-01-01T00:00:00.000Z', "
      "'2020-01-01T00:00:00.000Z'), "
      "('model-a2', 'relay-a', 'm2', '甲二', '', '[\"text\"]', 1, 'healthy', '2020-01-01T00:00:00.000Z', "
      "'2020-01-01T00:00:00.000Z'), "
      "('model-b1', 'relay-b', 'm1', '乙一', '', '[\"text\"]', 1, 'healthy', '2020-01-01T00:00:00.000Z', "
      "'2020-01-01T00:00:00.000Z');"
      "INSERT INTO ai_model_call_records (id, request_id, provider, model, operation, status, error_kind, "
      "total_tokens, created_at, provider_profile_id) VALUES ";
  struct Record {
    const char* id;
    const char* provider;
    const char* model;
    const char* status;
    const char* error_kind;
    int tokens;
    std::string created_at;
    const char* profile;
  };
  const Record records[] = {
      {"r1", "openai_compatible", "m1", "success", "NULL", 10, today_at(1), "'relay-a'"},
      // B's, its key refused, before B's key changed.
      {"r2", "openai_compatible", "m1", "failed", "'key_invalid'", 20, today_at(3), "'relay-b'"},
      // Older records name no relay: every relay of the protocol takes them,
      // from its own creation on.
      {"r3", "OPENAI_COMPATIBLE", "m2", "failed", "'timeout'", 40, today_at(4), "NULL"},
      {"r4", "relay-a", "m1", "success", "NULL", 80, yesterday_at(60), "NULL"},
      // The same instant as r1, written after it, before B existed.
      {"r5", "openai_compatible", "m1", "failed", "'network'", 160, today_at(1), "NULL"},
      // B's record whose text names A: neither's.
      {"r6", "中转甲", "m1", "success", "NULL", 320, today_at(5), "'relay-b'"},
      // The settings' own model: nobody's.
      {"r7", "openai_compatible", "m1", "success", "NULL", 640, today_at(6), "''"},
      {"r8", "openai_compatible", "m1", "failed", "'key_invalid'", 1280, yesterday_at(1), "'relay-a'"},
      {"r9", "中转乙", "m1", "success", "NULL", 2560, today_at(7), "'relay-b'"},
  };
  bool first = true;
  for (const Record& r : records) {
    sql += std::string(first ? "" : ", ") + "('" + r.id + "', 'q-" + r.id + "', '" + r.provider + "', '" + r.model +
           "', 'customer_incoming', '" + r.status + "', " + r.error_kind + ", " + std::to_string(r.tokens) + ", " +
           r.created_at + ", " + r.profile + ")";
    first = false;
  }
  return sql + ";";
}

std::string text_of(const json::Value* value) {
  if (value == nullptr || value->is_null()) return "NULL";
  if (auto text = value->string_if()) return std::string(*text);
  return std::to_string(*value->int_if());
}

TEST(ModelCenterViewCalls, EachRecordCountsForItsOwnProfilesAsOneReadOverAllRecordsFindsThem) {
  testing::InvokeHome home(json::Value::object({}));
  home.invoke("get_ai_model_center", "{}");
  testing::run_home_sql(home.path(), seed_sql());

  const json::Value view = home.invoke("get_ai_model_center", "{}");
  const auto rows_of = [&](const json::Value& list, std::initializer_list<const char*> fields) {
    std::map<std::string, std::string> rows;
    for (const json::Value& item : list.as_array()) {
      std::string row;
      for (const char* field : fields) row += (row.empty() ? "" : "|") + text_of(item.find(field));
      rows[std::string(*item.find("id")->string_if())] = row;
    }
    std::string text;
    for (const auto& [id, row] : rows) text += row + "\n";
    return text;
  };
  const std::string providers = rows_of(*view.find("providers"),
                                        {"id", "callsToday", "tokensToday", "lastCallAt", "lastCallStatus", "lastErrorKind"});
  const std::string models = rows_of(
      *view.find("models"), {"id", "callsToday", "tokensToday", "lastCallAt", "lastCallStatus", "lastCallErrorKind"});

  // The newest call that tells whether a relay serves is not in the view's
  // JSON; the customer-reply route reads it from the same query.
  auto connection = db::open_current_database(testing::home_database_path(home.path()));
  ASSERT_TRUE(connection);
  auto stored = query_model_center(*connection, KeyEntryNames{});
  ASSERT_TRUE(stored);
  std::map<std::string, std::string> verdicts;
  for (const AiProviderProfileView& provider : stored->providers) {
    verdicts[provider.id] = provider.last_verdict_status.value_or("NULL");
  }
  std::string with_verdicts;
  std::istringstream lines(providers);
  for (std::string line; std::getline(lines, line);) {
    with_verdicts += line + "|" + verdicts[line.substr(0, line.find('|'))] + "\n";
  }

  EXPECT_EQ(with_verdicts, testing::home_rows(home.path(), std::string(kReferenceProviders)));
  EXPECT_EQ(models, testing::home_rows(home.path(), std::string(kReferenceModels)));

  // A: r1, r3 and r5 today (r4 yesterday; r6 and r8 not A's or not today).
  // B: r2, r3, r9 (r5 from before B; r6 names A; r7 the settings' own).
  const json::Value* a = nullptr;
  const json::Value* b = nullptr;
  for (const json::Value& item : view.find("providers")->as_array()) {
    if (*item.find("id")->string_if() == "relay-a") a = &item;
    if (*item.find("id")->string_if() == "relay-b") b = &item;
  }
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(text_of(a->find("callsToday")) + " " + text_of(a->find("tokensToday")), "3 210");
  EXPECT_EQ(text_of(b->find("callsToday")) + " " + text_of(b->find("tokensToday")), "3 2620");
  EXPECT_EQ(verdicts["relay-a"] + " " + verdicts["relay-b"], "success success");
  EXPECT_EQ(text_of(b->find("lastCallStatus")), "success");
}

}  // namespace
}  // namespace lumora::ai_model_center
