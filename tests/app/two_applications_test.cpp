// Two applications opened in one process (two homes) keep their exclusions
// to themselves: the message intake's locks and the recovery copy's writers
// belong to each application's state, so one holding them never holds up the
// other, while within one application they still exclude.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "app/application.h"
#include "conversations/intake_serialiser.h"
#include "db/recovery/recovery_copy.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

using namespace std::chrono_literals;
using conversations::IntakeSerialiser;

struct OpenedHome {
  testing::TempDir home;
  platform::AppPaths paths = *platform::resolve_app_paths_for_home(home.path());
  std::unique_ptr<command::AppState> state = [this] {
    auto opened = open_application(paths);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(opened->state) : nullptr;
  }();

  Status write_copy() {
    return db::write_recovery_copy(state->recovery_copy_writers(), paths.database_path, paths.local_data_dir,
                                   paths.recovery_dir);
  }
};

// True when `work` finished within the wait.
bool finishes(std::future<void>& work, std::chrono::milliseconds wait) {
  return work.wait_for(wait) == std::future_status::ready;
}

TEST(TwoApplications, IntakeLocksOfOneNeverHoldUpTheOther) {
  OpenedHome first;
  OpenedHome second;
  ASSERT_TRUE(first.state && second.state);
  std::optional<IntakeSerialiser::Hold> held;
  held.emplace(IntakeSerialiser::hold(first.state->intake_locks(), "key-1", "conversation-1"));

  auto other_application = std::async(std::launch::async, [&] {
    (void)IntakeSerialiser::hold(second.state->intake_locks(), "key-1", "conversation-1");
  });
  EXPECT_TRUE(finishes(other_application, 10s));

  // The same key in the same application still waits for the holder.
  auto same_application = std::async(std::launch::async, [&] {
    (void)IntakeSerialiser::hold(first.state->intake_locks(), "key-1", "other-conversation");
  });
  EXPECT_FALSE(finishes(same_application, 200ms));
  held.reset();
  EXPECT_TRUE(finishes(same_application, 10s));
}

TEST(TwoApplications, RecoveryCopyWritersOfOneNeverHoldUpTheOther) {
  OpenedHome first;
  OpenedHome second;
  ASSERT_TRUE(first.state && second.state);
  std::unique_lock first_writing(first.state->recovery_copy_writers().turn);

  auto other_application = std::async(std::launch::async, [&] { ASSERT_TRUE(second.write_copy()); });
  EXPECT_TRUE(finishes(other_application, 30s));

  auto same_application = std::async(std::launch::async, [&] { ASSERT_TRUE(first.write_copy()); });
  EXPECT_FALSE(finishes(same_application, 200ms));
  first_writing.unlock();
  EXPECT_TRUE(finishes(same_application, 30s));
}

}  // namespace
}  // namespace lumora::app
