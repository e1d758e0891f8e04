// What the mask runner needs to know of an ONNX model before it runs it and
// that the DNN module does not tell: the height and width the model declares
// for its first graph input (an [N, C, H, W] tensor) and the name of its
// first graph output. Read straight from the protocol-buffer bytes of the
// file; nothing else of the model is looked at.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::imaging {

struct OnnxModelFacts {
  int input_height = 0;  // 0 when left open (a named or missing dimension)
  int input_width = 0;
  std::string first_output;
};

// The facts, or "模型文件不是有效的 ONNX 格式" with what was wrong.
Result<OnnxModelFacts> read_onnx_model_facts(std::string_view model_bytes);

}  // namespace lumora::imaging
