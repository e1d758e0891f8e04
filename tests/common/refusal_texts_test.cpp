// The refusals that carry a library's or the system's own words reach the
// seller in Chinese with what to do: a repeated key in the database, a
// picture the image library cannot read, a host name that cannot be looked
// up. Where the code tells failures apart by the original text, it still
// has it.
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/system_error.h"
#include "db/connection.h"
#include "db/disk_error_texts.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "support/bad_photos.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

bool has_ascii_letter(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

TEST(RefusalTexts, ARepeatedKeyIsSaidInChineseAndTheErrorKeepsSqlitesText) {
  testing::TempDir home;
  auto opened = db::open_database(home / "data.db");
  ASSERT_TRUE(opened) << opened.error();
  db::DbConnection& connection = *opened;
  ASSERT_TRUE(db::execute_sql_unbound(connection,
                                      "CREATE TABLE stock (id TEXT PRIMARY KEY, product_id TEXT NOT NULL, "
                                      "warehouse TEXT NOT NULL, count INTEGER CHECK (count >= 0), "
                                      "UNIQUE(product_id, warehouse))"));
  ASSERT_TRUE(db::execute_sql_unbound(connection, "INSERT INTO stock VALUES ('s1', 'p1', 'A', 1)"));
  struct Case {
    std::string_view insert;
    std::string_view original;
    bool repeated_key;
  };
  const Case cases[] = {
      {"INSERT INTO stock VALUES ('s2', 'p1', 'A', 1)", "UNIQUE constraint failed: stock.product_id, stock.warehouse",
       true},
      {"INSERT INTO stock VALUES ('s1', 'p2', 'A', 1)", "UNIQUE constraint failed: stock.id", true},
      // Other constraints keep SQLite's text, as their callers put it into words.
      {"INSERT INTO stock VALUES ('s3', 'p3', 'A', -1)", "CHECK constraint failed: count >= 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.insert);
    auto refused = db::execute_sql_unbound(connection, c.insert);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.original);
    const std::string seller = db::with_error_text(std::move(refused)).error();
    EXPECT_EQ(seller, c.repeated_key ? std::string(db::kDuplicateRowText) : std::string(c.original));
    if (c.repeated_key) {
      EXPECT_FALSE(has_ascii_letter(seller)) << seller;
    }
  }
  EXPECT_EQ(*db::query_count(connection, "SELECT count(*) FROM stock"), 1);
}

TEST(RefusalTexts, APictureTheLibraryCannotReadIsSaidInChineseWithItsName) {
  const std::string png = testing::whole_photo("png");
  const std::string jpeg = testing::whole_photo("jpg");
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"cut.png", png.substr(0, png.size() / 2)},
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 2)},
      {"notes.png", "just some text, not a picture"},
      {"empty.png", ""},
  };
  testing::TempDir folder;
  // One worker: with several, a cut file's missing rows may be met only by
  // a worker that finishes after the copy, and the read then passes.
  const imaging::ScopedImageConcurrency one_thread(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_bytes = imaging::decode_image_bytes(c.bytes);
    ASSERT_FALSE(from_bytes);
    EXPECT_EQ(from_bytes.error(), "图片已损坏或格式不受支持，无法读取");
    std::ofstream(folder / std::string(c.name), std::ios::binary) << c.bytes;
    auto from_file = imaging::decode_rgba_file(folder / std::string(c.name));
    ASSERT_FALSE(from_file);
    EXPECT_EQ(from_file.error(), "图片「" + std::string(c.name) + "」已损坏或格式不受支持，无法读取");
    // The library's own text is gone from its buffer: the next failure starts clean.
    EXPECT_EQ(imaging::image_library_error(), "图像库未给出原因");
  }
  auto missing = imaging::decode_image_file(folder / "gone.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "图片「gone.png」无法打开，请检查文件是否存在");
}

TEST(RefusalTexts, AHostNameThatCannotBeLookedUpIsSaidInChinese) {
  for (int code : {EAI_AGAIN, EAI_NONAME, EAI_NODATA, EAI_ADDRFAMILY, EAI_FAIL, EAI_MEMORY, EAI_SERVICE, EAI_SOCKTYPE,
                   EAI_FAMILY, EAI_BADFLAGS, EAI_SYSTEM, EAI_OVERFLOW}) {
    SCOPED_TRACE(gai_strerror(code));
    const std::string text = host_lookup_text(code);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(has_ascii_letter(text)) << text;
  }
  EXPECT_NE(host_lookup_text(EAI_AGAIN), host_lookup_text(EAI_NONAME)) << "a passing outage is not a wrong address";
  EXPECT_FALSE(has_ascii_letter(kHostLookupTimedOutText));
  EXPECT_FALSE(has_ascii_letter(kHostLookupNoAddressText));
}

}  // namespace
}  // namespace lumora
