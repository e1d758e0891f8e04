// Photo import, image exports and draft deletion through the real command
// layer (lumora-invoke on a temporary home), with real files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json/json.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "listing/draft_guard.h"
#include "listing/listing_files.h"
#include "listing/listing_photo_import.h"
#include "stores/invoked_home.h"
#include "support/bad_photos.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::listing {
namespace {

namespace fs = std::filesystem;

// Whole pictures; bytes after a picture's end (which tell copies apart
// below) leave it whole.
const std::string kJpeg = testing::whole_photo("jpg");
const std::string kPng = testing::whole_photo("png");

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string input_of(const fs::path& path) {
  return json::to_text(json::Value::object({{"input", json::Value::object({{"source_path", path.string()}})}}));
}

class ListingFileCommandsTest : public stores::InvokedHome {
 protected:
  fs::path assets() const { return paths_.listing_assets_dir(); }

  void seed_draft(const std::string& id, const std::string& plan_json) {
    exec("INSERT OR IGNORE INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'pdd', '一店', 't', 't')");
    db::SqlValue values[] = {db::SqlValue(id), db::SqlValue(plan_json)};
    auto inserted = db::execute_sql(
        db_,
        "INSERT INTO listing_drafts (id, store_id, source_product_name, image_plan_json, created_at, updated_at) "
        "VALUES (?1, 's1', '牙刷', ?2, 't', 't')",
        values);
    ASSERT_TRUE(inserted);
  }

  std::string export_set(const std::string& id, const fs::path& folder) {
    return json::to_text(json::Value::object({{"draftId", id}, {"destinationDirectory", folder.string()}}));
  }

  testing::TempDir outside_;
};

TEST_F(ListingFileCommandsTest, ImportRefusesEveryUnfitFileAndTouchesNothing) {
  const fs::path src = outside_.path();
  write_file(src / "big.jpg", kJpeg + std::string(20 * 1024 * 1024 + 1 - kJpeg.size(), '\0'));
  write_file(src / "png.jpg", kPng);
  write_file(src / "two.jpg", "\xFF\xD8");
  write_file(src / "wave.webp", "RIFF\x10\0\0\0WAVEfmt ");
  write_file(src / "anim.gif", "GIF89a......");
  write_file(src / "noextension", kJpeg);
  write_file(src / ".png", kPng);
  write_file(src / "empty.png", "");
  fs::create_directories(src / "folder.png");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"   ", "图片文件路径不能为空"},
      {src / "missing.png", "无法读取图片文件: 文件或文件夹不存在，请检查它是否已被移动或删除"},
      {src / "folder.png", "图片来源必须是普通文件"},
      {src / "empty.png", "图片文件不能为空"},
      {src / "big.jpg", "图片文件不能超过 20 MB"},
      {src / "noextension", "图片文件必须使用 .jpg/.jpeg、.png 或 .webp 扩展名"},
      {src / ".png", "图片文件必须使用 .jpg/.jpeg、.png 或 .webp 扩展名"},
      {src / "anim.gif", "只支持 JPEG、PNG 或 WebP 图片"},
      {src / "two.jpg", "图片文件内容不是有效的 JPEG、PNG 或 WebP"},
      {src / "wave.webp", "图片文件内容不是有效的 JPEG、PNG 或 WebP"},
      {src / "png.jpg", "图片扩展名与文件内容不一致：扩展名为 JPEG，文件内容为 PNG"},
      // The system's own causes are said in the seller's words.
      {src / (std::string(300, 'n') + ".png"), "无法读取图片文件: 文件名或路径太长，请换一个更短的名称或位置"},
      {src / "png.jpg" / "inside.png", "无法读取图片文件: 路径中有一项不是文件夹，请检查路径"},
  };
  for (const auto& [path, message] : cases) {
    EXPECT_EQ(invoke_error("import_listing_photo", input_of(path)), message) << path;
  }
  EXPECT_FALSE(fs::exists(assets())) << "a refused photo must leave the asset folder alone";
}

TEST_F(ListingFileCommandsTest, ImportCopiesUnderFreshNamesWithTheDetectedFormat) {
  const fs::path src = outside_.path();
  // Whole pictures; the largest padded after its end to the 20 MiB limit.
  const std::string jpeg = lumora::testing::whole_photo("jpg");
  write_file(src / "limit.JPEG", jpeg + std::string(20 * 1024 * 1024 - jpeg.size(), '\x01'));
  write_file(src / "three.jpg", jpeg);
  write_file(src / "shot.webp", lumora::testing::whole_photo("webp"));

  json::Value big = invoke("import_listing_photo", input_of(fs::path("  " + (src / "limit.JPEG").string() + " ")));
  const std::string name = big.find("file_name")->as_string();
  EXPECT_TRUE(name.ends_with(".jpg")) << name;
  EXPECT_EQ(name.size(), 36u + 4u);
  EXPECT_EQ(big.find("resource_ref")->as_string(), "asset://listing-assets/" + name);
  EXPECT_EQ(big.find("local_path")->as_string(), (fs::canonical(assets()) / name).string());
  EXPECT_EQ(big.find("original_file_name")->as_string(), "limit.JPEG");
  EXPECT_EQ(big.find("mime_type")->as_string(), "image/jpeg");
  EXPECT_EQ(big.find("format")->as_string(), "JPEG");
  EXPECT_EQ(big.find("byte_size")->as_unsigned(), 20u * 1024 * 1024);
  EXPECT_EQ(fs::file_size(assets() / name), 20u * 1024 * 1024);

  json::Value first = invoke("import_listing_photo", input_of(src / "three.jpg"));
  json::Value second = invoke("import_listing_photo", input_of(src / "three.jpg"));
  EXPECT_NE(first.find("file_name")->as_string(), second.find("file_name")->as_string());
  EXPECT_EQ(read_file(assets() / second.find("file_name")->as_string()), jpeg);

  json::Value webp = invoke("import_listing_photo", input_of(src / "shot.webp"));
  EXPECT_EQ(webp.find("format")->as_string(), "WebP");
  EXPECT_EQ(names_in(assets()).size(), 4u);
}

