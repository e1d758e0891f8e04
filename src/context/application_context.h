// The application context: the one record the window shell needs before it
// opens a window: the configuration, the package identity, the default window
// icon, the permission authority and the embedded front-end files. The
// start-up builds it once with generated_context, before the event loop runs;
// nothing in it changes afterwards.
//
// Thread-safety: built on one thread; afterwards read-only, readable from any
// thread without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/app_configuration.h"
#include "context/embedded_files.h"
#include "context/frontend_permissions.h"
#include "context/window_icon.h"

namespace lumora::context {

struct ApplicationContext {
  ApplicationConfig config;
  PackageIdentity package;
  std::optional<std::vector<std::uint8_t>> byte_buffer;  // absent
  WindowIcon default_window_icon;
  PermissionAuthority permissions;
  std::unique_ptr<const FrontEndAssets> assets;  // owned; lives as long as the context
  std::optional<std::string> extra;  // absent
};

// Builds the context around the caller's front-end files, which the context
// owns from then on. Its inputs are constants of the build, so it fails only
// if one of them were wrong (a version or address that does not parse, a
// window pattern that does not compile); the start-up then exits with 101.
Result<ApplicationContext> generated_context(FrontEndAssets assets);

// Answers a request of the application's own origin from the context's
// files under its configured policy (see serve_front_end_file).
Result<FrontEndFile> serve_front_end_file(const ApplicationContext& context, std::string_view request_path);

}  // namespace lumora::context
