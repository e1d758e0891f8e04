#include "imaging/segmentation_model.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/hashing.h"
#include "common/ids.h"
#include "common/service_config.h"
#include "common/system_error.h"

namespace lumora::imaging {
namespace {

constexpr std::string_view kModelFile = "u2netp.onnx";
constexpr std::string_view kMissingInInstallation = "安装包缺少本地商品分割模型，未调用生图服务";
constexpr std::string_view kSourceMismatch = "本地商品分割模型校验失败，未调用生图服务";
constexpr std::string_view kCopyMismatch = "本地商品分割模型复制校验失败，未调用生图服务";

bool is_regular_file_followed(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The digests of the model files read so far, each with the size and time
// of change the file had when it was read. The studio asks for the state of
// the model once per planned task at every refresh of its list, every few
// seconds while a run is going; reading the whole model each time would hash
// megabytes for a file that has not changed. A file whose size or time
// differs is read again.
struct KnownDigest {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type changed;
  std::string digest;
};

std::mutex g_known_mutex;
std::map<std::string, KnownDigest>& known_digests() {
  static std::map<std::string, KnownDigest> known;
  return known;
}

std::optional<std::string> model_file_digest(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  const std::filesystem::file_time_type changed = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  const std::string key = file.string();
  {
    std::lock_guard lock(g_known_mutex);
    const auto found = known_digests().find(key);
    if (found != known_digests().end() && found->second.size == size && found->second.changed == changed) {
      return found->second.digest;
    }
  }
  auto digest = hash_local_file(file);
  if (!digest) return std::nullopt;
  // A file changed while it was read keeps no digest: the next ask reads it again.
  const std::uintmax_t size_after = std::filesystem::file_size(file, error);
  const std::filesystem::file_time_type changed_after = std::filesystem::last_write_time(file, error);
  if (!error && size_after == size && changed_after == changed) {
    std::lock_guard lock(g_known_mutex);
    known_digests()[key] = KnownDigest{size, changed, *digest};
  }
  return std::move(*digest);
}

}  // namespace

std::string expected_segmentation_digest() {
  return service_config().test_text(kSegmentationDigestSetting, kSegmentationModelSha256);
}

Result<std::string> hash_local_file(const std::filesystem::path& file) {
  auto digest = sha256_hex_file_detailed(file);
  if (digest) return std::move(*digest);
  const FileDigestError& error = digest.error();
  if (error.step == FileDigestStep::kOpen) return fail("无法读取本地模型或图片文件: " + error.cause);
  return fail("无法校验本地模型或图片文件: " + error.cause);
}

Result<std::filesystem::path> install_segmentation_model(const std::filesystem::path& asset_dir,
                                                         const std::filesystem::path& resource_dir,
                                                         std::string_view expected) {
  const std::filesystem::path models = asset_dir / "models";
  const std::filesystem::path installed = models / kModelFile;
  if (is_regular_file_followed(installed)) {
    const std::string digest = LUMORA_TRY(hash_local_file(installed));
    if (segmentation_digest_matches(digest, expected)) return installed;
  }

  const std::filesystem::path source = resource_dir / "models" / kModelFile;
  if (!is_regular_file_followed(source)) return fail(std::string(kMissingInInstallation));
  const std::string source_digest = LUMORA_TRY(hash_local_file(source));
  if (!segmentation_digest_matches(source_digest, expected)) return fail(std::string(kSourceMismatch));

  std::error_code error;
  std::filesystem::create_directories(models, error);
  if (error) return fail("无法建立本地分割模型目录: " + error_code_text(error));

  const std::filesystem::path temporary = models / ("u2netp-" + uuid_hyphenated(random_uuid_v4()) + ".tmp");
  std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    // A copy cut short (a full disk, a failing one) keeps every byte it got
    // under its temporary name: up to the whole model, taken again at each
    // later attempt and never used. It goes with the failure, so a retry on
    // a nearly full disk does not eat the room the seller freed.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail("无法准备本地商品分割模型: " + error_code_text(error));
  }
  // From here on a failure takes the temporary copy with it: the model is
  // copied again at every attempt, and copies nobody uses would pile up a
  // model's size at each run while the fault stands.
  const auto copy_digest = hash_local_file(temporary);
  if (!copy_digest || !segmentation_digest_matches(*copy_digest, expected)) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (!copy_digest) return fail(copy_digest.error());
    return fail(std::string(kCopyMismatch));
  }
  LUMORA_TRY(replace_installed_model(temporary, installed));
  return installed;
}

Status replace_installed_model(const std::filesystem::path& temporary, const std::filesystem::path& installed) {
  const auto give_up = [&](std::string text) -> Status {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail(std::move(text));
  };
  // Removed as a file on purpose: a folder standing at the installed path is
  // not replaced but reported. A file already gone is what the removal was
  // for: another run that found the same damaged model removed it first.
  if (::unlink(installed.c_str()) != 0 && errno != ENOENT) {
    return give_up("无法替换校验异常的本地商品分割模型: " + errno_text(errno));
  }
  std::error_code error;
  std::filesystem::rename(temporary, installed, error);
  if (error) return give_up("无法启用本地商品分割模型: " + error_code_text(error));
  return {};
}

SegmentationModelState segmentation_model_state(const std::filesystem::path& asset_dir,
                                                const std::filesystem::path& resource_dir,
                                                std::string_view expected) {
  bool found = false;
  for (const std::filesystem::path& file :
       {asset_dir / "models" / kModelFile, resource_dir / "models" / kModelFile}) {
    if (!is_regular_file_followed(file)) continue;
    found = true;
    const auto digest = model_file_digest(file);
    if (digest && segmentation_digest_matches(*digest, expected)) return SegmentationModelState::kReady;
  }
  return found ? SegmentationModelState::kMismatched : SegmentationModelState::kMissing;
}

std::string segmentation_model_problem(SegmentationModelState state) {
  switch (state) {
    case SegmentationModelState::kReady:
      return "";
    case SegmentationModelState::kMissing:
      return "本机缺少本地抠图模型 u2netp.onnx，本地抠图合成无法运行。" + std::string(kSegmentationModelHelp) + "。";
    case SegmentationModelState::kMismatched:
      break;
  }
  return "本机的本地抠图模型 u2netp.onnx 与发布的文件不一致（大小或 SHA-256 摘要不符），本地抠图合成无法运行。" +
         std::string(kSegmentationModelHelp) + "。";
}

}  // namespace lumora::imaging
