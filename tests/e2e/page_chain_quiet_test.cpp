// An idle store in the real program (set-up in page_chain_fixture.h): once
// the buyer's question is answered and the page shows nothing new, cycle
// after cycle reads the same page, confirms the same workbench, verifies the
// same login and watches the same approval channel. None of that changes a
// value, so no change counter moves, the front end's poll answers
// "unchanged" every time, and no audit row is written.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json/json.h"
#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class PageChainQuiet : public testing::PageChainFixture {
 protected:
  // The front end's poll through the main window's bridge, as its timer
  // sends it.
  json::Value poll(const std::string& known_revision) {
    auto answer = program_->evaluate("window.__LUMORA_IPC__.invoke('poll_platform_sessions', {knownRevision: " +
                                     json::to_text(json::Value(known_revision)) + "})");
    EXPECT_TRUE(answer) << answer.error();
    return answer ? std::move(*answer) : json::Value();
  }

  static std::string revision_of(const json::Value& answer) {
    const json::Value* revision = answer.find("revision");
    return revision != nullptr && revision->is_string() ? revision->as_string() : std::string();
  }
};

TEST_F(PageChainQuiet, IdleCyclesMoveNoCounterAndThePollStaysUnchanged) {
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());
  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 90s)) << audit_trail();
  // The cycles after the answer take in its echo on the page and settle
  // the account, the store and the approval channel.
  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
  auto attached = program_->attach();
  ASSERT_TRUE(attached) << attached.error();

  const std::string counters = "SELECT name, revision FROM snapshot_revisions ORDER BY name";
  const std::string before = rows(counters);
  const std::string audit_rows = rows("SELECT COUNT(*) FROM audit_events");
  const std::string first = revision_of(poll(""));
  ASSERT_FALSE(first.empty());

  constexpr int kIdleCycles = 20;
  for (int cycle = 0; cycle < kIdleCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_NO_FATAL_FAILURE(wait_cycles(1));
    const json::Value answer = poll(first);
    ASSERT_NE(answer.find("unchanged"), nullptr) << "cycle " << cycle << " changed: " << rows(counters);
    EXPECT_EQ(*answer.find("unchanged"), json::Value(true));
    EXPECT_EQ(revision_of(answer), first);
  }
  EXPECT_EQ(rows(counters), before);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events"), audit_rows) << audit_trail();
  // The store was served all along.
  EXPECT_EQ(rows("SELECT running, runtime_state FROM stores"), "1|RUNNING_SEND\n");
}

}  // namespace
}  // namespace lumora
