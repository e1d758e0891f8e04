// Where the text-model API key comes from. The message path reads the key
// through this and nothing more of the program's state; the application
// state is the one source in the program, tests hand in their own.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace lumora::domain {

class ModelKeySource {
 public:
  virtual ~ModelKeySource() = default;
  // A copy of the key, or nothing when none is held; a failure when the key
  // cannot be read.
  virtual Result<std::optional<std::string>> model_key() const = 0;
};

}  // namespace lumora::domain
