// A JD store served through the fixture pages of a real Chromium: the
// application opened in a temporary home (a real database file), the text
// model answered by a fake service on 127.0.0.1, one JD store with its
// account bound to the seller the fixture pages sign in, and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "app/application.h"
#include "command/app_state.h"
#include "common/clock.h"
#include "common/time_text.h"
#include "fakes/fake_openai_server.h"
#include "jd_client/jd_chromium.h"
#include "jd_client/jd_reception_round.h"
#include "stores/jd_identity.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::jd_client {

// Parsed into clock_ without a check, so it must stay a valid RFC 3339 time.
inline constexpr std::string_view kSceneNow = "2026-03-01T08:00:00.000Z";
// SetUp spells this id and the store id out again as literals in its INSERT statements, while
// round() passes the constants. Change both places together, or a round names an account that has
// no row.
inline constexpr std::string_view kSceneAccount = "acc-jd";
inline constexpr std::string_view kSceneStore = "store-jd";
inline constexpr std::string_view kSceneReply = "有货的，今天下单今天发出。";

// The fingerprint of the seller the fixture pages show by default.
inline std::string fixture_seller_fingerprint() {
  // A probe that yields no fingerprint becomes an empty text here rather than a test failure, so a
  // broken probe shows up later, as a binding that doesn't match.
  desktop::JdSessionProbe probe;
  probe.merchant_pin = "旗舰店";
  probe.merchant_app = "im.waiter";
  probe.vender_id = "10086";
  return stores::jd_client_identity_fingerprint(probe).value_or("");
}

// The fingerprint of the seller the chat page shows.
inline std::string chat_seller_fingerprint() {
  // Same app and vender_id as fixture_seller_fingerprint(); the pin alone differs. Binding this
  // one gives a test the seller of the chat page instead of the default one.
  desktop::JdSessionProbe probe;
  probe.merchant_pin = "waiter_pin";
  probe.merchant_app = "im.waiter";
  probe.vender_id = "10086";
  return stores::jd_client_identity_fingerprint(probe).value_or("");
}

