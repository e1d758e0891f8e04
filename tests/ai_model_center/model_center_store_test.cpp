// The model centre's tables on a real database file: the view's queries and
// derived members, the writes, and the fall-backs of the stored metadata.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ai_model_center/model_center_store.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "scoped_time_zone.h"
#include "support/db_probe.h"
#include "support/schema_database.h"
#include "db/disk_error_texts.h"

namespace lumora::ai_model_center {
namespace {

// Seeds provider, model and call rows with raw INSERTs, so a test can store text that the store's
// own writers might not produce, such as broken metadata or an unknown health state.
// query_model_center then turns those rows, plus the key entry names a test hands in, into the
// view that is checked. Writes go the other way: the store's functions run on the same connection
// and plain SELECTs show what reached the tables. Tests that depend on "today" pin both the time
// zone and the clock before they read. The last two tests call pure conversion functions and need
// no database.
constexpr std::string_view kEarly = "2025-01-01T00:00:00.000Z";

// Fixture with one schema database per test, since gtest builds a new fixture object for each. Its
// helpers fill the tables in short calls, with defaults that give an enabled, custom, relay-like
// provider and a healthy model without a key.
class ModelCenterRows : public ::testing::Test {
 protected:
  // The one time given is bound to both created_at and updated_at. It matters beyond display:
  // calls older than a provider's creation are left out of its figures, so the default kEarly lies
  // well before the calls of the counting tests.
  void provider(std::string_view id, std::string_view name, std::string_view protocol = "openai_compatible",
                std::string_view base_url = "https://relay.test/v1", std::string_view description = "",
                bool built_in = false, bool enabled = true, std::string_view created_at = kEarly) {
    run("INSERT INTO ai_provider_profiles (id, display_name, protocol, base_url, description, built_in, enabled, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
        {id, name, protocol, base_url, description, built_in, enabled, created_at});
  }
  // Here too one time fills created_at and updated_at, and the view orders models by the latter.
  // The capabilities text is stored exactly as given, which lets tests put in the plain lists that
  // read_model_metadata has to fall back on.
  void model(std::string_view id, std::string_view provider_id, std::string_view model_id,
             std::string_view capabilities_json = "[]", std::string_view health = "healthy",
             std::string_view updated_at = kEarly, std::string_view name = "模型", bool enabled = true) {
    run("INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, capabilities_json, enabled, "
        "health_state, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
        {id, provider_id, model_id, name, capabilities_json, enabled, health, updated_at});
  }
  // Uses the store's own upsert and model_key_entry, so the stored reference has the real form,
  // "ai-model:model-2" for model-2. A failing ASSERT in this void helper ends only the helper; the
  // calling test runs on.
  void credential(std::string_view model_id, bool configured) {
    ASSERT_TRUE(upsert_model_credential(database_.connection(), model_id, model_key_entry(model_id), configured,
                                        std::nullopt));
  }
  // The provider here is free text as a call record holds it, not a reference to a provider row,
  // so a test can name a provider by id, protocol or display name, or name none that exists. The
  // ids run "call-1", "call-2" and so on in order of insertion.
  void call(std::string_view provider, std::string_view model, std::string_view status, std::string_view created_at,
            std::int64_t total_tokens = 0, std::optional<std::string> error_kind = std::nullopt) {
    run("INSERT INTO ai_model_call_records (id, request_id, provider, model, operation, status, error_kind, "
        "total_tokens, created_at) VALUES (?1, 'r', ?2, ?3, 'customer_incoming', ?4, ?5, ?6, ?7)",
        {fmt::format("call-{}", ++calls_), provider, model, status, error_kind, total_tokens, created_at});
  }
  // The span points into the caller's braced list, which lives until the end of the full calling
  // expression. That covers this exec; the span must not be kept for later.
  void run(std::string_view sql, std::initializer_list<db::SqlValue> params) {
    database_.exec(sql, std::span<const db::SqlValue>(params.begin(), params.size()));
  }
  // No key file is involved: key_names alone says which entries exist. A failed query is reported
  // by EXPECT, because ASSERT cannot be used in a function that returns a value, and an empty view
  // comes back. Check the list sizes with ASSERT before indexing into it.
  AiModelCenterView view(const KeyEntryNames& key_names = {}) {
    auto read = query_model_center(database_.connection(), key_names);
    EXPECT_TRUE(read) << read.error();
    return read ? std::move(*read) : AiModelCenterView{};
  }

