// The build passes the paths to this file alone (LUMORA_BUILD_*).
#include "support/build_paths.h"

namespace lumora::build_paths {

// A const at namespace scope has internal linkage by default in C++. The extern declarations in
// the included header are what let other files link to these arrays, so each name needs one there.
const char kSourceDir[] = LUMORA_BUILD_SOURCE_DIR;
const char kTestDataDir[] = LUMORA_BUILD_TEST_DATA_DIR;
const char kBinaryDir[] = LUMORA_BUILD_BINARY_DIR;
const char kInvoke[] = LUMORA_BUILD_INVOKE;
const char kSignRelease[] = LUMORA_BUILD_SIGN_RELEASE;
const char kImaging[] = LUMORA_BUILD_IMAGING;
const char kProgram[] = LUMORA_BUILD_PROGRAM;
const char kE2eProgram[] = LUMORA_BUILD_E2E_PROGRAM;
const char kSegmentationModelsDir[] = LUMORA_BUILD_SEGMENTATION_MODELS_DIR;
const char kNode[] = LUMORA_BUILD_NODE;

}  // namespace lumora::build_paths