// An import killed in the middle of its copy (by the file-size limit, which
// ends lumora-invoke at its first write past it): the copy's partial bytes
// stand under no visible name, so no half picture a row could come to name.
TEST_F(ListingFileCommandsTest, AnImportKilledMidCopyLeavesNoVisibleFileAndTheNextTakesItsPartialAway) {
  const fs::path src = outside_.path();
  write_file(src / "big.jpg", lumora::testing::whole_photo("jpg") + std::string(1024 * 1024, '\x01'));
  fs::create_directories(assets());
  constexpr std::uintmax_t kLimit = 256 * 1024;
  const auto killed = testing::run_process({"/usr/bin/prlimit", "--fsize=" + std::to_string(kLimit), LUMORA_INVOKE_PATH,
                                            "--home", home_.path().string(), "import_listing_photo",
                                            input_of(src / "big.jpg")});
  EXPECT_NE(killed.exit_code, 0) << killed.out;
  std::size_t partial = 0;
  for (const std::string& name : names_in(assets())) {
    EXPECT_TRUE(name.starts_with('.')) << name;
    if (fs::file_size(assets() / name) == kLimit) ++partial;
  }
  EXPECT_EQ(partial, 1u) << "killed in the middle of the copy";

  // The next import removes what a copy killed an hour ago left, and leaves
  // one another process writes right now.
  const std::set<std::string> left = names_in(assets());
  for (const std::string& name : left) {
    fs::last_write_time(assets() / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  write_file(assets() / ".lumora-copy.tmp-0123456789abcdef0123456789abcdef", "being written");
  write_file(src / "small.jpg", lumora::testing::whole_photo("jpg"));
  json::Value imported = invoke("import_listing_photo", input_of(src / "small.jpg"));
  const std::string stored = std::string(*imported.find("file_name")->string_if());
  EXPECT_EQ(names_in(assets()),
            (std::set<std::string>{stored, ".lumora-copy.tmp-0123456789abcdef0123456789abcdef"}));
}

// A download killed mid-copy leaves the seller's earlier file whole and its
// partial hidden; the next download into that folder takes the partial away.
TEST_F(ListingFileCommandsTest, ADownloadKilledMidCopyLeavesOnlyAHiddenPartialForTheNextToTakeAway) {
  write_file(assets() / "generated" / "d1" / "big.png", kPng + std::string(1024 * 1024, '\x01'));
  write_file(assets() / "generated" / "d1" / "small.png", kPng);
  const fs::path target = outside_.path() / "chosen" / "主图.png";
  write_file(target, kJpeg);
  auto args = [&](std::string_view name) {
    return json::to_text(json::Value::object({{"sourcePath", (assets() / "generated" / "d1" / name).string()},
                                              {"destinationPath", target.string()}}));
  };
  const auto killed = testing::run_process({"/usr/bin/prlimit", "--fsize=" + std::to_string(256 * 1024),
                                            LUMORA_INVOKE_PATH, "--home", home_.path().string(),
                                            "export_listing_image", args("big.png")});
  EXPECT_NE(killed.exit_code, 0) << killed.out;
  EXPECT_EQ(read_file(target), kJpeg);
  const std::set<std::string> left = names_in(target.parent_path());
  ASSERT_EQ(left.size(), 2u);
  for (const std::string& name : left) {
    if (name != "主图.png") {
      EXPECT_TRUE(name.starts_with('.')) << name;
      fs::last_write_time(target.parent_path() / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  EXPECT_EQ(invoke("export_listing_image", args("small.png")), json::Value(target.string()));
  EXPECT_EQ(read_file(target), kPng);
  EXPECT_EQ(names_in(target.parent_path()), (std::set<std::string>{"主图.png"}));
}

// The seller's file swapped again and again between a whole photo and a
// text file while it is imported: whatever the moment of the swap, an
// import either stores a whole picture or is refused and stores nothing.
TEST_F(ListingFileCommandsTest, AFileSwappedWhileItIsImportedNeverLandsUnchecked) {
  const fs::path src = outside_.path();
  write_file(src / "whole.png", lumora::testing::whole_photo("png"));
  write_file(src / "text.png", "这不是图片，只是一段文字。\n");
  fs::copy_file(src / "whole.png", src / "photo.png");
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    for (bool whole = false; !stop; whole = !whole) {
      std::error_code ignored;
      fs::create_hard_link(src / (whole ? "whole.png" : "text.png"), src / "next.png", ignored);
      fs::rename(src / "next.png", src / "photo.png", ignored);
    }
  });
  std::size_t stored = 0;
  for (int round = 0; round < 400; ++round) {
    const std::size_t before = fs::exists(assets()) ? names_in(assets()).size() : 0;
    auto imported = import_listing_photo(ImportListingPhotoInput{.source_path = (src / "photo.png").string()}, assets());
    if (imported) {
      ++stored;
      EXPECT_TRUE(imaging::check_photo_file(imported->local_path)) << imported->local_path;
      EXPECT_EQ(imported->byte_size, fs::file_size(imported->local_path));
    } else {
      EXPECT_EQ(fs::exists(assets()) ? names_in(assets()).size() : 0, before) << imported.error();
    }
  }
  stop = true;
  swapper.join();
  // On a loaded machine the swapper can be under every import of the
  // rounds, so none of them needs to get through; the picture left
  // standing does.
  fs::remove(src / "photo.png");
  fs::copy_file(src / "whole.png", src / "photo.png");
  auto last = import_listing_photo(ImportListingPhotoInput{.source_path = (src / "photo.png").string()}, assets());
  ASSERT_TRUE(last) << last.error();
  EXPECT_TRUE(imaging::check_photo_file(last->local_path));
  EXPECT_EQ(names_in(assets()).size(), stored + 1);
}

TEST_F(ListingFileCommandsTest, SingleExportCopiesOnlyFilesOfTheAssetFolder) {
  write_file(assets() / "generated" / "d1" / "main-1.png", kPng);
  write_file(assets() / "photo.jpg", kJpeg);
  write_file(outside_.path() / "elsewhere.png", kPng);
  fs::create_directories(assets().parent_path() / "listing-assets2");
  write_file(assets().parent_path() / "listing-assets2" / "x.png", kPng);
  auto args = [](const fs::path& source, const fs::path& destination) {
    return json::to_text(
        json::Value::object({{"sourcePath", source.string()}, {"destinationPath", destination.string()}}));
  };
  const fs::path target = outside_.path() / "chosen" / "主图.png";
  fs::create_directories(target.parent_path());
  EXPECT_EQ(invoke("export_listing_image", args(assets() / "generated" / "d1" / "main-1.png", target)),
            json::Value(target.string()));
  EXPECT_EQ(read_file(target), kPng);
  // an existing file is replaced, and an imported photo is exportable too
  const std::string second = kPng + " second";
  write_file(assets() / "generated" / "d1" / "main-2.png", second);
  EXPECT_EQ(invoke("export_listing_image", args(assets() / "generated" / "d1" / "main-2.png", target)),
            json::Value(target.string()));
  EXPECT_EQ(read_file(target), second);
  const fs::path photo_copy = outside_.path() / "photo-copy.jpg";
  EXPECT_EQ(invoke("export_listing_image", args(assets() / "photo.jpg", photo_copy)), json::Value(photo_copy.string()));
  EXPECT_EQ(read_file(photo_copy), kJpeg);
  fs::remove(photo_copy);
  EXPECT_EQ(names_in(target.parent_path()), (std::set<std::string>{"主图.png"})) << "no temporary file left";

  // A generated picture left empty or damaged (a crash before its bytes
  // reached the disk) or cut short (a copy of the home that stopped half
  // way) is refused, and the seller's earlier download at the chosen place
  // stays whole.
  write_file(assets() / "generated" / "d1" / "empty.png", "");
  write_file(assets() / "generated" / "d1" / "damaged.png", "not a picture");
  write_file(assets() / "generated" / "d1" / "cut.png", kPng.substr(0, kPng.size() / 2));
  for (const char* name : {"empty.png", "damaged.png", "cut.png"}) {
    // (the library's own warning may stand before it on the tool's stderr)
    const std::string refused = invoke_error("export_listing_image", args(assets() / "generated" / "d1" / name, target));
    EXPECT_EQ(testing::last_line(refused), "这张图片的文件已损坏或是空的，未下载；请重新生成后再下载") << name << ": " << refused;
  }
  EXPECT_EQ(read_file(target), second);

  write_file(outside_.path() / "blocker", "file");
  write_file(outside_.path() / "chosen" / "notes.txt", "the seller's notes");
  const std::string folder_missing = "保存位置所在的文件夹不存在，请在保存对话框中重新选择";
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {args(" ", target), "生成图片路径不能为空"},
      {args(assets() / "gone.png", target), "找不到已生成图片: 文件或文件夹不存在，请检查它是否已被移动或删除"},
      {args(outside_.path() / "elsewhere.png", target), "只能下载本软件已核验的生成图片"},
      {args(assets().parent_path() / "listing-assets2" / "x.png", target), "只能下载本软件已核验的生成图片"},
      {args(assets() / "generated", target), "只能下载本软件已核验的生成图片"},
      {args(assets() / "photo.jpg", " "), "保存位置不能为空"},
      {args(assets() / "photo.jpg", assets() / "photo.jpg"), "保存位置不能与原图片相同"},
      // The destination is the save dialog's: absolute, in a folder that
      // exists, over nothing but a picture.
      {args(assets() / "photo.jpg", "../../chosen/notes.txt"), "保存位置必须是完整的文件夹路径，请在保存对话框中重新选择"},
      {args(assets() / "photo.jpg", "主图.png"), "保存位置必须是完整的文件夹路径，请在保存对话框中重新选择"},
      {args(assets() / "photo.jpg", outside_.path() / "new" / "deeper" / "a.png"), folder_missing},
      {args(assets() / "photo.jpg", outside_.path() / "blocker" / "a.png"), folder_missing},
      {args(assets() / "photo.jpg", outside_.path() / "chosen" / "notes.txt"),
       "保存位置已有一个不是图片的文件，未覆盖；请换一个文件名"},
      {args(assets() / "photo.jpg", outside_.path() / "chosen"), "保存位置已有一个不是图片的文件，未覆盖；请换一个文件名"},
  };
  for (const auto& [arguments, message] : refusals) {
    EXPECT_EQ(invoke_error("export_listing_image", arguments), message) << arguments;
  }
  EXPECT_FALSE(fs::exists(outside_.path() / "new"));
  EXPECT_EQ(read_file(outside_.path() / "chosen" / "notes.txt"), "the seller's notes");
  EXPECT_EQ(names_in(target.parent_path()), (std::set<std::string>{"主图.png", "notes.txt"}));
  EXPECT_EQ(read_file(assets() / "photo.jpg"), kJpeg);
}

// The saved file holds the format its name says, whatever the picture's own
// file holds: a ".jpg" holding PNG bytes is a file the platform's upload may
// refuse. The picture stays the same (size, colours; a transparent part on
// white in a JPEG), a name of another picture format is refused before
// anything is written, and a name without a picture's extension gets the
// stored bytes.
TEST_F(ListingFileCommandsTest, ASingleExportWritesTheFormatItsNameAsksFor) {
  ASSERT_TRUE(imaging::start_image_library());
  imaging::RgbaImage half_clear(40, 30, imaging::Rgba{200, 40, 40, 255});
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 20; x < 40; ++x) half_clear.set(x, y, imaging::Rgba{0, 0, 0, 0});
  }
  const fs::path folder = assets() / "generated" / "d1";
  write_file(folder / "main.png", *imaging::encode_png(half_clear));
  const std::string photo = lumora::testing::whole_photo("jpg");
  write_file(assets() / "imports" / "photo.jpg", photo);
  const std::string webp = lumora::testing::whole_photo("webp");
  write_file(assets() / "imports" / "photo.webp", webp);
  const fs::path out = outside_.path() / "downloads";
  fs::create_directories(out);
  const auto signature = [](const fs::path& file) { return picture_format(file); };

  struct Case {
    fs::path source;
    std::string name;
    std::optional<ListingPhotoFormat> format;  // none: the stored bytes, unchanged
    std::uint32_t width;
    std::uint32_t height;
  };
  const Case cases[] = {
      {folder / "main.png", "主图.jpg", ListingPhotoFormat::kJpeg, 40, 30},
      {folder / "main.png", "主图.JPEG", ListingPhotoFormat::kJpeg, 40, 30},
      {folder / "main.png", "主图-空格.jpg ", ListingPhotoFormat::kJpeg, 40, 30},
      {folder / "main.png", "主图.png", std::nullopt, 40, 30},
      {folder / "main.png", "主图", std::nullopt, 40, 30},
      {assets() / "imports" / "photo.jpg", "实拍.png", ListingPhotoFormat::kPng, 64, 48},
      {assets() / "imports" / "photo.jpg", "实拍.jpg", std::nullopt, 64, 48},
      {assets() / "imports" / "photo.webp", "实拍2.jpg", ListingPhotoFormat::kJpeg, 64, 48},
  };
  for (const Case& c : cases) {
    const fs::path destination = out / c.name;
    SCOPED_TRACE(destination.string());
    const std::string arguments = json::to_text(
        json::Value::object({{"sourcePath", c.source.string()}, {"destinationPath", destination.string()}}));
    EXPECT_EQ(invoke("export_listing_image", arguments), json::Value(destination.string()));
    if (c.format) {
      EXPECT_EQ(signature(destination), c.format);
    } else {
      EXPECT_EQ(read_file(destination), read_file(c.source));
    }
    auto decoded = imaging::decode_rgba_file(destination);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width(), c.width);
    EXPECT_EQ(decoded->height(), c.height);
  }
  // The JPEG shows the opaque half as it was and the clear half on white.
  auto jpeg = imaging::decode_rgba_file(out / "主图.jpg");
  ASSERT_TRUE(jpeg) << jpeg.error();
  for (auto [x, expected] :
       {std::pair{5u, imaging::Rgba{200, 40, 40, 255}}, std::pair{35u, imaging::Rgba{255, 255, 255, 255}}}) {
    const imaging::Rgba got = jpeg->at(x, 15);
    EXPECT_NEAR(got.r, expected.r, 8) << x;
    EXPECT_NEAR(got.g, expected.g, 8) << x;
    EXPECT_NEAR(got.b, expected.b, 8) << x;
  }

  const std::set<std::string> saved = names_in(out);
  write_file(out / "旧图.webp", webp);
  for (const char* name : {"主图.webp", "主图.GIF", "主图.bmp", "主图.tiff", "旧图.webp"}) {
    const std::string arguments = json::to_text(json::Value::object(
        {{"sourcePath", (folder / "main.png").string()}, {"destinationPath", (out / name).string()}}));
    EXPECT_EQ(invoke_error("export_listing_image", arguments),
              "图片只能保存为 PNG 或 JPEG 格式，未保存；请把文件名改为以 .png 或 .jpg 结尾")
        << name;
  }
  // A picture that cannot be read through is no JPEG to write: the earlier
  // download under that name stays.
  const std::string whole = read_file(folder / "main.png");
  write_file(folder / "cut.png", whole.substr(0, whole.size() / 2));
  const std::string cut = invoke_error(
      "export_listing_image", json::to_text(json::Value::object({{"sourcePath", (folder / "cut.png").string()},
                                                                 {"destinationPath", (out / "主图.jpg").string()}})));
  // (the library's own warning may stand before it on the tool's stderr)
  EXPECT_NE(cut.find("这张图片的文件已损坏或是空的，未下载"), std::string::npos) << cut;
  EXPECT_EQ(signature(out / "主图.jpg"), ListingPhotoFormat::kJpeg);
  std::set<std::string> expected = saved;
  expected.insert("旧图.webp");
  EXPECT_EQ(names_in(out), expected) << "nothing written, no temporary left";
  EXPECT_EQ(read_file(out / "旧图.webp"), webp);
}