// Tests make messages arrive on the page, run a round() against it, then read the outcome back
// from the database and the page. State lives in three places: the page, the database file and the
// fake model.
class JdReceptionScene : public JdChromiumTest {
 protected:
  void SetUp() override {
    // Order matters: the database file exists only once the application is opened, the settings
    // must name the fake server before a round asks for a reply, and the account row must exist
    // before its fingerprint can be updated.
    auto paths = platform::resolve_app_paths_for_home(home_.path());
    ASSERT_TRUE(paths) << paths.error();
    auto opened = app::open_application(*paths);
    ASSERT_TRUE(opened) << opened.error();
    opened_ = std::move(*opened);
    // A connection of the scene's own to the database file the application state uses. It serves
    // for seeding, for the round and for the checks, so the tests see what is really stored.
    auto connection = db::open_database(state().db_path());
    ASSERT_TRUE(connection) << connection.error();
    connection_ = std::move(*connection);
    // The server's address is known at run time, hence the spliced text. There is no WHERE, so the
    // update reaches whatever settings row the application created when it opened.
    exec("UPDATE settings SET ai_provider = 'openai_compatible', ai_model = 'fake-model', gateway_enabled = 1, "
         "ai_base_url = '" + model_.base_url("/v1") + "'");
    // The key goes in through the application's own command, unlike the rest of the settings,
    // which are plain SQL.
    auto saved = command::apply_key_change(state(), command::ApiKeyKind::kModel, command::KeyChange{.new_key = "sk-jd"});
    ASSERT_TRUE(saved) << saved.error();
    model_.on("POST", "/chat/completions", testing::FakeAnswer::chat(std::string(kSceneReply), 40, 12));
    exec(R"sql(
      INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, runtime_state,
                          health_message, created_at, updated_at)
      VALUES ('store-jd', '京东', '旗舰店', 'REAL', 'acc-jd', 1, 'auto', 'RUNNING_DRAFT', '监听中', 't0', 't0');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, adapter_state, adapter_stage,
                                     adapter_version, capabilities_json, verification_state,
                                     manual_login_marked_at, created_at, updated_at)
      VALUES ('acc-jd', 'store-jd', '京东', '主账号', 'p-jd', 'DRAFT_READY', 'jd-cdp-v1', 'jd-cdp-v1', '[]',
              'VERIFIED', 't0', 't0', 't0');
    )sql");
    // The INSERT above leaves the fingerprint out. Writing it here makes the stored row agree with
    // the initial value of bound_.
    bind_fingerprint(fixture_seller_fingerprint());
  }

  command::AppState& state() { return *opened_.state; }

  // A failed ASSERT returns from this helper, not from its caller. Statements after the call still
  // run unless the caller wraps it in ASSERT_NO_FATAL_FAILURE.
  void exec(std::string_view sql) {
    auto done = db::run_sql_batch(connection_, sql);
    ASSERT_TRUE(done) << db::db_error_text(done.error()) << "\n" << sql;
  }
  // Updates every account row, which is enough for a scene with one account. It leaves bound_
  // alone, so a test can let the row and the account passed to round() disagree, or must change
  // both.
  void bind_fingerprint(std::string_view fingerprint) {
    testing::exec_statement(connection_, "UPDATE platform_accounts SET verified_account_fingerprint = ?1",
                            {db::SqlValue(fingerprint)});
  }
  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  // The wait handed over returns at once, so pauses made through it cost no test time.
  JdReceptionChannel channel() const {
    return JdReceptionChannel::through(endpoint(), [](std::chrono::milliseconds) {});
  }
  // The account and the channel are built anew on each call, so a change to bound_ takes effect in
  // the next round.
  Result<JdReceptionOutcome> round(bool pending = false, bool recent = false) {
    const JdReceptionAccount account{.account_id = std::string(kSceneAccount),
                                     .store_id = std::string(kSceneStore),
                                     .bound_fingerprint = bound_};
    return run_jd_reception_round(connection_, state(), account, pending, recent, channel());
  }

  // Buyer messages arriving on the reception page.
  void arrive(std::string_view texts_json) {
    // The text is spliced into the script as it stands, so it must already be a valid JavaScript
    // expression, with its own quotes and escapes.
    page_value(kJdReceptionPageFragment, "window.__arrive(" + std::string(texts_json) + ")");
  }

  // The buyer's messages the processor took in, and those kept as context.
  std::string processed() {
    // A message counts when an inbox row carries its idempotency key as the external id; one
    // without such a row drops out of the join. Ordering by rowid gives the order of insertion.
    return rows("SELECT m.text FROM messages m JOIN inbox_messages i ON i.external_message_id = m.idempotency_key "
                "WHERE m.direction = 'INBOUND' ORDER BY m.rowid");
  }
  std::string context() {
    // The link to the message is inside the event's JSON detail, so a message is listed once for
    // each such event that names it.
    return rows("SELECT m.text FROM messages m JOIN audit_events a ON a.action = 'platform.jd_burst_context_recorded' "
                "AND json_extract(a.detail_json, '$.messageId') = m.id ORDER BY m.rowid");
  }
  // The statuses of the replies, oldest first.
  std::string replies() {
    return rows("SELECT status FROM messages WHERE direction = 'OUTBOUND' ORDER BY rowid");
  }
  std::string watermark() {
    return rows("SELECT value FROM meta WHERE key LIKE 'jd_reception_mid:%'");
  }
  json::Value sent_count() { return page_value(kJdReceptionPageFragment, "window.__sent.length"); }

  // The fingerprint round() claims for the account, kept apart from the one stored in the row.
  std::string bound_ = fixture_seller_fingerprint();
  FixedClock clock_{*parse_rfc3339(kSceneNow)};
  // Holds on to clock_, so it must be declared after it. Both stand before opened_, so the
  // application is opened and destroyed while the clock is fixed.
  ScopedClockOverride clock_override_{clock_};
  // Declared before opened_ and connection_: members are destroyed in reverse order, so both are
  // gone before the directory with the database file is.
  lumora::testing::TempDir home_;
  app::OpenedApplication opened_;
  db::DbConnection connection_;
  lumora::testing::FakeOpenAiServer model_;
};

}  // namespace lumora::jd_client