  testing::SchemaDatabase database_;
  // Number of the last call inserted. It makes the ids unique and lets a test address the row it
  // has just added as "call-<calls_>".
  int calls_ = 0;
};

// Compares the whole JSON text, so a renamed, reordered or dropped member fails here, as does an
// absent value written as anything but null.
TEST_F(ModelCenterRows, EmptyDatabaseGivesEmptyListsWithEveryMember) {
  EXPECT_EQ(json::to_text(view()), R"({"providers":[],"models":[],"recentCalls":[],"keyFileNotice":null})");
  provider("custom-1", "中转");
  model("model-1", "custom-1", "deepseek-chat");
  // The helper stored the model as "healthy", yet the expected text says "not_configured": without
  // a key the stored state is not shown. The empty capability list likewise gives the type
  // "general".
  EXPECT_EQ(json::to_text(view()),
            R"({"providers":[{"id":"custom-1","displayName":"中转","protocol":"openai_compatible",)"
            R"("baseUrl":"https://relay.test/v1","description":"","providerKind":"relay","recommendedConfigUrl":null,)"
            R"("builtIn":false,"enabled":true,"keyConfigured":false,"modelCount":1,"callsToday":0,"tokensToday":0,)"
            R"("lastCallAt":null,"lastCallStatus":null,"lastErrorKind":null,)"
            R"("createdAt":"2025-01-01T00:00:00.000Z","updatedAt":"2025-01-01T00:00:00.000Z"}],)"
            R"("models":[{"id":"model-1","providerId":"custom-1","providerName":"中转","modelId":"deepseek-chat",)"
            R"("displayName":"模型","description":"","modelType":"general","capabilities":[],"callScopes":[],)"
            R"("enabled":true,"healthState":"not_configured","keyConfigured":false,"callsToday":0,"tokensToday":0,)"
            R"("lastTestAt":null,"lastCallAt":null,"lastCallStatus":null,"lastCallErrorKind":null,"lastErrorKind":null,)"
            R"("lastErrorMessage":null,"createdAt":"2025-01-01T00:00:00.000Z",)"
            R"("updatedAt":"2025-01-01T00:00:00.000Z"}],"recentCalls":[],"keyFileNotice":null})");
}

// One row of the table below: what is stored and which key entries exist, then the two derived
// members expected for the model.
struct KeyCase {
  std::string_view label;
  std::string_view protocol;
  std::string_view base_url;
  std::optional<bool> credential_configured;  // none: no credential row
  // Names of the keys taken as present: "ai-model:m" is the model's own key, "ai-provider:p" the
  // one of its provider.
  KeyEntryNames entries;
  std::string_view stored_health;
  bool key_configured;
  AiModelHealthState shown;
};

// A model counts as having a key in three ways: its credential row says configured and its own
// entry exists, its provider's entry exists, or the provider is a local router that needs none.
// Without a key the health shown is not_configured whatever is stored; with one it is the stored
// state, or unavailable if that text is not a known state.
TEST(ModelKeyPresence, DecidesKeyConfiguredAndTheHealthShown) {
  using H = AiModelHealthState;
  // The router cases change one thing at a time. The protocol matches in any letter case, but
  // https, a missing port or another protocol each take the exemption away. Health text is
  // stricter: "Healthy" with a capital is not recognised and shows as unavailable.
  const KeyCase cases[] = {
      {"own key, configured", "deepseek", "https://api.deepseek.com/v1", true, {"ai-model:m"}, "healthy", true,
       H::kHealthy},
      {"configured without entry", "deepseek", "https://api.deepseek.com/v1", true, {}, "healthy", false,
       H::kNotConfigured},
      {"entry without configured row", "deepseek", "https://api.deepseek.com/v1", false, {"ai-model:m"}, "healthy",
       false, H::kNotConfigured},
      {"entry without any row", "deepseek", "https://api.deepseek.com/v1", std::nullopt, {"ai-model:m"}, "healthy",
       false, H::kNotConfigured},
      {"provider key", "deepseek", "https://api.deepseek.com/v1", std::nullopt, {"ai-provider:p"}, "key_invalid",
       true, H::kKeyInvalid},
      {"local router", "OpenAI_Compatible", "http://127.0.0.1:15721/v1", std::nullopt, {}, "quota_exceeded", true,
       H::kQuotaExceeded},
      {"router over https", "openai_compatible", "https://127.0.0.1:15721/v1", std::nullopt, {}, "healthy", false,
       H::kNotConfigured},
      {"router without port", "openai_compatible", "http://127.0.0.1/v1", std::nullopt, {}, "healthy", false,
       H::kNotConfigured},
      {"router, other protocol", "ollama", "http://127.0.0.1:15721/v1", std::nullopt, {}, "healthy", false,
       H::kNotConfigured},
      {"capitalised health", "deepseek", "", std::nullopt, {"ai-provider:p"}, "Healthy", true, H::kUnavailable},
      {"unknown health", "deepseek", "", std::nullopt, {"ai-provider:p"}, "fine", true, H::kUnavailable},
      {"degraded is shown", "deepseek", "", std::nullopt, {"ai-provider:p"}, "degraded", true, H::kDegraded},
  };
  // Each case gets a database of its own, because all of them use the same ids p and m.
  for (const KeyCase& c : cases) {
    testing::SchemaDatabase database;
    testing::exec_statement(database.connection(),
                            "INSERT INTO ai_provider_profiles (id, display_name, protocol, base_url, created_at, "
                            "updated_at) VALUES ('p', 'P', ?1, ?2, 'x', 'x')",
                            {c.protocol, c.base_url});
    testing::exec_statement(database.connection(),
                            "INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, health_state, "
                            "created_at, updated_at) VALUES ('m', 'p', 'x', 'M', ?1, 'x', 'x')",
                            {c.stored_health});
    // An empty optional means no credential row at all, while false writes a row marked
    // unconfigured. Both must lead to the same answer when only the model's entry exists.
    if (c.credential_configured) {
      ASSERT_TRUE(upsert_model_credential(database.connection(), "m", "ai-model:m", *c.credential_configured,
                                          std::nullopt));
    }
    auto read = query_model_center(database.connection(), c.entries);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->models.size(), 1u);
    EXPECT_EQ(read->models[0].key_configured, c.key_configured) << c.label;
    EXPECT_EQ(read->models[0].health_state, c.shown) << c.label;
  }
}

// Built-in providers come first, then the display name decides. DeepSeek precedes Delta although
// the id custom-d sorts before deepseek, and Alpha precedes beta relay although it was inserted
// later.
TEST_F(ModelCenterRows, ProviderKindDescriptionLinkAndOrder) {
  provider("deepseek", "DeepSeek", "deepseek", "https://api.deepseek.com/v1", "中文文本模型", true);
  provider("custom-b", "beta relay", "openai_compatible", "https://b.test/v1", "普通描述");
  // The prefix marks a description that carries JSON metadata; the view shows the members inside
  // it instead of the raw text. The other rows cover plain text, broken JSON after the prefix, and
  // metadata that lacks some members.
  provider("custom-a", "Alpha", "openai_compatible", "https://a.test/v1",
           R"(@ai-provider-v2:{"description":"官方","providerKind":"direct","recommendedConfigUrl":"https://a.test/"})");
  provider("custom-c", "gamma", "openai_compatible", "https://c.test/v1", "@ai-provider-v2:{broken");
  provider("custom-d", "Delta", "openai_compatible", "", R"(@ai-provider-v2:{"providerKind":"relay"})", true);
  const AiModelCenterView read = view({"ai-provider:custom-a"});
  ASSERT_EQ(read.providers.size(), 5u);
  std::vector<std::string> order;
  for (const auto& p : read.providers) order.push_back(p.id);
  EXPECT_EQ(order, (std::vector<std::string>{"deepseek", "custom-d", "custom-a", "custom-b", "custom-c"}));

  const auto& builtin = read.providers[0];
  EXPECT_EQ(builtin.provider_kind, AiProviderKind::kDirect);
  EXPECT_EQ(builtin.description, "中文文本模型");
  // This row is built in like deepseek but shows as a relay: the kind stored in the metadata wins
  // over what would be derived.
  const auto& delta = read.providers[1];
  EXPECT_EQ(delta.provider_kind, AiProviderKind::kRelay);
  const auto& alpha = read.providers[2];
  EXPECT_EQ(alpha.provider_kind, AiProviderKind::kDirect);
  EXPECT_EQ(alpha.description, "官方");
  EXPECT_EQ(alpha.recommended_config_url, "https://a.test/");
  EXPECT_TRUE(alpha.key_configured);
  // Plain text without the prefix is kept as the description. The kind is then derived, and comes
  // out as relay for this custom openai_compatible row but direct for the built-in deepseek.
  const auto& plain = read.providers[3];
  EXPECT_EQ(plain.provider_kind, AiProviderKind::kRelay);
  EXPECT_EQ(plain.description, "普通描述");
  EXPECT_EQ(plain.recommended_config_url, std::nullopt);
  EXPECT_FALSE(plain.key_configured);
  // Once the prefix is there, unreadable JSON does not fall back to the plain-text rule: the
  // description becomes empty, so the raw text never reaches the view, and the kind is direct
  // where plain text gave relay.
  const auto& broken = read.providers[4];
  EXPECT_EQ(broken.provider_kind, AiProviderKind::kDirect);
  EXPECT_EQ(broken.description, "");
}

// Local midnight is 2025-03-10T16:00Z here, so a call of 16:30Z on the 10th counts as today and
// one of 15:59:59Z does not. A count by UTC date would get the first one wrong.
TEST_F(ModelCenterRows, CountsCallsOfTheLocalDayAndTakesTheNewestCall) {
  // Eight hours ahead of UTC; the clock stands at 10:00 local time on 2025-03-11.
  testing::ScopedTimeZone zone("CST-8");
  FixedClock fixed(*parse_rfc3339("2025-03-11T02:00:00Z"));
  // The clock is declared before its override, so it is destroyed after it and the override never
  // outlives the clock it was given.
  ScopedClockOverride clock_override(fixed);
  // The id, display name and protocol all differ, and the calls below use each of them, partly in
  // another letter case, to reach this one provider.
  provider("custom-1", "Relay One", "deepseek", "https://api.deepseek.com/v1");
  provider("custom-2", "Empty");
  // The most recently updated model comes first, even disabled as model-3 is. model-1 and model-2
  // share their time, so the names "b" and "A" put model-2 ahead against the order of insertion.
  model("model-1", "custom-1", "deepseek-chat", R"(["text"])", "healthy", "2025-01-02T00:00:00.000Z", "b");
  model("model-2", "custom-1", "other", "[]", "healthy", "2025-01-02T00:00:00.000Z", "A");
  model("model-3", "custom-1", "third", "[]", "healthy", "2025-01-03T00:00:00.000Z", "z", false);

  call("DEEPSEEK", "deepseek-chat", "success", "2025-03-10T16:30:00.000Z", 10);  // 00:30 local today
  call("custom-1", "DeepSeek-Chat", "success", "2025-03-11T01:00:00.000Z", 5);   // provider only
  call("relay one", "deepseek-chat", "failed", "2025-03-10T15:59:59.000Z", 7);   // yesterday, local
  // This failure and the success after it carry the same time. The later insertion has to win the
  // tie, or the provider would show "failed" with a timeout as its last call.
  call("deepseek", "deepseek-chat", "failed", "2025-03-11T01:30:00.000Z", 1, "timeout");
  call("deepseek", "deepseek-chat", "success", "2025-03-11T01:30:00.000Z", 2);   // same time, inserted later
  call("unrelated", "deepseek-chat", "success", "2025-03-11T01:40:00.000Z", 100);

  const AiModelCenterView read = view();
  ASSERT_EQ(read.providers.size(), 2u);
  const auto& empty = read.providers[0];
  EXPECT_EQ(empty.id, "custom-2");
  EXPECT_EQ(empty.model_count, 0);
  EXPECT_EQ(empty.calls_today, 0);
  EXPECT_EQ(empty.last_call_at, std::nullopt);
  const auto& relay = read.providers[1];
  EXPECT_EQ(relay.model_count, 3);
  // Four calls of today match the provider, with 10 + 5 + 1 + 2 = 18 tokens. Yesterday's 7 and the
  // unrelated 100 stay out.
  EXPECT_EQ(relay.calls_today, 4);
  EXPECT_EQ(relay.tokens_today, 18);
  EXPECT_EQ(relay.last_call_at, "2025-03-11T01:30:00.000Z");
  EXPECT_EQ(relay.last_call_status, "success");
  EXPECT_EQ(relay.last_error_kind, std::nullopt);

  std::vector<std::string> order;
  for (const auto& m : read.models) order.push_back(m.id);
  EXPECT_EQ(order, (std::vector<std::string>{"model-3", "model-2", "model-1"}));
  const auto& chat = read.models[2];
  // One call fewer than the provider has: "DeepSeek-Chat" differs in case from the stored model
  // id, which is compared exactly, so its 5 tokens are missing and 10 + 1 + 2 = 13 remain.
  EXPECT_EQ(chat.calls_today, 3);
  EXPECT_EQ(chat.tokens_today, 13);
  EXPECT_EQ(chat.last_call_status, "success");
  EXPECT_EQ(chat.model_type, AiModelType::kText);
  EXPECT_EQ(read.models[1].calls_today, 0);
  // The call list is not filtered by provider, so the unrelated call is in it, and at 01:40 it is
  // the newest.
  EXPECT_EQ(read.recent_calls.size(), 6u);
  EXPECT_EQ(read.recent_calls[0].provider, "unrelated");
}

// A relay added again under a deleted one's name (records name providers by
// their name) shows only the calls made since it exists; the times are
// compared as instants, whatever offset a record was written with.
TEST_F(ModelCenterRows, ARelayAddedAgainShowsOnlyItsOwnCalls) {
  testing::ScopedTimeZone zone("CST-8");
  FixedClock fixed(*parse_rfc3339("2025-03-11T02:00:00Z"));
  ScopedClockOverride clock_override(fixed);
  provider("custom-new", "Relay", "openai_compatible", "https://relay.test/v1", "", false, true,
           "2025-03-11T01:00:00.000Z");
  model("model-1", "custom-new", "gpt-x", R"(["text"])", "healthy", "2025-03-11T01:00:00.000Z");
  provider("custom-quiet", "Quiet", "openai_compatible", "https://relay.test/v1", "", false, true,
           "2025-03-11T01:00:00.000Z");

  // All four calls fall on the local day of the 11th, so the day limit excludes none of them; only
  // the providers' creation at 01:00Z separates the old from the new.
  call("relay", "gpt-x", "failed", "2025-03-11T00:30:00.000Z", 9, "key_invalid");        // the deleted relay
  // Compared as text, "08:59:59" would sort after the creation time "01:00:00" and be counted. As
  // an instant it is a tenth of a second too early.
  call("Relay", "gpt-x", "failed", "2025-03-11T08:59:59.900+08:00", 9, "network");      // 00:59:59.9Z, before
  call("relay", "gpt-x", "success", "2025-03-11T01:20:00.123456700+00:00", 4);
  call("quiet", "gpt-x", "failed", "2025-03-11T00:10:00+00:00", 1, "key_invalid");

  const AiModelCenterView read = view();
  ASSERT_EQ(read.providers.size(), 2u);
  const auto& quiet = read.providers[0];
  EXPECT_EQ(quiet.calls_today, 0);
  EXPECT_EQ(quiet.last_call_at, std::nullopt);
  EXPECT_EQ(quiet.last_error_kind, std::nullopt);
  const auto& relay = read.providers[1];
  EXPECT_EQ(relay.calls_today, 1);
  EXPECT_EQ(relay.tokens_today, 4);
  EXPECT_EQ(relay.last_call_status, "success");
  EXPECT_EQ(relay.last_error_kind, std::nullopt);
  // The model's figures obey the same limit: three calls name gpt-x through this relay, and only
  // the one at 01:20 counts.
  ASSERT_EQ(read.models.size(), 1u);
  EXPECT_EQ(read.models[0].calls_today, 1);
  EXPECT_EQ(read.models[0].last_call_status, "success");
  // The call list itself still holds every record.
  EXPECT_EQ(read.recent_calls.size(), 4u);
}

// A relay whose key was saved at 01:00: a call that ended after but was
// made with what was read before (a reply that waited for its answer) is no
// last call of the new key; one read after the save is. Today's count keeps
// both.
TEST_F(ModelCenterRows, ACallMadeWithTheKeyReadBeforeTheSaveIsNoLastCall) {
  testing::ScopedTimeZone zone("CST-8");
  FixedClock fixed(*parse_rfc3339("2025-03-11T02:00:00Z"));
  ScopedClockOverride clock_override(fixed);
  provider("custom-1", "Relay");
  model("model-1", "custom-1", "gpt-x", R"(["text"])");
  // Moves the start for last calls to 01:00 while created_at stays at kEarly, so whatever is left
  // out below is left out by this column and not by the provider's age.
  run("UPDATE ai_provider_profiles SET calls_counted_from = '2025-03-11T01:00:00.000Z' WHERE id = 'custom-1'", {});
  // call() does not set settings_read_at, so the row is updated right after its insertion. calls_
  // still holds its number then; another call() in between would make the update hit the wrong
  // row.
  const auto call_read_at = [&](std::string_view created_at, std::optional<std::string> read_at) {
    call("relay", "gpt-x", "success", created_at, 3);
    run("UPDATE ai_model_call_records SET settings_read_at = ?1 WHERE id = ?2",
        {db::SqlValue(read_at), fmt::format("call-{}", calls_)});
  };
  // Ended 20 seconds after the save but read its settings 1.5 seconds before it. It is therefore
  // no last call of the provider or the model, yet today's count is 1.
  call_read_at("2025-03-11T01:00:20.000Z", "2025-03-11T00:59:58.5+00:00");
  AiModelCenterView read = view();
  ASSERT_EQ(read.providers.size(), 1u);
  EXPECT_EQ(read.providers[0].last_call_status, std::nullopt);
  EXPECT_EQ(read.providers[0].calls_today, 1);
  EXPECT_EQ(read.models[0].last_call_status, std::nullopt);

  // Read one second after the save, so it becomes the last call, and the count rises to 2 with the
  // earlier call still in it.
  call_read_at("2025-03-11T01:00:30.000Z", "2025-03-11T01:00:01+00:00");
  read = view();
  EXPECT_EQ(read.providers[0].last_call_at, "2025-03-11T01:00:30.000Z");
  EXPECT_EQ(read.providers[0].last_call_status, "success");
  EXPECT_EQ(read.providers[0].calls_today, 2);
}

// Call i is stamped i seconds past midnight. The newest, i = 149, is at 00:02:29 and the hundredth
// from the end, i = 50, at 00:00:50. No provider row exists, which the call list does not need.
TEST_F(ModelCenterRows, RecentCallsAreTheNewestHundred) {
  for (int i = 0; i < 150; ++i) call("p", "m", "success", fmt::format("2025-01-01T00:{:02}:{:02}.000Z", i / 60, i % 60));
  const AiModelCenterView read = view();
  ASSERT_EQ(read.recent_calls.size(), 100u);
  EXPECT_EQ(read.recent_calls.front().created_at, "2025-01-01T00:02:29.000Z");
  EXPECT_EQ(read.recent_calls.back().created_at, "2025-01-01T00:00:50.000Z");
}

// An update through the upserts must leave alone what belongs to others: built_in and created_at
// of a provider, the health and last test of a model. Everything else is overwritten, even with an
// empty value, as the base URL set by the helper shows.
TEST_F(ModelCenterRows, UpsertsKeepWhatAnUpdateDoesNotOwn) {
  provider("custom-1", "Relay");
  AiProviderProfileView changed;
  changed.id = "custom-1";
  changed.display_name = "Renamed";
  changed.protocol = "ollama";
  changed.description = "d";
  // Differs from the stored 0 on purpose; the row must still read 0 afterwards.
  changed.built_in = true;
  changed.enabled = false;
  changed.updated_at = "2025-02-01T00:00:00.000Z";
  ASSERT_TRUE(upsert_provider_profile(database_.connection(), changed));
  EXPECT_EQ(testing::dump_joined_rows(database_.connection(),
                                      "SELECT display_name, protocol, base_url, built_in, enabled, created_at, "
                                      "updated_at FROM ai_provider_profiles"),
            "Renamed|ollama||0|0|2025-01-01T00:00:00.000Z|2025-02-01T00:00:00.000Z\n");

  model("model-1", "custom-1", "m1");
  model("model-2", "custom-1", "m2", "[]", "healthy", "2025-01-05T00:00:00.000Z");
  // Gives the model a test result first, so that the profile update below has something it could
  // wrongly wipe.
  ASSERT_TRUE(record_model_test_result(database_.connection(), "model-1", AiModelHealthState::kKeyInvalid,
                                       "2025-01-02T00:00:00+00:00", std::string("key_invalid"), std::string("bad")));
  AiModelProfileView update;
  update.id = "model-1";
  update.provider_id = "custom-1";
  update.model_id = "m1";
  update.display_name = "新名字";
  // The repeated capability is stored twice: the writer does not remove duplicates.
  update.capabilities = {AiModelCapability::kVision, AiModelCapability::kVision};
  update.model_type = AiModelType::kText;
  // The update carries this state and no last test or error, but the row must keep key_invalid and
  // the recorded test.
  update.health_state = AiModelHealthState::kNotConfigured;
  update.updated_at = "2025-03-01T00:00:00.000Z";
  ASSERT_TRUE(upsert_model_profile(database_.connection(), update));
  EXPECT_EQ(testing::dump_joined_rows(database_.connection(),
                                      "SELECT display_name, capabilities_json, health_state, last_test_at, "
                                      "last_error_kind, last_error_message, created_at FROM ai_model_profiles "
                                      "WHERE id = 'model-1'"),
            R"(新名字|{"schemaVersion":2,"modelType":"text","capabilities":["vision","vision"],"callScopes":[]}|)"
            "key_invalid|2025-01-02T00:00:00+00:00|key_invalid|bad|2025-01-01T00:00:00.000Z\n");
  // The update's time, 1 March, now puts model-1 ahead of model-2 with 5 January.
  EXPECT_EQ(view({"ai-provider:custom-1"}).models.front().id, "model-1");

  // A new id with the provider and model id of model-2. The upsert may replace a row only by its
  // own id, so this must fail with the duplicate text rather than overwrite model-2.
  update.id = "model-3";
  update.model_id = "m2";
  auto duplicate = upsert_model_profile(database_.connection(), update);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), db::kDuplicateRowText);
}