// A photo stored byte for byte beyond what the decoder reads whole (its
// pixel cap; or, with 16-bit samples, its decoded-bytes cap) would come out
// of a conversion at half its width and height: the conversion is refused,
// the earlier download under that name stays, and the same photo still
// downloads in its own format.
TEST_F(ListingFileCommandsTest, AConversionRefusesAPhotoTheDecoderWouldReduce) {
  ASSERT_TRUE(imaging::start_image_library());
  struct Case {
    std::string stored;  // under imports/
    int width;
    int height;
    bool sixteen_bit_rgba;
    std::string asked;
    std::string refusal;
  };
  const Case cases[] = {
      {"phone 40MP.jpg", 8000, 5001, false, "主图.png", "图片太大（8000×5001），无法转换为 PNG，未保存；请另存为原格式"},
      {"deep 16-bit.png", 5000, 5000, true, "主图.jpg",
       "图片太大（5000×5000），无法转换为 JPEG，未保存；请另存为原格式"},
  };
  const fs::path out = outside_.path() / "downloads";
  fs::create_directories(out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, c.width, c.height, "bands", c.sixteen_bit_rgba ? 4 : 3, nullptr), 0);
    imaging::VipsImagePtr black_owner(black);
    VipsImage* cast = nullptr;
    ASSERT_EQ(vips_cast(black, &cast, c.sixteen_bit_rgba ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, nullptr), 0);
    imaging::VipsImagePtr cast_owner(cast);
    VipsImage* stored = nullptr;
    ASSERT_EQ(vips_copy(cast, &stored, "interpretation",
                        c.sixteen_bit_rgba ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, nullptr),
              0);
    imaging::VipsImagePtr stored_owner(stored);
    const fs::path source = assets() / "imports" / c.stored;
    fs::create_directories(source.parent_path());
    const int written = c.sixteen_bit_rgba ? vips_pngsave(stored, source.c_str(), "compression", 1, nullptr)
                                           : vips_jpegsave(stored, source.c_str(), "Q", 80, nullptr);
    ASSERT_EQ(written, 0) << imaging::image_library_error();
    const std::string earlier = lumora::testing::whole_photo(c.asked.ends_with(".png") ? "png" : "jpg");
    write_file(out / c.asked, earlier);

    const auto export_as = [&](const std::string& name) {
      return json::to_text(
          json::Value::object({{"sourcePath", source.string()}, {"destinationPath", (out / name).string()}}));
    };
    EXPECT_EQ(invoke_error("export_listing_image", export_as(c.asked)), c.refusal);
    EXPECT_EQ(read_file(out / c.asked), earlier);
    const std::string as_stored = "原格式" + source.extension().string();
    EXPECT_EQ(invoke("export_listing_image", export_as(as_stored)), json::Value((out / as_stored).string()));
    EXPECT_EQ(read_file(out / as_stored), read_file(source));
  }
}

