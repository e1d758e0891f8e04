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

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::imaging {

// The SHA-256 of the model file released with the program, recorded
// together with that file; an empty digest matches no file, so nothing runs
// until it is recorded (see README).
inline constexpr std::string_view kSegmentationModelSha256 = "";

// The service setting that replaces the expected digest, honoured only in a
// process that called allow_segmentation_digest_setting().
inline constexpr std::string_view kSegmentationDigestSetting = "segmentationModelSha256";

// Test programs call this at start so that a test can run a small model of
// its own; the desktop program never does.
void allow_segmentation_digest_setting();

// The digest a model file must have: the setting when allowed and given,
// else kSegmentationModelSha256.
std::string expected_segmentation_digest();

// The file's SHA-256 as 64 lowercase hexadecimal characters, read in blocks
// of 64 KiB; or "无法读取本地模型或图片文件: " / "无法校验本地模型或图片文件: "
// followed by the system's text when opening / reading fails.
Result<std::string> hash_local_file(const std::filesystem::path& file);

// True only for a 64-character digest equal to a 64-character expected one.
bool segmentation_digest_matches(std::string_view digest, std::string_view expected);

// Makes sure <asset_dir>/models/u2netp.onnx holds a copy whose digest is
// `expected`, copying <resource_dir>/models/u2netp.onnx when the copy is
// missing or differs (verify, copy, verify, replace), and returns that path.
// Errors, in the order met: the digest texts above; "安装包缺少本地商品分割模型，
// 未调用生图服务"; "本地商品分割模型校验失败，未调用生图服务"; "无法建立本地分割模型目录: ",
// "无法准备本地商品分割模型: " + cause; "本地商品分割模型复制校验失败，未调用生图服务"
// (temporary file removed); "无法替换校验异常的本地商品分割模型: ",
// "无法启用本地商品分割模型: " + cause (temporary file left behind).
Result<std::filesystem::path> install_segmentation_model(const std::filesystem::path& asset_dir,
                                                         const std::filesystem::path& resource_dir,
                                                         std::string_view expected);

}  // namespace lumora::imaging
