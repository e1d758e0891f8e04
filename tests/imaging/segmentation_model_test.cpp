#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/hashing.h"
#include "common/json/json.h"
#include "common/service_config.h"
#include "imaging/segmentation_model.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

const std::string kModel = "model bytes standing in for the network";

struct Folders {
  TempDir temp;
  fs::path assets = temp / "listing-assets";
  fs::path resources = temp / "resources";
  fs::path installed = assets / "models" / "u2netp.onnx";
  std::string digest = sha256_hex(kModel);

  void ship(const std::string& bytes) {
    fs::create_directories(resources / "models");
    write_bytes(resources / "models" / "u2netp.onnx", bytes);
  }

  std::vector<std::string> temporary_files() const {
    std::vector<std::string> names;
    if (!fs::exists(assets / "models")) return names;
    for (const auto& entry : fs::directory_iterator(assets / "models")) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
  }
};

TEST(LocalFileDigest, HashesWholeFilesAndNamesTheFailingStep) {
  TempDir temp;
  write_bytes(temp / "empty", "");
  EXPECT_EQ(*hash_local_file(temp / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string big(200'000, 'x');  // several 64 KiB blocks
  write_bytes(temp / "big", big);
  EXPECT_EQ(*hash_local_file(temp / "big"), sha256_hex(big));
  EXPECT_TRUE(hash_local_file(temp / "missing").error().starts_with("无法读取本地模型或图片文件: "));
  fs::create_directory(temp / "folder");
  EXPECT_TRUE(hash_local_file(temp / "folder").error().starts_with("无法校验本地模型或图片文件: "));
}

TEST(SegmentationModelInstall, CopiesVerifiesAndReplacesOnlyWhatDiffers) {
  Folders f;
  // Nothing installed, nothing shipped.
  EXPECT_EQ(install_segmentation_model(f.assets, f.resources, f.digest).error(),
            "安装包缺少本地商品分割模型，未调用生图服务");

  f.ship(kModel);
  auto first = install_segmentation_model(f.assets, f.resources, f.digest);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, f.installed);
  EXPECT_EQ(read_bytes(f.installed), kModel);

  // An intact copy is used without looking at the installation.
  fs::remove_all(f.resources);
  EXPECT_EQ(*install_segmentation_model(f.assets, f.resources, f.digest), f.installed);

  // One changed byte: replaced from the installation, same path.
  f.ship(kModel);
  std::string damaged = kModel;
  damaged[3] ^= 1;
  write_bytes(f.installed, damaged);
  EXPECT_EQ(*install_segmentation_model(f.assets, f.resources, f.digest), f.installed);
  EXPECT_EQ(read_bytes(f.installed), kModel);
  EXPECT_TRUE(f.temporary_files().empty());
}

TEST(SegmentationModelInstall, RefusesWrongFilesAndLeavesNoCopyBesideAFolder) {
  {
    // A wrong file in the installation: refused before anything is copied.
    Folders f;
    f.ship(kModel + "!");
    EXPECT_EQ(install_segmentation_model(f.assets, f.resources, f.digest).error(),
              "本地商品分割模型校验失败，未调用生图服务");
    EXPECT_FALSE(fs::exists(f.assets / "models"));
  }
  {
    // An empty expected digest matches no file, not even an empty one.
    Folders f;
    f.ship("");
    EXPECT_EQ(install_segmentation_model(f.assets, f.resources, "").error(),
              "本地商品分割模型校验失败，未调用生图服务");
  }
  {
    // A folder at the installed path cannot be removed as a file.
    Folders f;
    f.ship(kModel);
    fs::create_directories(f.installed / "inside");
    auto result = install_segmentation_model(f.assets, f.resources, f.digest);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("无法替换校验异常的本地商品分割模型: ")) << result.error();
    EXPECT_GT(result.error().size(), std::string("无法替换校验异常的本地商品分割模型: ").size());
    // Every run meets the folder again; none may leave a model's size behind.
    EXPECT_EQ(f.temporary_files(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(f.installed / "inside"));
  }
}

// Two runs that both find the installed model damaged both remove it: the
// one that comes second finds it gone, which is what it meant to do. A step
// that cannot finish takes its temporary copy with it.
TEST(SegmentationModelInstall, ReplacingIsDoneWhenTheOldFileIsAlreadyGoneAndLeavesNoCopyOnFailure) {
  struct Case {
    std::string_view name;
    std::function<void(const Folders&)> arrange;  // what stands at the installed path
    fs::path (*target)(const Folders&);
    std::string_view error;  // its start; empty for success
  };
  const auto installed = [](const Folders& f) { return f.installed; };
  const Case cases[] = {
      {"already gone", [](const Folders&) {}, installed, ""},
      {"a damaged model", [](const Folders& f) { write_bytes(f.installed, "damaged"); }, installed, ""},
      {"a folder", [](const Folders& f) { fs::create_directories(f.installed / "inside"); }, installed,
       "无法替换校验异常的本地商品分割模型: "},
      {"a folder that is gone", [](const Folders&) {},
       [](const Folders& f) { return f.assets / "models" / "gone" / "u2netp.onnx"; }, "无法启用本地商品分割模型: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    fs::create_directories(f.assets / "models");
    const fs::path temporary = f.assets / "models" / "u2netp-copy.tmp";
    write_bytes(temporary, kModel);
    c.arrange(f);
    const auto replaced = replace_installed_model(temporary, c.target(f));
    if (c.error.empty()) {
      ASSERT_TRUE(replaced) << replaced.error();
      EXPECT_EQ(read_bytes(f.installed), kModel);
    } else {
      ASSERT_FALSE(replaced);
      EXPECT_TRUE(replaced.error().starts_with(c.error)) << replaced.error();
    }
    EXPECT_EQ(f.temporary_files(), std::vector<std::string>{});
  }
}

// A copy that meets a full disk part way (here a file-size limit in a child,
// its signal ignored, so the write past it fails as on a full disk) leaves
// nothing in the models folder: its partial bytes would otherwise stay for
// good and, on a nearly full disk, take again at each attempt the room the
// seller freed. With room again, the next call installs the model.
TEST(SegmentationModelInstall, ACopyCutShortByAFullDiskLeavesNothingBehind) {
  Folders f;
  const std::string model(256 * 1024, 'm');
  f.ship(model);
  const std::string digest = sha256_hex(model);
  fs::create_directories(f.assets / "models");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = install_segmentation_model(f.assets, f.resources, digest);
    ::_exit(!result && result.error().starts_with("无法准备本地商品分割模型: ") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-short copy did not answer its failure";
  EXPECT_EQ(f.temporary_files(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(f.installed));

  EXPECT_EQ(*install_segmentation_model(f.assets, f.resources, digest), f.installed);
  EXPECT_EQ(read_bytes(f.installed), model);
  EXPECT_EQ(f.temporary_files(), std::vector<std::string>{});
}

// The released u2netp.onnx: 4,574,861 bytes, this SHA-256 (and MD5
// 8e83ca70e441ab06c318d82300c84806). A slip in either figure would leave the
// seller's correctly placed file refused.
TEST(SegmentationModelDigest, IsTheReleasedFilesDigest) {
  EXPECT_EQ(kSegmentationModelSha256, "309c8469258dda742793dce0ebea8e6dd393174f89934733ecc8b14c76f4ddd8");
  EXPECT_EQ(kSegmentationModelBytes, 4'574'861u);
  EXPECT_NE(kSegmentationModelHelp.find("u2netp.onnx（4,574,861 字节）"), std::string_view::npos);
}

TEST(SegmentationModelState, TellsReadyMissingAndMismatchedWithoutWritingAnything) {
  struct Case {
    const char* name;
    const char* installed;  // nullptr: no file
    const char* shipped;
    SegmentationModelState state;
  };
  const std::string other = "other bytes";
  const Case cases[] = {
      {"neither folder holds it", nullptr, nullptr, SegmentationModelState::kMissing},
      {"the shipped file matches", nullptr, kModel.c_str(), SegmentationModelState::kReady},
      {"the installed copy matches", kModel.c_str(), nullptr, SegmentationModelState::kReady},
      {"a stale copy beside a matching shipped file", other.c_str(), kModel.c_str(), SegmentationModelState::kReady},
      {"only other files", other.c_str(), other.c_str(), SegmentationModelState::kMismatched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    if (c.installed != nullptr) {
      fs::create_directories(f.installed.parent_path());
      write_bytes(f.installed, c.installed);
    }
    if (c.shipped != nullptr) f.ship(c.shipped);
    EXPECT_EQ(segmentation_model_state(f.assets, f.resources, f.digest), c.state);
    if (c.installed != nullptr) {
      EXPECT_EQ(read_bytes(f.installed), c.installed);
    } else {
      EXPECT_FALSE(fs::exists(f.installed));
    }
  }
  EXPECT_EQ(segmentation_model_problem(SegmentationModelState::kReady), "");
  for (SegmentationModelState state : {SegmentationModelState::kMissing, SegmentationModelState::kMismatched}) {
    const std::string problem = segmentation_model_problem(state);
    EXPECT_NE(problem.find("listing-assets/models/"), std::string::npos) << problem;
  }
}

TEST(SegmentationModelDigest, IsTheBuiltInOneUnlessTheConfigurationHonoursTestOverrides) {
  {
    const ServiceConfig plain(*json::parse(R"({"segmentationModelSha256":"abc"})"));
    ScopedServiceConfigOverride scoped(plain);
    EXPECT_EQ(expected_segmentation_digest(), kSegmentationModelSha256);
  }
  // As a test program's configuration has it.
  const ServiceConfig honoured(*json::parse(R"({"segmentationModelSha256":"abc"})"), TestOverrides::kHonoured);
  ScopedServiceConfigOverride scoped(honoured);
  EXPECT_EQ(expected_segmentation_digest(), "abc");
  EXPECT_TRUE(segmentation_digest_matches(std::string(64, 'a'), std::string(64, 'a')));
  EXPECT_FALSE(segmentation_digest_matches(std::string(63, 'a'), std::string(63, 'a')));
  EXPECT_FALSE(segmentation_digest_matches("", ""));
}

}  // namespace
}  // namespace lumora::imaging