// A download saved into the home's own picture folder would put one draft's
// picture under another draft's record (or over the seller's imported
// photo), or leave a file the next run sweeps away: it is refused, however
// the place is spelled, and every picture of the folder stays as it was.
TEST_F(ListingFileCommandsTest, SingleExportNeverSavesIntoTheAssetFolder) {
  const fs::path d1 = assets() / "generated" / "d1" / "main-01.png";
  const fs::path d2 = assets() / "generated" / "d2" / "main-01.png";
  write_file(d1, kPng + "draft one");
  write_file(d2, kPng + "draft two");
  write_file(assets() / "photo.jpg", kJpeg + "seller photo");
  fs::create_symlink(assets() / "generated" / "d1", outside_.path() / "link-to-d1");
  const std::set<std::string> d1_names = names_in(d1.parent_path());
  auto args = [&](const fs::path& destination) {
    return json::to_text(json::Value::object({{"sourcePath", d2.string()}, {"destinationPath", destination.string()}}));
  };
  const std::string refused = "保存位置在本软件自己的图片文件夹里，未保存；请选择别的文件夹";
  for (const fs::path& destination : {d1, assets() / "photo.jpg", assets() / "generated" / "d1" / "新图.png",
                                      assets() / "主图.png", outside_.path() / "link-to-d1" / "main-01.png",
                                      assets() / "generated" / "d2" / ".." / "d1" / "main-01.png"}) {
    EXPECT_EQ(invoke_error("export_listing_image", args(destination)), refused) << destination;
  }
  EXPECT_EQ(read_file(d1), kPng + "draft one");
  EXPECT_EQ(read_file(d2), kPng + "draft two");
  EXPECT_EQ(read_file(assets() / "photo.jpg"), kJpeg + "seller photo");
  EXPECT_EQ(names_in(d1.parent_path()), d1_names);
  EXPECT_FALSE(fs::exists(assets() / "主图.png"));

  // Anywhere else the download goes as before.
  const fs::path chosen = outside_.path() / "主图.png";
  EXPECT_EQ(invoke("export_listing_image", args(chosen)), json::Value(chosen.string()));
  EXPECT_EQ(read_file(chosen), kPng + "draft two");
}

