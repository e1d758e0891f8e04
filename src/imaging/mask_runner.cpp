/*
 * Turns a photo into a product mask by running an ONNX network on the CPU through OpenCV. A run
 * reads and hashes the model file, loads the network unless this thread already holds one for that
 * digest, converts the photo to a tensor, runs the network and scales its output back. The digest
 * is checked before the bytes reach a parser, and the model facts are read before the run because
 * they supply the input size and the output name. Failures come back as error results, including
 * the exceptions OpenCV throws.
 */
#include "imaging/mask_runner.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/hashing.h"
#include "imaging/image_library.h"
#include "imaging/onnx_model_facts.h"
#include "imaging/segmentation_model.h"

namespace lumora::imaging {
namespace {

// Indexed by channel in the order of the pixel bytes. A red byte of 255 becomes (1 - 0.485) /
// 0.229, about 2.249.
constexpr std::array<float, 3> kMeans = {0.485F, 0.456F, 0.406F};
constexpr std::array<float, 3> kDeviations = {0.229F, 0.224F, 0.225F};

// Reads the whole file into memory so that hashing and parsing work on the same bytes. The
// iterators stop silently on a read error, hence the check of bad() afterwards. Messages carry the
// file name without its folder.
Result<std::string> read_model_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("无法打开模型文件 " + file.filename().string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("无法读取模型文件 " + file.filename().string());
  return bytes;
}

// The photo's colours at the model's input size, normalised, channel-first.
Result<cv::Mat> input_tensor(const RgbaImage& photo, int height, int width) {
  VipsImagePtr rgba = LUMORA_TRY(vips_image_from(photo));
  VipsImage* rgb_raw = nullptr;
  // Takes three bands from band 0, which drops alpha.
  if (vips_extract_band(rgba.get(), &rgb_raw, 0, "n", 3, nullptr) != 0) return fail(image_library_error());
  VipsImagePtr rgb(rgb_raw);
  VipsImagePtr scaled = LUMORA_TRY(resize_to(rgb.get(), width, height, ResizeFilter::kTriangle));
  std::size_t size = 0;
  // The buffer comes from GLib's allocator and has to be released with its matching free function.
  std::unique_ptr<void, GFree> pixels(vips_image_write_to_memory(scaled.get(), &size));
  // The loop below reads exactly three bytes per pixel, so any other size must stop here.
  if (!pixels || size != static_cast<std::size_t>(width) * height * 3) return fail(image_library_error());
  const auto* bytes = static_cast<const std::uint8_t*>(pixels.get());

  const int shape[] = {1, 3, height, width};
  cv::Mat tensor(4, shape, CV_32F);
  auto* out = tensor.ptr<float>();
  // Offset from one colour plane to the next. At 320 x 320 it is 102400, so the green of pixel 5
  // moves from byte 16 to element 102405.
  const std::size_t plane = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < plane; ++i) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      out[channel * plane + i] =
          (static_cast<float>(bytes[i * 3 + channel]) / 255.0F - kMeans[channel]) / kDeviations[channel];
    }
  }
  return tensor;
}

// The model's first output scaled back to the photo's size, as 0..255.
Result<GreyImage> mask_from_output(const cv::Mat& output, std::uint32_t width, std::uint32_t height) {
  if (output.dims != 4 || output.size[0] != 1 || output.size[1] < 1) {
    return fail(std::string("模型输出不是 [1, 1, H, W] 张量"));
  }
  const int out_height = output.size[2];
  const int out_width = output.size[3];
  // A view of the first channel without copying; the cast is needed because this constructor takes
  // a non-const pointer.
  cv::Mat plane(out_height, out_width, CV_32F, const_cast<float*>(output.ptr<float>()));
  cv::Mat contiguous = plane.clone();
  VipsImagePtr raw(vips_image_new_from_memory_copy(contiguous.data, contiguous.total() * sizeof(float), out_width,
                                                   out_height, 1, VIPS_FORMAT_FLOAT));
  if (!raw) return fail(image_library_error());
  VipsImagePtr scaled =
      LUMORA_TRY(resize_to(raw.get(), static_cast<int>(width), static_cast<int>(height), ResizeFilter::kLanczos3));
  std::size_t size = 0;
  std::unique_ptr<void, GFree> values(vips_image_write_to_memory(scaled.get(), &size));
  GreyImage mask(width, height);
  // Requires one float for each mask pixel before the loop reads them.
  if (!values || size != mask.bytes().size() * sizeof(float)) return fail(image_library_error());
  const auto* floats = static_cast<const float*>(values.get());
  for (std::size_t i = 0; i < mask.bytes().size(); ++i) {
    // NaN passes through a clamp unchanged and cannot be rounded to a byte, so it becomes 0 first.
    // Lanczos can overshoot at sharp edges, which the clamp cuts off. A value of 0.5 gives 127.5
    // and is stored as 128.
    const float value = std::isnan(floats[i]) ? 0.0F : std::clamp(floats[i], 0.0F, 1.0F);
    mask.bytes()[i] = static_cast<std::uint8_t>(std::lround(value * 255.0F));
  }
  return mask;
}

// The network last loaded on this thread, with the digest its bytes were
// verified against: a worker cutting out one photo after another parses the
// model once. A model file with other bytes is another key and loads anew.
struct KeptNetwork {
  std::string digest;
  // Kept beside the network because each run needs the input size and output name, not just the
  // one that loads it.
  OnnxModelFacts facts;
  cv::dnn::Net net;
};

}  // namespace

Result<GreyImage> OnnxMaskRunner::run(const MaskRunnerSettings& settings, const RgbaImage& photo) {
  if (photo.empty()) return fail(std::string("商品原图尺寸为空"));
  // The bytes parsed are the bytes checked: a file swapped after the install
  // check is never run.
  const std::string model = LUMORA_TRY(read_model_bytes(settings.model_file));
  const std::string digest = sha256_hex(model);
  if (!segmentation_digest_matches(digest, settings.expected_digest)) {
    return fail(std::string("模型文件在校验后发生变化"));
  }
  thread_local std::optional<KeptNetwork> kept;
  try {
    if (!kept || kept->digest != digest) {
      // Dropping the old network first avoids holding two at once, and a failed load leaves
      // nothing behind under the wrong digest.
      kept.reset();
      const OnnxModelFacts facts = LUMORA_TRY(read_onnx_model_facts(model));
      cv::dnn::Net net = cv::dnn::readNetFromONNX(model.data(), model.size());
      net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
      kept = KeptNetwork{digest, facts, std::move(net)};
    }
    // Each side falls back separately, so a model may fix one and leave the other open.
    const int height = kept->facts.input_height > 0 ? kept->facts.input_height : settings.open_input_side;
    const int width = kept->facts.input_width > 0 ? kept->facts.input_width : settings.open_input_side;
    cv::Mat input = LUMORA_TRY(input_tensor(photo, height, width));
    cv::dnn::Net& net = kept->net;
    cv::setNumThreads(settings.intra_op_threads);
    net.setInput(input);
    cv::Mat output = net.forward(kept->facts.first_output);
    return mask_from_output(output, photo.width(), photo.height());
  } catch (const cv::Exception& error) {
    // A network that threw may be left half-run, so it is discarded and the next call on this
    // thread parses the model again.
    kept.reset();
    return fail("模型运行失败: " + std::string(error.err.empty() ? error.what() : error.err));
  }
}

}  // namespace lumora::imaging
