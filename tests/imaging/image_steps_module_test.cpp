// The programs reach the image library and the model runtime only through
// the image steps module, loaded at the first image step: the programs do
// not link either library, an installed program finds the module in
// ../lib/lumora/modules, and a program without a usable module answers a Chinese
// refusal through the command's error instead of crashing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "imaging/image_steps_module.h"
#include "support/bad_photos.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

fs::path built_module() { return fs::path(LUMORA_BINARY_DIR) / kImageStepsModuleFile; }

TEST(ImageStepsModule, TheProgramsLinkNeitherTheImageLibraryNorTheModelRuntime) {
  for (const fs::path& program : {fs::path(LUMORA_PROGRAM_PATH), fs::path(LUMORA_INVOKE_PATH)}) {
    auto dynamic = lumora::testing::run_process({"/usr/bin/readelf", "-d", program.string()});
    ASSERT_EQ(dynamic.exit_code, 0) << dynamic.err;
    EXPECT_NE(dynamic.out.find("(NEEDED)"), std::string::npos) << program;
    for (const char* library : {"libvips", "libopencv", "libgobject", "libglib"}) {
      EXPECT_EQ(dynamic.out.find(library), std::string::npos) << program << " needs " << library;
    }
  }
  auto module = lumora::testing::run_process({"/usr/bin/readelf", "-d", built_module().string()});
  ASSERT_EQ(module.exit_code, 0) << module.err;
  EXPECT_NE(module.out.find("libvips"), std::string::npos);
  EXPECT_NE(module.out.find("libopencv_dnn"), std::string::npos);
}

// A copy of lumora-invoke in a folder laid out as each case says imports a
// photo (decoded by the module) or refuses it.
TEST(ImageStepsModule, AnImageStepRunsWithTheModuleAndIsRefusedInChineseWithoutIt) {
  lumora::testing::TempDir root;
  const fs::path photo = root.path() / "photo.png";
  write_file(photo, lumora::testing::whole_photo("png"));
  const std::string arguments =
      json::to_text(json::Value::object({{"input", json::Value::object({{"source_path", photo.string()}})}}));

  enum class Damage { kNone, kNotAModule, kCutShort };
  struct Case {
    const char* name;
    const char* module_place;  // beside the program's folder, or nullptr
    Damage damage;
    bool imports;
  };
  const Case cases[] = {
      {"installed", "lib/lumora/modules", Damage::kNone, true},
      {"beside", "bin", Damage::kNone, true},
      {"missing", nullptr, Damage::kNone, false},
      {"damaged", "bin", Damage::kNotAModule, false},
      // An interrupted copy: the headers whole, the later segments gone.
      {"cut short", "bin", Damage::kCutShort, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path prefix = root.path() / c.name;
    fs::create_directories(prefix / "bin");
    const fs::path program = prefix / "bin" / "lumora-invoke";
    fs::copy_file(LUMORA_INVOKE_PATH, program);
    if (c.module_place != nullptr) {
      const fs::path module = prefix / c.module_place / kImageStepsModuleFile;
      fs::create_directories(module.parent_path());
      if (c.damage == Damage::kNotAModule) {
        write_file(module, "\x7f" "ELF not really");
      } else {
        fs::copy_file(built_module(), module);
        if (c.damage == Damage::kCutShort) fs::resize_file(module, fs::file_size(module) / 2);
      }
    }
    const fs::path home = prefix / "home";
    auto result =
        lumora::testing::run_process({program.string(), "--home", home.string(), "import_listing_photo", arguments});
    if (c.imports) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      auto answer = json::parse(result.out);
      ASSERT_TRUE(answer) << result.out;
      EXPECT_EQ(answer->find("format")->as_string(), "PNG");
    } else {
      EXPECT_EQ(result.exit_code, 1) << result.out;
      EXPECT_NE(result.err.find("图片处理组件无法载入"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(std::string(kImageStepsModuleFile)), std::string::npos) << result.err;
      for (const auto& entry : fs::recursive_directory_iterator(home)) {
        EXPECT_NE(entry.path().extension(), ".png") << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace lumora::imaging