// The save dialog answers the name the seller typed, a trailing blank or
// line break included: the download goes under exactly that name, and the
// seller's earlier download, whose name differs only by that ending, stays
// as it was. A chosen export folder is taken as given in the same way.
TEST_F(ListingFileCommandsTest, ExportsGoWhereTheSellerChoseEvenWithABlankAtTheEnd) {
  const fs::path source = assets() / "generated" / "d1" / "a.png";
  write_file(source, kPng + "new picture");
  const fs::path folder = outside_.path() / "chosen";
  const fs::path earlier = folder / "主图.png";
  write_file(earlier, kPng + "earlier download");
  for (const std::string ending : {" ", "\n", "\t"}) {
    const fs::path chosen = folder / ("主图.png" + ending);
    SCOPED_TRACE(chosen.string());
    const std::string arguments = json::to_text(
        json::Value::object({{"sourcePath", source.string()}, {"destinationPath", chosen.string()}}));
    EXPECT_EQ(invoke("export_listing_image", arguments), json::Value(chosen.string()));
    EXPECT_EQ(read_file(chosen), kPng + "new picture");
    EXPECT_EQ(read_file(earlier), kPng + "earlier download");
  }

  seed_draft("d1", json::to_text(json::Value::array({json::Value::object(
                       {{"kind", "main"}, {"index", 1}, {"status", "GENERATED"}, {"qualityGate", "PASSED"},
                        {"outputPath", source.string()}})})));
  EXPECT_EQ(invoke_error("export_listing_image_set", export_set("d1", folder.string() + " ")),
            "导出文件夹不存在，请在对话框中重新选择");
  EXPECT_FALSE(fs::exists(folder / "主图-01.png"));
}

TEST_F(ListingFileCommandsTest, SetExportNamesFilesByKindAndCountsSkips) {
  const fs::path generated = assets() / "generated" / "d1";
  write_file(generated / "a.png", kPng + "main");
  write_file(generated / "b.png", kPng + "detail");
  write_file(generated / "c.png", kPng + "unnamed");
  write_file(generated / "empty.png", "");
  write_file(generated / "damaged.png", "not a picture");
  write_file(generated / "cut.png", kPng.substr(0, kPng.size() / 2));
  write_file(outside_.path() / "outside.png", kPng + "outside");
  auto item = [](json::Value extra, const fs::path& file, std::string status = "GENERATED") {
    extra["status"] = status;
    extra["qualityGate"] = "PASSED";
    extra["outputPath"] = file.string();
    return extra;
  };
  json::Value plan = json::Value::array({
      item(json::Value::object({{"kind", "main"}, {"index", 1}}), generated / "a.png"),
      item(json::Value::object({{"kind", "detail"}, {"index", 12}}), generated / "b.png"),
      item(json::Value::object(), generated / "c.png"),
      item(json::Value::object({{"kind", "main"}, {"index", 2}}), generated / "a.png", "FAILED"),
      item(json::Value::object({{"kind", "main"}, {"index", 3}}), outside_.path() / "outside.png"),
      item(json::Value::object({{"kind", "scene"}, {"index", 1}}), generated / "missing.png"),
      // Bytes lost in a crash are no picture to hand the seller.
      item(json::Value::object({{"kind", "scene"}, {"index", 2}}), generated / "empty.png"),
      item(json::Value::object({{"kind", "scene"}, {"index", 3}}), generated / "damaged.png"),
      item(json::Value::object({{"kind", "scene"}, {"index", 4}}), generated / "cut.png"),
  });
  // The export goes by the stored path alone: an item with an asset
  // reference and no path is passed over.
  plan.as_array().push_back(json::Value::object({{"kind", "scene"},
                                                 {"index", 5},
                                                 {"status", "GENERATED"},
                                                 {"qualityGate", "PASSED"},
                                                 {"outputRef", "asset://listing-assets/generated/d1/a.png"}}));
  seed_draft("d1", json::to_text(plan));
  const fs::path folder = outside_.path() / "exports";
  fs::create_directories(folder);

  json::Value first = invoke("export_listing_image_set", export_set(" d1 ", folder));
  EXPECT_EQ(first, json::Value::object({{"directory", fs::canonical(folder).string()},
                                        {"exported_count", 3u},
                                        {"skipped_count", 7u}}));
  EXPECT_EQ(read_file(folder / "主图-01.png"), kPng + "main");
  EXPECT_EQ(read_file(folder / "详情图-12.png"), kPng + "detail");
  EXPECT_EQ(read_file(folder / "详情图-01.png"), kPng + "unnamed");
  invoke("export_listing_image_set", export_set("d1", folder));
  invoke("export_listing_image_set", export_set("d1", folder));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"主图-01.png", "主图-01-2.png", "主图-01-3.png", "详情图-12.png",
                                                     "详情图-12-2.png", "详情图-12-3.png", "详情图-01.png",
                                                     "详情图-01-2.png", "详情图-01-3.png"}));
  EXPECT_EQ(rows("SELECT entity_id, detail_json FROM audit_events WHERE action = 'listing_images.exported' LIMIT 1"),
            "d1|{\"destination\":\"" + fs::canonical(folder).string() +
                "\",\"exportedCount\":3,\"platformCall\":false,\"skippedCount\":7}\n");
}

// A program whose image module is missing cannot tell a whole picture
// from a damaged one: the download, the set export and the restore answer
// the module's refusal, not "damaged", and the set export counts nothing
// as not generated.
TEST_F(ListingFileCommandsTest, WithoutItsImageModuleAWholePictureIsNeverCalledDamaged) {
  const fs::path picture = assets() / "generated" / "d1" / "a.png";
  write_file(picture, kPng);
  const json::Value version = json::Value::object({{"outputPath", picture.string()}});
  seed_draft("d1", json::to_text(json::Value::array({json::Value::object(
                       {{"kind", "main"}, {"index", 1}, {"status", "GENERATED"}, {"qualityGate", "PASSED"},
                        {"outputPath", picture.string()}, {"previousVersions", json::Value::array({version})}})})));
  const fs::path program = outside_.path() / "bin" / "lumora-invoke";
  fs::create_directories(program.parent_path());
  fs::copy_file(LUMORA_INVOKE_PATH, program);
  const fs::path folder = outside_.path() / "exports";
  fs::create_directories(folder);
  const struct {
    const char* command;
    json::Value arguments;
  } cases[] = {
      {"export_listing_image", json::Value::object({{"sourcePath", picture.string()},
                                                    {"destinationPath", (folder / "主图.png").string()}})},
      {"export_listing_image_set", json::Value::object({{"draftId", "d1"}, {"destinationDirectory", folder.string()}})},
      {"restore_listing_image_version",
       json::Value::object({{"input", json::Value::object({{"draft_id", "d1"}, {"kind", "main"}, {"index", 1}})}})},
  };
  const std::string plan_before = rows("SELECT image_plan_json FROM listing_drafts WHERE id = 'd1'");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto result = testing::run_process(
        {program.string(), "--home", home_.path().string(), c.command, json::to_text(c.arguments)});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_NE(result.err.find("图片处理组件无法载入"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("已损坏"), std::string::npos) << result.err;
  }
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(rows("SELECT image_plan_json FROM listing_drafts WHERE id = 'd1'"), plan_before);
}

