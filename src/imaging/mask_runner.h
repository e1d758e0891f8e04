// The salient-object mask runner: runs the background-removal model over an
// upright photo and gives its mask, 8-bit grey at the photo's size (255 =
// surely product). Behind a small interface so that tests can hand in masks
// of their own; the real runner is OnnxMaskRunner.
//
// Thread-safety: run() may be called from several threads at once; the
// real runner keeps one loaded network per thread and shares nothing.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

// How a run is set up: the installed, digest-checked model file and the
// digest it must still have when it is read, the threads of the model run
// (the only ones set; CPU), and the input side when the model leaves it
// open.
struct MaskRunnerSettings {
  std::filesystem::path model_file;
  std::string expected_digest;
  int intra_op_threads = 2;
  int open_input_side = 320;
};

class MaskRunner {
 public:
  virtual ~MaskRunner() = default;
  // The mask of `photo` (its colours; alpha is ignored), or the runner's
  // error text.
  virtual Result<GreyImage> run(const MaskRunnerSettings& settings, const RgbaImage& photo) = 0;
};

// The model on OpenCV's DNN module. The photo is scaled to the model's
// declared input size with a triangle filter, normalised per channel as
// (value / 255 - mean) / deviation with ImageNet's means and deviations in
// R, G, B order, laid out channel-first; the first output is scaled back to
// the photo's size with Lanczos3, clamped to 0..1, times 255 and rounded.
// The model file is read on every run and its bytes are checked against the
// expected digest; the network parsed from them is kept per thread, keyed
// by that digest, so a worker parses a model once.
class OnnxMaskRunner : public MaskRunner {
 public:
  Result<GreyImage> run(const MaskRunnerSettings& settings, const RgbaImage& photo) override;
};

}  // namespace lumora::imaging
