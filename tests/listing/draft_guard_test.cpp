// The per-draft guard: a draft held by another process is refused at once
// with the draft's own text, other drafts stay free, the guard is free again
// once its holder ends, and odd ids never reach outside the lock folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "listing/draft_guard.h"
#include "support/forked_holder.h"
#include "support/temp_dir.h"

namespace lumora::listing {
namespace {

namespace fs = std::filesystem;

// A forked process that holds the guard of one draft until told to end.
testing::ForkedHolder::Hold holding(const fs::path& data_dir, std::string_view draft_id) {
  return [data_dir, id = std::string(draft_id)](const std::function<void()>& keep) {
    auto guard = DraftGuard::take(data_dir, id);
    if (!guard) return false;
    keep();
    return true;
  };
}

TEST(DraftGuard, AnotherProcessHoldingTheDraftIsRefusedAtOnce) {
  testing::TempDir home;
  testing::ForkedHolder holder(holding(home.path(), "draft-1"));
  ASSERT_TRUE(holder.held());

  const auto started = std::chrono::steady_clock::now();
  auto refused = DraftGuard::take(home.path(), "draft-1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "商品草稿 draft-1 正在处理中，请稍后再试");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << "waited";

  EXPECT_TRUE(DraftGuard::take(home.path(), "draft-2")) << "another draft is free";

  holder.end();
  EXPECT_TRUE(DraftGuard::take(home.path(), "draft-1")) << "free once the holder ended";
}

TEST(DraftGuard, TwoGuardsOfOneDraftExcludeEachOtherInOneProcess) {
  testing::TempDir home;
  std::optional<DraftGuard> first;
  {
    auto taken = DraftGuard::take(home.path(), "draft-1");
    ASSERT_TRUE(taken) << taken.error();
    first.emplace(std::move(*taken));
  }
  EXPECT_FALSE(DraftGuard::take(home.path(), "draft-1"));
  first.reset();
  EXPECT_TRUE(DraftGuard::take(home.path(), "draft-1"));
}

TEST(DraftGuard, LockFilesStayInTheirFolderWhateverTheId) {
  testing::TempDir home;
  const std::initializer_list<std::string_view> ids = {"../../escape", "a/b", "/abs", "名字", std::string_view("x\0y", 3)};
  for (const std::string_view id : ids) {
    auto guard = DraftGuard::take(home.path(), id);
    ASSERT_TRUE(guard) << guard.error();
  }
  std::size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (entry.is_directory()) {
      EXPECT_EQ(entry.path(), draft_lock_dir(home.path()));
      continue;
    }
    ++entries;
    EXPECT_EQ(entry.path().parent_path(), draft_lock_dir(home.path()));
  }
  EXPECT_EQ(entries, 5u);
  EXPECT_FALSE(fs::exists(home.path() / "listing-assets"));
}

}  // namespace
}  // namespace lumora::listing