// A copy under way is never seen under a name the seller opens: the
// source is a pipe whose writer stops half way, and the copy's name appears
// only once the last byte is in. A name already taken is passed over.
TEST(CopyToFirstFreeName, AHalfCopyIsNeverUnderTheSellersName) {
  testing::TempDir dir;
  const fs::path source = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  const fs::path folder = dir.path() / "out";
  write_file(folder / "主图-01.png", kJpeg);
  std::promise<void> half_written;
  std::promise<void> go_on;
  std::thread writer([&] {
    std::ofstream out(source, std::ios::binary);
    out << kPng << std::flush;
    half_written.set_value();
    go_on.get_future().wait();
    out << "rest of the picture";
  });
  auto copy = std::async(std::launch::async, [&] {
    return copy_to_first_free_name(source, folder, {"主图-01.png", "主图-01-2.png"});
  });
  half_written.get_future().wait();
  EXPECT_FALSE(fs::exists(folder / "主图-01-2.png")) << "half a copy under the seller's name";
  go_on.set_value();
  writer.join();

  auto taken = copy.get();
  ASSERT_TRUE(taken) << taken.error();
  ASSERT_TRUE(*taken);
  EXPECT_EQ(**taken, folder / "主图-01-2.png");
  EXPECT_EQ(read_file(folder / "主图-01-2.png"), kPng + "rest of the picture");
  EXPECT_EQ(read_file(folder / "主图-01.png"), kJpeg);
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"主图-01.png", "主图-01-2.png"})) << "no temporary is left";
}

TEST_F(ListingFileCommandsTest, SetExportRefusals) {
  write_file(assets() / "generated" / "x.png", kPng);
  seed_draft("empty", "[]");
  seed_draft("object", "{\"items\":[]}");
  seed_draft("broken", "[{");
  seed_draft("unfinished", "[{\"kind\":\"main\",\"status\":\"GENERATING\"}]");
  // A finished picture, so that only the destination can refuse its export:
  // pictures exported into the asset folder would be swept by the next run
  // of the draft whose folder that is.
  write_file(assets() / "generated" / "one" / "main.png", kPng);
  seed_draft("one", "[{\"kind\":\"main\",\"index\":1,\"status\":\"GENERATED\",\"qualityGate\":\"PASSED\","
                    "\"outputPath\":\"generated/one/main.png\"}]");
  fs::create_directories(assets() / "generated" / "d2");
  fs::create_symlink(assets() / "generated" / "d2", outside_.path() / "link-to-d2");
  write_file(outside_.path() / "file", "x");
  const fs::path folder = outside_.path() / "out";
  fs::create_directories(folder);
  const std::string folder_missing = "导出文件夹不存在，请在对话框中重新选择";
  const std::string in_assets = "导出文件夹在本软件自己的图片文件夹里，未导出；请选择别的文件夹";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {export_set(" ", folder), "商品草稿 ID不能为空"},
      {export_set("empty", " "), "导出文件夹不能为空"},
      {export_set("nobody", folder), "商品草稿 nobody 不存在"},
      {export_set("empty", folder), "这份草稿还没有可导出的已生成图片"},
      {export_set("object", folder), "这份草稿还没有可导出的已生成图片"},
      {export_set("unfinished", folder), "这份草稿还没有可导出的已生成图片"},
      {export_set("empty", outside_.path() / "file"), folder_missing},
      {export_set("empty", outside_.path() / "missing" / "deeper"), folder_missing},
      {export_set("empty", "exports"), "保存位置必须是完整的文件夹路径，请在保存对话框中重新选择"},
      {export_set("one", assets() / "generated" / "d2"), in_assets},
      {export_set("one", assets() / "generated" / "one"), in_assets},
      {export_set("one", assets()), in_assets},
      {export_set("one", outside_.path() / "link-to-d2"), in_assets},
  };
  for (const auto& [arguments, message] : cases) {
    EXPECT_EQ(invoke_error("export_listing_image_set", arguments), message) << arguments;
  }
  EXPECT_TRUE(names_in(assets() / "generated" / "d2").empty());
  EXPECT_EQ(names_in(assets() / "generated" / "one"), (std::set<std::string>{"main.png"}));
  EXPECT_FALSE(fs::exists(outside_.path() / "missing"));
  EXPECT_TRUE(invoke_error("export_listing_image_set", export_set("broken", folder))
                  .starts_with("商品草稿图片计划损坏: "));
  EXPECT_TRUE(names_in(folder).empty());
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'listing_images.exported'"), "0\n");
}

TEST_F(ListingFileCommandsTest, TwoSetExportsAtOnceNeverShareAFile) {
  const fs::path generated = assets() / "generated" / "d1";
  json::Array plan;
  for (int i = 1; i <= 6; ++i) {
    write_file(generated / (std::to_string(i) + ".png"), kPng + std::string(200000, static_cast<char>('a' + i)));
    plan.push_back(json::Value::object({{"kind", "main"}, {"index", i}, {"status", "GENERATED"},
                                        {"qualityGate", "PASSED"},
                                        {"outputPath", (generated / (std::to_string(i) + ".png")).string()}}));
  }
  seed_draft("d1", json::to_text(json::Value(std::move(plan))));
  const fs::path folder = outside_.path() / "shared";
  fs::create_directories(folder);
  auto one = std::async(std::launch::async, [&] { return run("export_listing_image_set", export_set("d1", folder)); });
  auto two = std::async(std::launch::async, [&] { return run("export_listing_image_set", export_set("d1", folder)); });
  EXPECT_EQ(one.get().exit_code, 0);
  EXPECT_EQ(two.get().exit_code, 0);
  EXPECT_EQ(names_in(folder).size(), 12u);
  for (int i = 1; i <= 6; ++i) {
    const std::string stem = "主图-0" + std::to_string(i);
    EXPECT_EQ(read_file(folder / (stem + ".png")), read_file(folder / (stem + "-2.png")));
  }
}

