// Where this build's tree, tools and test data are, for every test file.
// The paths are compiled into one object (build_paths.cpp) and every test
// file reads them through these names, so a test object does not depend on
// the folder the tree was checked out into: a second checkout of the same
// sources finds its test objects in the compiler cache. The build includes
// this header in every test file.
#pragma once

namespace lumora::build_paths {

extern const char kSourceDir[];
extern const char kTestDataDir[];
extern const char kBinaryDir[];
extern const char kInvoke[];
extern const char kSignRelease[];
extern const char kImaging[];
extern const char kProgram[];
extern const char kE2eProgram[];
extern const char kSegmentationModelsDir[];
extern const char kNode[];

}  // namespace lumora::build_paths

#ifndef LUMORA_SOURCE_DIR
#define LUMORA_SOURCE_DIR (::lumora::build_paths::kSourceDir)
#endif
#ifndef LUMORA_TEST_DATA_DIR
#define LUMORA_TEST_DATA_DIR (::lumora::build_paths::kTestDataDir)
#endif
#ifndef LUMORA_BINARY_DIR
#define LUMORA_BINARY_DIR (::lumora::build_paths::kBinaryDir)
#endif
#ifndef LUMORA_INVOKE_PATH
#define LUMORA_INVOKE_PATH (::lumora::build_paths::kInvoke)
#endif
#ifndef LUMORA_SIGN_RELEASE_PATH
#define LUMORA_SIGN_RELEASE_PATH (::lumora::build_paths::kSignRelease)
#endif
#ifndef LUMORA_IMAGING_PATH
#define LUMORA_IMAGING_PATH (::lumora::build_paths::kImaging)
#endif
#ifndef LUMORA_PROGRAM_PATH
#define LUMORA_PROGRAM_PATH (::lumora::build_paths::kProgram)
#endif
#ifndef LUMORA_E2E_PROGRAM_PATH
#define LUMORA_E2E_PROGRAM_PATH (::lumora::build_paths::kE2eProgram)
#endif
#ifndef LUMORA_SEGMENTATION_MODELS_DIR
#define LUMORA_SEGMENTATION_MODELS_DIR (::lumora::build_paths::kSegmentationModelsDir)
#endif
#ifndef LUMORA_NODE_PATH
#define LUMORA_NODE_PATH (::lumora::build_paths::kNode)
#endif