// A test result updates rows and never adds one. model-1 has no credential row and gets none, and
// an unknown model id is still a success that changes nothing.
TEST_F(ModelCenterRows, TestResultsReachTheCredentialRowWhenThereIsOne) {
  provider("custom-1", "Relay");
  model("model-1", "custom-1", "m1");
  model("model-2", "custom-1", "m2");
  credential("model-2", true);
  for (const char* id : {"model-1", "model-2", "model-unknown"}) {
    ASSERT_TRUE(record_model_test_result(database_.connection(), id, AiModelHealthState::kHealthy, "T",
                                         std::nullopt, std::nullopt));
  }
  EXPECT_EQ(testing::dump_joined_rows(database_.connection(),
                                      "SELECT model_profile_id, credential_ref, configured, last_test_at, "
                                      "last_test_state, updated_at FROM ai_model_credentials"),
            "model-2|ai-model:model-2|1|T|healthy|T\n");
  // Recording a result also moves the profile's updated_at, and with it the model's place in the
  // view.
  EXPECT_EQ(testing::dump_joined_rows(database_.connection(),
                                      "SELECT health_state, last_test_at, updated_at FROM ai_model_profiles"),
            "healthy|T|T\nhealthy|T|T\n");
}

// Covers the refusals as well: a built-in provider and an unknown id each have their own error.
// The models and credentials must go together with the provider or not at all.
TEST_F(ModelCenterRows, DeletingAProviderTakesItsModelsInOneTransaction) {
  provider("deepseek", "DeepSeek", "deepseek", "", "", true);
  provider("custom-1", "Relay");
  model("model-1", "custom-1", "m1");
  model("model-2", "custom-1", "m2");
  model("model-3", "deepseek", "m3");
  credential("model-1", true);
  credential("model-2", true);
  auto& connection = database_.connection();

  EXPECT_EQ(delete_provider_profile(connection, "deepseek").error(), kBuiltinProviderNotDeletable);
  EXPECT_EQ(delete_provider_profile(connection, "custom-x").error(), kProviderNotFound);

  // A failure of the last statement leaves the models in place.
  testing::exec(connection,
                "CREATE TEMP TRIGGER refuse BEFORE DELETE ON ai_provider_profiles BEGIN SELECT RAISE(ABORT, 'refused'); "
                "END;");
  // The trigger's ABORT undoes only the statement that raised it; model rows deleted by earlier
  // statements return only if the whole transaction is rolled back. The successful delete further
  // down, on the same connection, also needs that transaction to be closed.
  EXPECT_EQ(delete_provider_profile(connection, "custom-1").error(), "refused");
  EXPECT_EQ(testing::column0(connection, "SELECT COUNT(*) FROM ai_model_profiles"), (std::vector<std::string>{"3"}));
  testing::exec(connection, "DROP TRIGGER refuse;");

  // Success hands back the ids of the models that went with the provider, here the two of
  // custom-1.
  auto deleted = delete_provider_profile(connection, "custom-1");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, (std::vector<std::string>{"model-1", "model-2"}));
  EXPECT_EQ(testing::column0(connection, "SELECT id FROM ai_model_profiles"), (std::vector<std::string>{"model-3"}));
  EXPECT_EQ(testing::column0(connection, "SELECT COUNT(*) FROM ai_model_credentials"),
            (std::vector<std::string>{"0"}));
  // Already gone with its provider, so a second deletion is an error and not a silent success.
  EXPECT_EQ(delete_model_profile(connection, "model-1").error(), kModelNotFound);
  ASSERT_TRUE(delete_model_profile(connection, "model-3"));
}

