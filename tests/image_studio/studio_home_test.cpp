#include "image_studio/studio_home.h"

namespace lumora::image_studio::testing {
namespace {

using StudioHomeTest = StudioHome;

TEST_F(StudioHomeTest, SeededTaskReadsBackOnAnotherConnection) {
  const ImageStudioTask task = imported_task();
  seed_task(task);
  EXPECT_EQ(read_task(task.id), task);
  EXPECT_FALSE(read_task("image-studio-missing").has_value());
}

}  // namespace
}  // namespace lumora::image_studio::testing