// A home moved (or copied) to another folder keeps its plans' stored
// absolute paths; the set export finds each file by its part below
// "listing-assets". An export that fails after copying removes its copies.
TEST_F(ListingFileCommandsTest, AMovedHomeExportsAndAFailedSetExportLeavesNothing) {
  write_file(assets() / "generated" / "d1" / "a.png", kPng);
  write_file(assets() / "generated" / "d1" / "b.png", kPng);
  const fs::path old_assets = fs::path("/home/earlier-user/.local/share/app.lumora.workstation/listing-assets");
  json::Value plan = json::Value::array({
      json::Value::object({{"kind", "main"}, {"index", 1}, {"status", "GENERATED"}, {"qualityGate", "PASSED"},
                           {"outputPath", (old_assets / "generated" / "d1" / "a.png").string()}}),
      json::Value::object({{"kind", "main"}, {"index", 2}, {"status", "GENERATED"}, {"qualityGate", "PASSED"},
                           {"outputPath", (old_assets / "generated" / "d1" / "b.png").string()}}),
      // Never a way out of the folder.
      json::Value::object({{"kind", "main"}, {"index", 3}, {"status", "GENERATED"}, {"qualityGate", "PASSED"},
                           {"outputPath", (old_assets / ".." / ".." / "secrets" / "key").string()}}),
  });
  seed_draft("d1", json::to_text(plan));
  const fs::path folder = outside_.path() / "exports";
  fs::create_directories(folder);

  json::Value exported = invoke("export_listing_image_set", export_set("d1", folder));
  EXPECT_EQ(exported.find("exported_count")->as_unsigned(), 2u);
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"主图-01.png", "主图-02.png"}));
  EXPECT_EQ(read_file(folder / "主图-01.png"), kPng);

  const fs::path refused = outside_.path() / "refused";
  fs::create_directories(refused);
  exec("CREATE TRIGGER no_export_record BEFORE INSERT ON audit_events WHEN NEW.action = 'listing_images.exported' "
       "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END");
  EXPECT_FALSE(invoke_error("export_listing_image_set", export_set("d1", refused)).empty());
  EXPECT_TRUE(names_in(refused).empty()) << "the refused export's copies are gone";
}

// Exports that meet a full disk part way: the program's file size is
// limited (its signal ignored, so a write past the limit fails as on a full
// disk) to less than the second picture of the set. The refusal leaves no
// copy, no cut file and no temporary, the picture a single export would
// have replaced stands, and nothing is recorded.
TEST_F(ListingFileCommandsTest, ExportsThatMeetAFullDiskLeaveNothingBehind) {
  const std::string large = kPng + std::string(300 * 1024, 'x');
  write_file(assets() / "generated" / "d1" / "a.png", kPng);
  write_file(assets() / "generated" / "d1" / "b.png", large);
  json::Value plan = json::Value::array({
      json::Value::object({{"kind", "main"}, {"index", 1}, {"status", "GENERATED"}, {"qualityGate", "PASSED"},
                           {"outputPath", "generated/d1/a.png"}}),
      json::Value::object({{"kind", "main"}, {"index", 2}, {"status", "GENERATED"}, {"qualityGate", "PASSED"},
                           {"outputPath", "generated/d1/b.png"}}),
  });
  seed_draft("d1", json::to_text(plan));
  const fs::path folder = outside_.path() / "exports";
  fs::create_directories(folder);
  write_file(folder / "主图.png", kJpeg);
  const std::string drafts = rows("SELECT * FROM listing_drafts");
  const std::string audit = rows("SELECT count(*) FROM audit_events");
  // 400 blocks of 512 bytes: the first picture fits, the second does not.
  const auto on_full_disk = [&](std::string_view command, const json::Value& arguments) {
    auto result = testing::run_process({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 400; exec \"$0\" \"$@\"",
                                        LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command),
                                        json::to_text(arguments)});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    return result.err;
  };

  const std::string set = on_full_disk(
      "export_listing_image_set", json::Value::object({{"draftId", "d1"}, {"destinationDirectory", folder.string()}}));
  EXPECT_TRUE(set.starts_with("导出 " + (fs::canonical(folder) / "主图-02.png").string() + " 失败: ")) << set;
  const std::string single = on_full_disk(
      "export_listing_image", json::Value::object({{"sourcePath", (assets() / "generated" / "d1" / "b.png").string()},
                                                   {"destinationPath", (folder / "主图.png").string()}}));
  EXPECT_TRUE(single.starts_with("图片下载失败: ")) << single;
  // A picture written as a JPEG for its name meets the full disk the same way.
  ASSERT_TRUE(imaging::start_image_library());
  imaging::RgbaImage noise(700, 700);
  std::uint32_t seed = 7;
  for (std::uint32_t y = 0; y < 700; ++y) {
    for (std::uint32_t x = 0; x < 700; ++x) {
      seed = seed * 1664525u + 1013904223u;
      noise.set(x, y, imaging::Rgba{static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                                    static_cast<std::uint8_t>(seed >> 8), 255});
    }
  }
  write_file(assets() / "generated" / "d1" / "noise.png", *imaging::encode_png(noise));
  write_file(folder / "主图.jpg", kJpeg);
  const std::string converted = on_full_disk(
      "export_listing_image",
      json::Value::object({{"sourcePath", (assets() / "generated" / "d1" / "noise.png").string()},
                           {"destinationPath", (folder / "主图.jpg").string()}}));
  EXPECT_TRUE(converted.starts_with("图片下载失败: ")) << converted;
  EXPECT_EQ(read_file(folder / "主图.jpg"), kJpeg);
  fs::remove(folder / "主图.jpg");

  EXPECT_EQ(names_in(folder), (std::set<std::string>{"主图.png"})) << "no copy, cut file or temporary is left";
  EXPECT_EQ(read_file(folder / "主图.png"), kJpeg);
  EXPECT_EQ(names_in(outside_.path()), (std::set<std::string>{"exports"})) << "no folder was made";
  EXPECT_EQ(rows("SELECT * FROM listing_drafts"), drafts);
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events"), audit);

  // With room on the disk the same export goes through.
  EXPECT_EQ(*invoke("export_listing_image_set", export_set("d1", folder)).find("exported_count"), json::Value(2u));
  EXPECT_EQ(read_file(folder / "主图-02.png"), large);
}

