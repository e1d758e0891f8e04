// Asset references judged on their text, and files resolved inside the
// asset folder on a real folder with links, a FIFO and a look-alike sibling.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/asset_reference.h"
#include "support/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

TEST(AssetReference, PrefixIsExact) {
  EXPECT_EQ(listing_asset_reference_rest("asset://listing-assets/a.png"), "a.png");
  // An empty rest still counts as a match: the result holds a value, unlike the refusals below.
  EXPECT_EQ(listing_asset_reference_rest("asset://listing-assets/"), "");
  // The prefix is compared by exact bytes, closing slash included. That slash keeps
  // "listing-assets2" out, and neither case nor a leading space is forgiven.
  EXPECT_FALSE(listing_asset_reference_rest("ASSET://listing-assets/a.png"));
  EXPECT_FALSE(listing_asset_reference_rest("asset://listing-assets2/a.png"));
  EXPECT_FALSE(listing_asset_reference_rest("asset://listing-assets"));
  EXPECT_FALSE(listing_asset_reference_rest(" asset://listing-assets/a.png"));
}

TEST(AssetReference, RelativePathIsJudgedOnItsText) {
  struct Case {
    const char* rest;
    const char* path;  // nullptr: illegal
  };
  // Backslashes separate like slashes on every platform. A "." is dropped in the middle but
  // refused in front, and ".." is refused even where it would stay inside, as in "sub/../a.png".
  // One letter before a colon reads as a drive, so "a:b.png" is illegal while "ab:c.png" is a
  // plain name. An empty rest is legal and gives an empty path.
  const Case cases[] = {
      {"a.png", "a.png"},
      {"sub/./a.png", "sub/a.png"},
      {"sub\\a.png", "sub/a.png"},
      {"sub//a.png/", "sub/a.png"},
      {"", ""},
      {"..a.png", "..a.png"},
      {"ab:c.png", "ab:c.png"},
      {"a:b.png", nullptr},
      {"/a.png", nullptr},
      {"\\a.png", nullptr},
      {"\\\\server\\share\\a.png", nullptr},
      {"C:x", nullptr},
      {"c:\\x.png", nullptr},
      {"./a.png", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"sub/../a.png", nullptr},
      {"sub\\..\\..\\a.png", nullptr},
  };
  for (const auto& c : cases) {
    auto path = relative_asset_path(c.rest);
    if (c.path == nullptr) {
      EXPECT_FALSE(path) << c.rest;
    } else {
      ASSERT_TRUE(path) << c.rest;
      // generic_string writes forward slashes, so the expected text does not depend on the
      // platform's separator.
      EXPECT_EQ(path->generic_string(), c.path) << c.rest;
    }
  }
}

// Lays out a real folder for each test, since links, FIFOs and missing files can't be judged on
// path text.
class AssetFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(assets_ / "sub");
    // A sibling whose name starts with the asset folder's name: comparing paths as plain strings
    // would take it for a place inside.
    fs::create_directories(dir_ / "listing-assets2");
    std::ofstream(assets_ / "sub" / "a.png", std::ios::binary) << "png";
    std::ofstream(assets_ / "empty.png", std::ios::binary);
    std::ofstream(dir_ / "outside.png", std::ios::binary) << "secret";
    std::ofstream(dir_ / "listing-assets2" / "b.png", std::ios::binary) << "b";
    // Two links inside the folder, one leading out and one staying in, so a link has to be judged
    // by its target and not by where it lies.
    fs::create_symlink(dir_ / "outside.png", assets_ / "out-link.png");
    fs::create_symlink(assets_ / "sub" / "a.png", assets_ / "in-link.png");
    // Opening a FIFO for reading can block until a writer comes, so its kind has to be known
    // before it is opened. The fatal assertion keeps the test body from running on an incomplete
    // folder.
    ASSERT_EQ(::mkfifo((assets_ / "pipe.png").c_str(), 0600), 0);
  }

  lumora::testing::TempDir dir_;
  // Built from dir_ and so declared after it: members are initialised in the order of their
  // declaration.
  fs::path assets_ = dir_ / "listing-assets";
};

TEST_F(AssetFolder, ResolvesOnlyRegularFilesInside) {
  struct Case {
    fs::path path;
    std::optional<AssetFileFailure> failure;
  };
  // A relative path is taken below the folder and an absolute one as it stands. The path must
  // resolve first, then lie inside, then be a regular file. So "../listing-assets2/b.png", which
  // exists, is outside, while a missing name is unresolvable. The empty path resolves to the
  // folder itself and fails as no regular file.
  const Case cases[] = {
      {"sub/a.png", std::nullopt},
      {"empty.png", std::nullopt},
      {"in-link.png", std::nullopt},
      {assets_ / "sub" / "a.png", std::nullopt},
      {"out-link.png", AssetFileFailure::kOutside},
      {"../listing-assets2/b.png", AssetFileFailure::kOutside},
      {dir_ / "outside.png", AssetFileFailure::kOutside},
      {"pipe.png", AssetFileFailure::kNotRegularFile},
      {"sub", AssetFileFailure::kNotRegularFile},
      {"", AssetFileFailure::kNotRegularFile},
      {"missing.png", AssetFileFailure::kUnresolvable},
      {"sub/a.png/x", AssetFileFailure::kUnresolvable},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_asset_file(assets_, c.path);
    if (!c.failure) {
      ASSERT_TRUE(resolved) << c.path;
      // The result has its links resolved, so the folder is made canonical too; a link somewhere
      // above the temporary folder would otherwise make the two paths differ.
      EXPECT_TRUE(path_lies_within(*resolved, fs::canonical(assets_))) << *resolved;
      EXPECT_TRUE(fs::is_regular_file(*resolved)) << *resolved;
      continue;
    }
    ASSERT_FALSE(resolved) << c.path;
    EXPECT_EQ(resolved.error().failure, *c.failure) << c.path;
  }
  // The link's target is returned, not the link's own path.
  EXPECT_EQ(resolve_asset_file(assets_, "in-link.png"), fs::canonical(assets_ / "sub" / "a.png"));
  auto missing = resolve_asset_file(assets_, "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().cause, "文件或文件夹不存在，请检查它是否已被移动或删除");
  // A missing asset folder has its own failure kind, though the cause text is the same as for a
  // missing file. Callers have to tell them apart by the kind.
  auto no_folder = resolve_asset_file(dir_ / "nowhere", "a.png");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().failure, AssetFileFailure::kFolderUnavailable);
  EXPECT_EQ(no_folder.error().cause, "文件或文件夹不存在，请检查它是否已被移动或删除");
}

