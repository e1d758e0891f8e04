// The seller stops the store, or removes it, from another process on the
// same home (lumora-invoke) while the real program is typing the store's
// reply into its page (set-up in page_chain_fixture.h). The page holds the
// typing until the command has ended. Nothing is clicked, the reply box is
// emptied again, and the reply is withdrawn (or goes with the store), never
// left as if it were being sent.
#include "page_chain_fixture.h"

namespace lumora::testing {
namespace {

struct SellerChange {
  const char* name;
  std::vector<std::string> command;
  std::string_view outbound_after;
};

class PageChainStoppedWhileTyped : public PageChainFixture, public ::testing::WithParamInterface<SellerChange> {};

constexpr std::string_view kFilledPath = "/fixture-filled";

TEST_P(PageChainStoppedWhileTyped, NothingIsSentAndTheReplyBoxIsEmptiedAgain) {
  // The first text put into the reply box is reported, and the page stays
  // busy for 2.5 s after it, before the program's next step.
  pages_.set_page(std::string(kFilledPath), FixturePage{.body = "ok"});
  page_step(
      "(() => { const d = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value'); "
      "Object.defineProperty(HTMLTextAreaElement.prototype, 'value', {configurable: true, "
      "get() { return d.get.call(this); }, "
      "set(v) { d.set.call(this, v); if (v && !window.fixtureFilled) { window.fixtureFilled = true; "
      "const r = new XMLHttpRequest(); r.open('GET', '" + std::string(kFilledPath) + "', false); r.send(); "
      "const until = Date.now() + 2500; while (Date.now() < until) {} } } }); })()");
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& request : pages_.requests()) {
          if (request.target.starts_with(kFilledPath)) return true;
        }
        return false;
      },
      90s))
      << audit_trail();

  std::vector<std::string> command = {LUMORA_INVOKE_PATH, "--home", home_.path().string()};
  command.insert(command.end(), GetParam().command.begin(), GetParam().command.end());
  const auto changed = run_process(command);
  ASSERT_EQ(changed.exit_code, 0) << changed.err;

  ASSERT_TRUE(eventually([&] { return outbound() == GetParam().outbound_after; }, 30s)) << outbound() << audit_trail();
  // The page's last report shows the box emptied (the window of a removed
  // store closes after that) and no click.
  EXPECT_TRUE(eventually([&] { return reported("box").empty(); }, 20s)) << reported("box");
  EXPECT_EQ(reported_sends(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_send_started'"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PageChainStoppedWhileTyped,
    ::testing::Values(SellerChange{"Stopped", {"toggle_store", R"({"storeId":"s1"})"}, "支持七天无理由退货。|WITHDRAWN\n"},
                      SellerChange{"Removed", {"remove_platform_account", R"({"accountId":"a1"})"}, ""}),
    [](const ::testing::TestParamInfo<SellerChange>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::testing
