// The background-removal model file "u2netp.onnx": it ships in the
// installation's resource folder and runs only from a verified copy in the
// listing asset folder. Every model run first makes sure that copy stands
// and matches the expected SHA-256; a model file with another digest is
// never run.
//
// Also the file digest of the cut-out cache and the recognition cache.
//
// Thread-safety: any thread may call these at once. Concurrent installs
// each copy to their own temporary file; the last rename wins. No lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::imaging {

// The SHA-256 and size of the released model file (U2-Net's small variant,
// "u2netp.onnx"); only a file with this digest is run (see README).
inline constexpr std::string_view kSegmentationModelSha256 =
    "309c8469258dda742793dce0ebea8e6dd393174f89934733ecc8b14c76f4ddd8";
inline constexpr std::uint64_t kSegmentationModelBytes = 4'574'861;

// Where a seller puts the model, in the seller's words; appended to every
// text that says the local cut-out cannot run.
inline constexpr std::string_view kSegmentationModelHelp =
    "请把背景去除模型文件 u2netp.onnx（4,574,861 字节）放进数据文件夹的 listing-assets/models/，"
    "或安装文件夹的 models/（见使用手册「商品图工具 · 抠图模型」），放好后重试";

// The test override (common/service_config.h) that replaces the expected
// digest, so that a test can run a small model of its own; the desktop
// program's configuration never honours it.
inline constexpr std::string_view kSegmentationDigestSetting = "segmentationModelSha256";

// The digest a model file must have: the test override when honoured and
// given, else kSegmentationModelSha256.
std::string expected_segmentation_digest();

// The file's SHA-256 as 64 lowercase hexadecimal characters, read in blocks
// of 64 KiB; or "无法读取本地模型或图片文件: " / "无法校验本地模型或图片文件: "
// followed by the system's text when opening / reading fails.
Result<std::string> hash_local_file(const std::filesystem::path& file);

// True only for a 64-character digest equal to a 64-character expected one.
inline bool segmentation_digest_matches(std::string_view digest, std::string_view expected) {
  return digest.size() == 64 && expected.size() == 64 && digest == expected;
}

// Makes sure <asset_dir>/models/u2netp.onnx holds a copy whose digest is
// `expected`, copying <resource_dir>/models/u2netp.onnx when the copy is
// missing or differs (verify, copy, verify, replace), and returns that path.
// Errors, in the order met: the digest texts above; "安装包缺少本地商品分割模型，
// 未调用生图服务"; "本地商品分割模型校验失败，未调用生图服务"; "无法建立本地分割模型目录: ",
// "无法准备本地商品分割模型: " + cause (the partial copy removed);
// "本地商品分割模型复制校验失败，未调用生图服务", then those of
// replace_installed_model. No failure leaves a temporary file behind.
Result<std::filesystem::path> install_segmentation_model(const std::filesystem::path& asset_dir,
                                                         const std::filesystem::path& resource_dir,
                                                         std::string_view expected);

// The last step of an install: removes what stands at `installed` as a file
// (nothing standing there, or a file another install removed meanwhile, is
// no failure) and renames the verified `temporary` copy to it. Errors:
// "无法替换校验异常的本地商品分割模型: " + cause (a folder there, say),
// "无法启用本地商品分割模型: " + cause; on either the temporary copy is removed.
Status replace_installed_model(const std::filesystem::path& temporary, const std::filesystem::path& installed);

// Whether a model run could start now, read without copying or writing
// anything: ready when the asset folder's copy or the resource folder's file
// has the expected digest; missing when neither folder holds the file;
// mismatched when a file stands there with another digest (or cannot be
// read). A file whose size and time of change are those it had when this
// process last read it is not read again.
enum class SegmentationModelState { kReady, kMissing, kMismatched };
SegmentationModelState segmentation_model_state(const std::filesystem::path& asset_dir,
                                                const std::filesystem::path& resource_dir,
                                                std::string_view expected);

// "" when ready; else the seller's text naming what is wrong, with the help.
std::string segmentation_model_problem(SegmentationModelState state);

}  // namespace lumora::imaging
