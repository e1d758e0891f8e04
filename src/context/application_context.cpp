/*
 * Assembles the application context from its separately built parts and answers front-end requests
 * from the finished record.
 */
#include "context/application_context.h"

namespace lumora::context {

// The parts that can fail come first, so an error returns before the record is assembled.
Result<ApplicationContext> generated_context(FrontEndAssets assets) {
  ApplicationConfig config = LUMORA_TRY(application_config());
  PackageIdentity package = LUMORA_TRY(package_identity());
  PermissionAuthority permissions = LUMORA_TRY(front_end_permission_authority());
  return ApplicationContext{
      .config = std::move(config),
      .package = std::move(package),
      .byte_buffer = std::nullopt,
      .default_window_icon = default_window_icon(),
      .permissions = std::move(permissions),
      .assets = std::make_unique<const FrontEndAssets>(std::move(assets)),
      .extra = std::nullopt,
  };
}

// Needs a context that still holds its assets: one that was moved from has a null pointer here.
Result<FrontEndFile> serve_front_end_file(const ApplicationContext& context, std::string_view request_path) {
  return serve_front_end_file(*context.assets, context.config.app.security.content_security_policy, request_path);
}

}  // namespace lumora::context
