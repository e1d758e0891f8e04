// One JD reception round over twenty buyer sessions, against a headless
// Chromium showing the chat fixture page (twenty sessions with an unread
// message each, a reminder window showing) and a real database file in a
// temporary home; the round's own fixed waits are 0. Each session costs a
// direct activation (resolve and activate), a transcript read and its
// intake check. Goal: ≤ 2 s a round.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/application.h"
#include "cdp/connection.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "jd_client/jd_devtools_connector.h"
#include "jd_client/jd_reception_round.h"
#include "shell/browser_process.h"
#include "stores/jd_identity.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace jd = lumora::jd_client;

// The rows refer to each other by id: the store names 'acc-jd' as its primary account and the
// account names 'store-jd' as its store. The benchmark passes the same two ids to the round, so a
// change here has to be made there too.
constexpr std::string_view kScene = R"sql(
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, runtime_state,
                      health_message, created_at, updated_at)
  VALUES ('store-jd', '京东', '旗舰店', 'REAL', 'acc-jd', 1, 'auto', 'RUNNING_DRAFT', '监听中', 't0', 't0');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, adapter_state, created_at,
                                 updated_at)
  VALUES ('acc-jd', 'store-jd', '京东', '主账号', 'p-jd', 'DRAFT_READY', 't0', 't0');
)sql";

// Everything before the loop is untimed set-up, and a step that fails there marks the benchmark as
// skipped and returns, so no round is timed on a half-built scene.
void BM_JdReceptionRound20Sessions(benchmark::State& state) {
  lumora::testing::TempDir home;
  lumora::testing::FakeOpenAiServer pages;
  const auto source = std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" / "jd_chat.html";
  pages.on("GET", "/jd/chathtml/index.html", lumora::testing::FakeAnswer::text(200, lumora::testing::read_bytes(source)));

  auto paths = lumora::platform::resolve_app_paths_for_home(home.path());
  // A failure to resolve the paths is carried over into `opened`, so the one check below reports
  // either error.
  auto opened = paths ? lumora::app::open_application(*paths)
                      : lumora::Result<lumora::app::OpenedApplication>(std::unexpected(paths.error()));
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  // This connection is separate from the application's state but on the same database file, and
  // the rounds use it as well.
  auto connection = lumora::db::open_database(opened->state->db_path());
  if (!connection || !lumora::db::run_sql_batch(*connection, kScene)) {
    state.SkipWithError("the database could not be prepared");
    return;
  }

  lumora::shell::BrowserLaunch launch;
  launch.profile_dir = home.path() / "jd-client";
  launch.debugging_port = true;
  for (const char* name : lumora::shell::kBackgroundPageSwitches) launch.extra_switches.emplace_back(name);
  auto browser = lumora::shell::BrowserProcess::launch(launch);
  // The port is read from the profile folder the browser was launched with, so both have to use
  // `launch.profile_dir`.
  auto address = browser ? lumora::shell::read_devtools_active_port(launch.profile_dir, 20s)
                         : lumora::Result<lumora::shell::DebuggingAddress>(std::unexpected(browser.error()));
  if (!address) {
    state.SkipWithError(address.error().c_str());
    return;
  }
  lumora::cdp::Connection cdp((*browser)->take_transport());
  // A failed call gets no message of its own: the loop below then never runs, `ready` stays false
  // and the benchmark is skipped.
  auto created = cdp.call("Target.createTarget", lumora::json::Value::object(
                                                     {{"url", pages.url("/jd/chathtml/index.html") + "?variant=many"}}));
  jd::JdDevToolsEndpoint endpoint;
  endpoint.port = address->port;
  bool ready = false;
  // A hundred attempts with a 100 ms pause after each failed one give the page at least 10 s. A
  // failed evaluation counts as not ready yet.
  for (int attempt = 0; created && attempt < 100 && !ready; ++attempt) {
    // The double negation makes the answer a plain boolean, which the comparison with JSON true
    // needs.
    auto loaded = jd::evaluate_jd_page(jd::kJdChatPageFragment, "!!window.__clicks", 2, endpoint);
    ready = loaded && *loaded == lumora::json::Value(true);
    if (!ready) std::this_thread::sleep_for(100ms);
  }
  if (!ready) {
    state.SkipWithError("the chat page did not come up");
    return;
  }

  lumora::desktop::JdSessionProbe seller;
  seller.merchant_pin = "waiter_pin";
  seller.merchant_app = "im.waiter";
  seller.vender_id = "10086";
  // The bound fingerprint is computed from the probe above, so changing a field there changes the
  // identity the round is given.
  const jd::JdReceptionAccount account{
      .account_id = "acc-jd", .store_id = "store-jd", .bound_fingerprint = *lumora::stores::jd_client_identity_fingerprint(seller)};
  const auto channel = jd::JdReceptionChannel::through(endpoint, [](std::chrono::milliseconds) {});
  for (auto _ : state) {
    // Nothing is reset between iterations, so each round meets the database and page as the one
    // before left them.
    auto done = jd::run_jd_reception_round(*connection, *opened->state, account, true, false, channel);
    if (!done || done->identity_mismatch) {
      // `done.error()` may only be read when there is no result, hence the choice of message.
      state.SkipWithError(done ? "identity mismatch" : done.error().c_str());
      break;
    }
  }
  state.counters["sessions"] = 20;
}
// Five fixed iterations in three repetitions make 15 rounds, with a new home and browser for each
// repetition.
BENCHMARK(BM_JdReceptionRound20Sessions)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

}  // namespace
