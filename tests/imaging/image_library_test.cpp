// The image library's own helpers: the scoped thread setting of a run.
#include "imaging/image_library.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumora::imaging {
namespace {

TEST(ScopedImageConcurrency, HoldsWhileAnyOwnerLivesAndRestoresAfterTheLast) {
  ASSERT_TRUE(start_image_library());
  const int before = vips_concurrency_get();
  const int lowered = before > 1 ? 1 : 2;
  {
    std::optional<ScopedImageConcurrency> first(std::in_place, lowered);
    EXPECT_EQ(vips_concurrency_get(), lowered);
    ScopedImageConcurrency second(lowered);
    // The first owner ends before the second: the setting stays.
    first.reset();
    EXPECT_EQ(vips_concurrency_get(), lowered);
  }
  EXPECT_EQ(vips_concurrency_get(), before);
}

}  // namespace
}  // namespace lumora::imaging
