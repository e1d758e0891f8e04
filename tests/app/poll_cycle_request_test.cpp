// The front end's poll asks the platform poll loop for a background cycle
// through the application handle: one poll starts one, a poll while that
// cycle is still queued starts none, and the answer is the poll's all the
// same. Without the desktop program's handle (lumora-invoke) nothing is
// requested.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application_handle.h"
#include "app/command_dispatcher.h"
#include "fakes/fake_window_shell.h"
#include "sessions/poll_loop.h"
#include "sessions/poll_platform_sessions.h"
#include "support/opened_home.h"

namespace lumora::app {
namespace {

class PollCycleRequestTest : public OpenedHomeTest {
 protected:
  PollCycleRequestTest() {
    handle_.set_background_cycle_request([this] { return loop_.request_background_cycle(); });
  }

  Result<command::RawJson> poll(ApplicationHandle* handle) {
    command::CommandContext context(state().paths(), &state(), handle, &answers());
    return sessions::poll_platform_sessions(context, std::nullopt);
  }

  std::vector<std::string> submitted_;
  std::vector<std::function<void()>> queued_;  // the submitted work, not run yet
  sessions::PlatformPollLoop loop_{[] {}, [] {},
                                   [this](std::string_view kind, std::function<void()> work) {
                                     submitted_.emplace_back(kind);
                                     queued_.push_back(std::move(work));
                                     return true;
                                   }};
  shell::FakeWindowShell shell_;
  platform::AppPaths no_paths_;  // the handle's database is not used here
  CommandDispatcher dispatcher_{{}, no_paths_, nullptr};
  ApplicationHandle handle_{shell_, "main", dispatcher_};
};

TEST_F(PollCycleRequestTest, EachPollRequestsOneCycleUnlessOneIsInFlight) {
  auto without_handle = poll(nullptr);
  ASSERT_TRUE(without_handle) << without_handle.error();
  EXPECT_TRUE(submitted_.empty());

  auto first = poll(&handle_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->text, without_handle->text);
  EXPECT_EQ(submitted_, (std::vector<std::string>{std::string(sessions::kSessionCycleJobName)}));

  // The first cycle is still queued: the next poll starts none.
  ASSERT_TRUE(poll(&handle_));
  EXPECT_EQ(submitted_.size(), 1u);
  EXPECT_TRUE(loop_.background_cycle_busy());

  // Once it ran, the next poll starts the next one.
  queued_.front()();
  EXPECT_FALSE(loop_.background_cycle_busy());
  ASSERT_TRUE(poll(&handle_));
  EXPECT_EQ(submitted_.size(), 2u);
}

}  // namespace
}  // namespace lumora::app