TEST_F(AssetFolder, WithinDirectoryIsFalseOnAnyError) {
  EXPECT_TRUE(path_is_within_directory(assets_ / "sub" / "a.png", assets_));
  EXPECT_TRUE(path_is_within_directory(assets_ / "sub" / ".." / "empty.png", assets_));
  // The folder is not within itself, and a directory inside it does not count either.
  EXPECT_FALSE(path_is_within_directory(assets_, assets_));
  EXPECT_FALSE(path_is_within_directory(assets_ / "sub", assets_));
  EXPECT_FALSE(path_is_within_directory(assets_ / "out-link.png", assets_));
  EXPECT_FALSE(path_is_within_directory(dir_ / "listing-assets2" / "b.png", assets_));
  EXPECT_FALSE(path_is_within_directory(assets_ / "missing.png", assets_));
  EXPECT_FALSE(path_is_within_directory(assets_ / "sub" / "a.png", dir_ / "nowhere"));
  // These paths need not exist: path_lies_within compares path components without the disk, and
  // "listing-assets2" is a different component from "listing-assets".
  EXPECT_FALSE(path_lies_within("/a/listing-assets2/b", "/a/listing-assets"));
  EXPECT_TRUE(path_lies_within("/a/listing-assets/b", "/a/listing-assets"));
}

// A picture's path is stored relative to the folder and read back below
// whichever folder the home has today; a path stored whole by an older row
// is read by its part below "listing-assets", and nothing leads out.
TEST_F(AssetFolder, StoredPathsReadBelowTheFolderWhereverTheHomeStands) {
  EXPECT_EQ(stored_asset_path_text(assets_, assets_ / "sub" / "a.png"), "sub/a.png");
  // The ".." is resolved before the path is made relative, so the stored text is one that reading
  // back accepts.
  EXPECT_EQ(stored_asset_path_text(assets_, assets_ / "sub" / ".." / "empty.png"), "empty.png");
  // A path outside the folder, or the folder itself, has no relative form here and is stored
  // whole.
  EXPECT_EQ(stored_asset_path_text(assets_, dir_ / "outside.png"), (dir_ / "outside.png").string());
  EXPECT_EQ(stored_asset_path_text(assets_, assets_), assets_.string());

  const fs::path a = fs::canonical(assets_ / "sub" / "a.png");
  struct Case {
    std::string stored;
    std::optional<AssetFileFailure> failure;
  };
  // Whole paths from another home are cut after the last "listing-assets": in the /srv case,
  // cutting after the first would leave "old/listing-assets/sub/a.png", which isn't there. A whole
  // path that exists but lies elsewhere is outside. Relative text is judged before the disk, so
  // "../listing-assets2/b.png" is unresolvable here, although resolve_asset_file calls it outside.
  // Blank text is unresolvable and never means the folder.
  const Case cases[] = {
      {"sub/a.png", std::nullopt},
      {"sub\\a.png", std::nullopt},
      {(assets_ / "sub" / "a.png").string(), std::nullopt},
      {"/home/earlier/.local/share/app/listing-assets/sub/a.png", std::nullopt},
      {"/srv/listing-assets/old/listing-assets/sub/a.png", std::nullopt},
      {"/home/earlier/listing-assets/../outside.png", AssetFileFailure::kUnresolvable},
      {"/home/earlier/listing-assets2/b.png", AssetFileFailure::kUnresolvable},
      {"/home/earlier/listing-assets", AssetFileFailure::kUnresolvable},
      {(dir_ / "outside.png").string(), AssetFileFailure::kOutside},
      {(assets_ / ".." / "outside.png").string(), AssetFileFailure::kOutside},
      {"../listing-assets2/b.png", AssetFileFailure::kUnresolvable},
      {"./sub/a.png", AssetFileFailure::kUnresolvable},
      {"C:\\sub\\a.png", AssetFileFailure::kUnresolvable},
      {"out-link.png", AssetFileFailure::kOutside},
      {"pipe.png", AssetFileFailure::kNotRegularFile},
      {" \u3000", AssetFileFailure::kUnresolvable},
      {"", AssetFileFailure::kUnresolvable},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_stored_asset_file(assets_, c.stored);
    if (!c.failure) {
      EXPECT_EQ(resolved, a) << c.stored;
      continue;
    }
    ASSERT_FALSE(resolved) << c.stored;
    EXPECT_EQ(resolved.error().failure, *c.failure) << c.stored;
  }
  // What is stored today reads back to the same file.
  EXPECT_EQ(resolve_stored_asset_file(assets_, stored_asset_path_text(assets_, assets_ / "sub" / "a.png")), a);
}

}  // namespace
}  // namespace lumora::platform