TEST_F(ListingFileCommandsTest, DeleteKeepsAFolderAnotherDraftStillNames) {
  seed_draft("a.b", "[]");
  seed_draft("a_b", "[]");
  write_file(assets() / "generated" / "a_b" / "main.png", kPng);
  write_file(assets() / "photo.jpg", kJpeg);
  auto delete_args = [](const std::string& id) { return json::to_text(json::Value::object({{"draftId", id}})); };

  json::Value snapshot = invoke("delete_listing_draft", delete_args(" a.b "));
  ASSERT_NE(snapshot.find("listing_drafts"), nullptr);
  EXPECT_EQ(snapshot.find("listing_drafts")->as_array().size(), 1u);
  EXPECT_TRUE(fs::exists(assets() / "generated" / "a_b" / "main.png"));

  invoke("delete_listing_draft", delete_args("a_b"));
  EXPECT_FALSE(fs::exists(assets() / "generated" / "a_b"));
  EXPECT_TRUE(fs::exists(assets() / "photo.jpg"));
  EXPECT_EQ(invoke_error("delete_listing_draft", delete_args("a_b")), "商品草稿 a_b 不存在");
  EXPECT_EQ(invoke_error("delete_listing_draft", delete_args(" ")), "商品草稿 ID不能为空");
  EXPECT_EQ(rows("SELECT entity_id, detail_json FROM audit_events WHERE action = 'listing_draft.cleared' ORDER BY id"),
            "a.b|{\"exportedFilesAffected\":false,\"generatedAssetsRemoved\":false,\"platformCall\":false}\n"
            "a_b|{\"exportedFilesAffected\":false,\"generatedAssetsRemoved\":true,\"platformCall\":false}\n");
}

// A deletion whose audit event is refused (as a full disk refuses it)
// answers the error with the draft and its pictures as they were, and
// leaves no record of a folder to remove; the same deletion then goes
// through and leaves none either.
TEST_F(ListingFileCommandsTest, ADeleteThatAnswersAnErrorKeepsTheDraftAndItsPictures) {
  seed_draft("d1", "[]");
  write_file(assets() / "generated" / "d1" / "main.png", kPng);
  exec("CREATE TRIGGER no_clear_record BEFORE INSERT ON audit_events WHEN NEW.action = 'listing_draft.cleared' "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  EXPECT_FALSE(invoke_error("delete_listing_draft", R"({"draftId":"d1"})").empty());
  EXPECT_EQ(rows("SELECT id FROM listing_drafts"), "d1\n");
  EXPECT_EQ(read_file(assets() / "generated" / "d1" / "main.png"), kPng);
  EXPECT_EQ(rows("SELECT count(*) FROM store_purge_files"), "0\n");

  exec("DROP TRIGGER no_clear_record");
  invoke("delete_listing_draft", R"({"draftId":"d1"})");
  EXPECT_EQ(rows("SELECT count(*) FROM listing_drafts"), "0\n");
  EXPECT_FALSE(fs::exists(assets() / "generated" / "d1"));
  EXPECT_EQ(rows("SELECT count(*) FROM store_purge_files"), "0\n");
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.generatedAssetsRemoved') FROM audit_events "
                 "WHERE action = 'listing_draft.cleared'"),
            "1\n");
}

// A draft id whose folder would be the image studio's never reaches the
// studio's files: identify refuses it, and deleting such a draft kept from
// before removes the row only.
TEST_F(ListingFileCommandsTest, ADraftNamedLikeTheStudiosFolderCannotTouchTheStudiosFiles) {
  write_file(assets() / "generated" / "image-studio" / "studio-task-1" / "set-01.png", kPng);
  write_file(assets() / "references" / "image-studio" / "studio-task-1" / "ref.png", kPng);
  seed_draft("other", "[]");
  EXPECT_EQ(invoke_error("generate_listing_draft",
                         R"({"input":{"id":"image-studio","store_id":"s1","product_name":"牙刷"}})"),
            "商品草稿 ID image-studio 与系统保留的素材目录同名，请换一个草稿 ID");
  EXPECT_EQ(rows("SELECT count(*) FROM listing_drafts WHERE id = 'image-studio'"), "0\n");

  seed_draft("image-studio", "[]");
  invoke("delete_listing_draft", json::to_text(json::Value::object({{"draftId", "image-studio"}})));
  EXPECT_EQ(rows("SELECT count(*) FROM listing_drafts WHERE id = 'image-studio'"), "0\n");
  EXPECT_TRUE(fs::exists(assets() / "generated" / "image-studio" / "studio-task-1" / "set-01.png"));
  EXPECT_TRUE(fs::exists(assets() / "references" / "image-studio" / "studio-task-1" / "ref.png"));
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.generatedAssetsRemoved') FROM audit_events "
                 "WHERE action = 'listing_draft.cleared' AND entity_id = 'image-studio'"),
            "0\n");
}

TEST_F(ListingFileCommandsTest, DeleteIsRefusedWhileAnotherHolderChangesTheDraft) {
  seed_draft("held", "[]");
  write_file(assets() / "generated" / "held" / "main.png", kPng);
  {
    auto guard = DraftGuard::take(paths_.local_data_dir, "held");
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_EQ(invoke_error("delete_listing_draft", "{\"draftId\":\"held\"}"), draft_busy_text("held"));
    EXPECT_EQ(rows("SELECT count(*) FROM listing_drafts WHERE id = 'held'"), "1\n");
    EXPECT_TRUE(fs::exists(assets() / "generated" / "held" / "main.png"));
  }
  invoke("delete_listing_draft", "{\"draftId\":\"held\"}");
  EXPECT_EQ(rows("SELECT count(*) FROM listing_drafts WHERE id = 'held'"), "0\n");
}

TEST_F(ListingFileCommandsTest, ArgumentErrorsNameTheFirstMissingKey) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"delete_listing_draft", "{}",
       "invalid args `draftId` for command `delete_listing_draft`: command delete_listing_draft missing required key draftId"},
      {"export_listing_image_set", "{}",
       "invalid args `draftId` for command `export_listing_image_set`: command export_listing_image_set missing required key draftId"},
      {"export_listing_image_set", "{\"draftId\":\"d\"}",
       "invalid args `destinationDirectory` for command `export_listing_image_set`: command export_listing_image_set "
       "missing required key destinationDirectory"},
      {"export_listing_image", "{\"destinationPath\":\"x\"}",
       "invalid args `sourcePath` for command `export_listing_image`: command export_listing_image missing required key sourcePath"},
      {"import_listing_photo", "{}",
       "invalid args `input` for command `import_listing_photo`: command import_listing_photo missing required key input"},
  };
  for (const auto& [command, arguments, message] : cases) {
    EXPECT_EQ(invoke_error(command, arguments), message) << command << " " << arguments;
  }
  EXPECT_TRUE(invoke_error("delete_listing_draft", "{\"draftId\":7}").starts_with("invalid args `draftId` for command `delete_listing_draft`: invalid type"));
  EXPECT_TRUE(invoke_error("import_listing_photo", "{\"input\":5}").starts_with("invalid args `input` for command `import_listing_photo`: "));
}

}  // namespace
}  // namespace lumora::listing