// The model row holds only its model id; protocol and base URL come from the provider it points
// to.
TEST_F(ModelCenterRows, FindsTheEndpointThroughTheProviderRow) {
  provider("custom-1", "Relay", "ollama", "http://127.0.0.1:11434/v1");
  model("model-1", "custom-1", "qwen2.5:7b");
  auto found = find_model_endpoint(database_.connection(), "model-1");
  ASSERT_TRUE(found) << found.error();
  // Two layers to check: the outer one says whether the query ran, the inner one whether the model
  // exists.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->protocol, "ollama");
  EXPECT_EQ((*found)->base_url, "http://127.0.0.1:11434/v1");
  EXPECT_EQ((*found)->model_id, "qwen2.5:7b");
  // The leading space makes this another id, since ids are not trimmed. An unknown model is an
  // empty result, not an error.
  auto missing = find_model_endpoint(database_.connection(), " model-1");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(*missing);
}

// A plain list has no model type, so one is derived from its members, whatever their order:
// image_generation is chosen over vision, and vision and embedding over text. One unknown name
// discards the whole list, so ["vision","bogus"] gives general with no capabilities, the same as
// text that is not JSON.
TEST(ModelMetadataFallback, ReadsOlderPlainCapabilityLists) {
  struct Case {
    std::string_view stored;
    AiModelType type;
    std::vector<AiModelCapability> capabilities;
  };
  using C = AiModelCapability;
  const Case cases[] = {
      {"[]", AiModelType::kGeneral, {}},
      {R"(["vision","text"])", AiModelType::kVision, {C::kVision, C::kText}},
      {R"(["text","image_generation","vision"])", AiModelType::kImageGeneration,
       {C::kText, C::kImageGeneration, C::kVision}},
      {R"(["embedding","text"])", AiModelType::kEmbedding, {C::kEmbedding, C::kText}},
      {R"(["tool_call","text"])", AiModelType::kText, {C::kToolCall, C::kText}},
      {R"(["vision","bogus"])", AiModelType::kGeneral, {}},
      {"not json", AiModelType::kGeneral, {}},
  };
  for (const Case& c : cases) {
    const ModelProfileMetadata metadata = read_model_metadata(c.stored);
    EXPECT_EQ(metadata.model_type, c.type) << c.stored;
    EXPECT_EQ(metadata.capabilities, c.capabilities) << c.stored;
    EXPECT_TRUE(metadata.call_scopes.empty());
    EXPECT_EQ(metadata.schema_version, 2);
  }
  // Metadata in object form keeps its call scopes and may lack the capabilities. The stored
  // version 9 is not passed on; the result says 2, as it does for the plain lists.
  const ModelProfileMetadata full =
      read_model_metadata(R"({"schemaVersion":9,"modelType":"vision","callScopes":["product_recognition"]})");
  EXPECT_EQ(full.schema_version, 2);
  EXPECT_EQ(full.call_scopes, std::vector<AiModelCallScope>{AiModelCallScope::kProductRecognition});
}

// The kind is trimmed and lower-cased before it is compared, and the trimming covers the
// ideographic space U+3000 as well as ASCII blanks.
TEST(HealthFromErrorKind, OnlyKeyAndQuotaKindsHaveTheirOwnState) {
  EXPECT_EQ(health_state_from_error_kind(" \u3000KEY_Invalid\t"), AiModelHealthState::kKeyInvalid);
  EXPECT_EQ(health_state_from_error_kind("quota_exceeded"), AiModelHealthState::kQuotaExceeded);
  // "not_configured" is the name of a health state too, but as an error kind it gets no state of
  // its own and maps to unavailable, like the empty text.
  for (const char* other : {"timeout", "network", "http_5xx", "provider_error", "", "not_configured"}) {
    EXPECT_EQ(health_state_from_error_kind(other), AiModelHealthState::kUnavailable) << other;
  }
}

}  // namespace
}  // namespace lumora::ai_model_center
