// The image call: asks an OpenAI-compatible image service for a product
// image, generated from a prompt or edited from the seller's reference
// photo, and gives back the image bytes as the service delivered them.
//
// Two request forms: the SiliconFlow form (JSON to "images/generations",
// the reference as a data URL) and the OpenAI form ("images/generations"
// with JSON, "images/edits" with a multipart form). An image that comes as
// an address is downloaded without the key, on a fresh media client, and
// the download stops at 50 MiB whatever the headers declare. An address
// outside the configured service's own origin is fetched in the client's
// checked mode (https, public hosts only, every redirect checked).
//
// Blocking, on the caller's thread; no shared state, so calls on several
// threads are independent. Every failure text has the key masked out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/model_clients.h"

namespace lumora::ai_gateway {

inline constexpr std::uint64_t kMaxGeneratedImageBytes = 52'428'800;

inline constexpr std::string_view kRouteReferenceEdit = "REFERENCE_EDIT_UNCONTROLLED";
inline constexpr std::string_view kRouteBackgroundGeneration = "BACKGROUND_GENERATION";

struct ImageEditReference {
  std::filesystem::path path;
  std::string mime_type;  // "image/jpeg", "image/webp", "image/png", ...
};

struct GeneratedProductImage {
  std::string bytes;            // the encoded image, never empty
  std::string requested_model;  // the model argument, trimmed
  std::string model;            // the model id sent (after substitution)
  std::string route;            // kRouteReferenceEdit or kRouteBackgroundGeneration
};

// Generates (no reference) or edits (with a reference) one product image.
// The prompt is sent unchanged; the model and key are trimmed. With
// allow_model_substitution, the SiliconFlow form replaces the retired FLUX
// model by Kolors, and Kolors by the edit model when a reference is given.
// Time-outs default to the media client's (8 s connect, 180 s total).
// `pinned`, for a service whose name its caller looked up and screened (a
// lent one), holds those addresses: the call and a download from the
// service's own origin connect to them only, never looking the name up again.
Result<GeneratedProductImage> generate_product_image(std::string_view base_url, std::string_view model,
                                                     std::string_view api_key, std::string_view prompt,
                                                     const std::optional<ImageEditReference>& reference,
                                                     bool portrait, bool allow_model_substitution,
                                                     net::ClientTimeouts timeouts = net::media_client_timeouts(),
                                                     const std::optional<net::PinnedHost>& pinned = std::nullopt);

}  // namespace lumora::ai_gateway
