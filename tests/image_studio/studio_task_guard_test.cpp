// The per-task guard: a task held by another process or another guard of
// this one is refused at once with the studio's busy text, other tasks stay
// free, and the task is free again once its holder lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "image_studio/studio_task_guard.h"
#include "support/forked_holder.h"
#include "support/temp_dir.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTask = "image-studio-0123456789abcdef0123456789abcdef";

lumora::testing::ForkedHolder::Hold holding(const fs::path& data_dir, std::string_view task_id) {
  return [data_dir, id = std::string(task_id)](const std::function<void()>& keep) {
    auto guard = StudioTaskGuard::take(data_dir, id);
    if (!guard) return false;
    keep();
    return true;
  };
}

TEST(StudioTaskGuard, AnotherProcessHoldingTheTaskIsRefusedAtOnce) {
  lumora::testing::TempDir home;
  lumora::testing::ForkedHolder holder(holding(home.path(), kTask));
  ASSERT_TRUE(holder.held());

  const auto started = std::chrono::steady_clock::now();
  auto refused = StudioTaskGuard::take(home.path(), kTask);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "商品图片任务正在处理中，请稍后再试");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << "waited";
  EXPECT_TRUE(StudioTaskGuard::take(home.path(), "image-studio-other")) << "another task is free";

  holder.end();
  EXPECT_TRUE(StudioTaskGuard::take(home.path(), kTask)) << "free once the holder ended";
}

TEST(StudioTaskGuard, TwoGuardsOfOneTaskExcludeEachOtherInOneProcess) {
  lumora::testing::TempDir home;
  std::optional<StudioTaskGuard> first;
  {
    auto taken = StudioTaskGuard::take(home.path(), kTask);
    ASSERT_TRUE(taken) << taken.error();
    first.emplace(std::move(*taken));
  }
  auto second = StudioTaskGuard::take(home.path(), kTask);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "商品图片任务正在处理中，请稍后再试");
  first.reset();
  EXPECT_TRUE(StudioTaskGuard::take(home.path(), kTask));

  // The lock files live in their own folder, apart from the draft guards'.
  for (const auto& entry : fs::directory_iterator(home.path())) {
    EXPECT_EQ(entry.path(), studio_task_lock_dir(home.path()));
  }
}

TEST(StudioTaskGuard, AnUnusableLockFolderGivesTheLockFailure) {
  lumora::testing::TempDir home;
  // A file where the folder should be: the folder cannot be made.
  std::ofstream(home.path() / "image-studio-task-locks") << "x";
  auto refused = StudioTaskGuard::take(home.path(), kTask);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("无法锁定文件: ")) << refused.error();
}

}  // namespace
}  // namespace lumora::image_studio
