/*
 * Exercises the fixture's own helpers: a seeded task survives the trip through the database, and a
 * guard held by another process blocks this one.
 */
#include "image_studio/studio_home.h"

#include "image_studio/studio_task_guard.h"

namespace lumora::image_studio::testing {
namespace {

using StudioHomeTest = StudioHome;

TEST_F(StudioHomeTest, SeededTaskReadsBackOnAnotherConnection) {
  const ImageStudioTask task = imported_task();
  seed_task(task);
  // Compares whole records, so a single field changed on the way fails.
  EXPECT_EQ(read_task(task.id), task);
  EXPECT_FALSE(read_task("image-studio-missing").has_value());
}

TEST_F(StudioHomeTest, ATaskHeldElsewhereRefusesTheGuardUntilTheHolderEnds) {
  auto holder = hold_task_elsewhere("image-studio-held");
  auto refused = StudioTaskGuard::take(local_data_dir(), "image-studio-held");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kStudioTaskBusy);
  // Must come before the second take, which would otherwise be refused too.
  holder->end();
  EXPECT_TRUE(StudioTaskGuard::take(local_data_dir(), "image-studio-held"));
}

}  // namespace
}  // namespace lumora::image_studio::testing
