// The studio's way to the image model, and the backgrounds of its locally
// composed pictures.
//
// `call_image_model_with_retry` sends one set-image prompt with the
// product's reference picture and rides out the media service's rate
// limits: after a rate-limited answer it waits (20 s, then 45 s; service
// settings "image_studio.rate_limit_first_wait_ms" and
// "image_studio.rate_limit_second_wait_ms") and asks again, three calls at
// most. `generate_empty_desk_background` gives a composed picture its
// background: the studio gradient for detail screens, plain white for main
// and SKU screens, and otherwise a photograph of an empty desk drawn by the
// image model in one of four fixed settings.
//
// Blocking, on the caller's thread; the waits block that thread and nothing
// else. No shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ai_gateway/image_generation.h"
#include "common/pause.h"
#include "common/result.h"
#include "image_studio/studio_image_context.h"
#include "image_studio/studio_records.h"
#include "imaging/rgba_image.h"

namespace lumora::image_studio {

inline constexpr std::string_view kRateLimitFirstWaitSetting = "image_studio.rate_limit_first_wait_ms";
inline constexpr std::string_view kRateLimitSecondWaitSetting = "image_studio.rate_limit_second_wait_ms";
inline constexpr char kBackgroundUndecodable[] = "背景模型返回的图片无法解码：";

// The MIME type a reference picture is sent with, from its file name alone:
// ".jpg"/".jpeg" → "image/jpeg", ".webp" → "image/webp" (any letter case),
// everything else "image/png".
std::string reference_mime_type(const std::filesystem::path& picture);

// True when the gateway's error text tells of a rate limit: it holds "429",
// or "rate limit" or "ipm limit" in any ASCII letter case.
bool is_rate_limited(std::string_view error);

// Generates one set image from the prompt and the reference picture (never
// with model substitution). Returns the first success, or the error of the
// first call that is not rate-limited, or the third rate-limited error.
// `pause` does the waiting; tests pass one that sleeps nothing. Once
// `closing` (null: none) is asked for, a rate-limited call is not retried:
// its error is returned.
Result<ai_gateway::GeneratedProductImage> call_image_model_with_retry(const StudioImageContext& context,
                                                                      std::string_view prompt,
                                                                      const std::filesystem::path& reference,
                                                                      bool portrait,
                                                                      const Pause& pause = sleep_pause,
                                                                      const StopSignal* closing = nullptr);

// The desk setting of a background, by the item's index modulo 4.
std::string_view desk_environment(std::uint32_t index);
// The full desk-photo prompt for that setting.
std::string empty_desk_prompt(std::uint32_t index);

// A width x height background for the item (8-bit RGBA): "detail" → the
// studio gradient and "main" or "sku" → white, both without a model call;
// any other kind → an empty-desk photo, one call with model substitution
// allowed, scaled to cover the size and cut around the centre. Errors: the
// gateway's text unchanged, or kBackgroundUndecodable with the decoder's
// cause; the caller falls back to the gradient.
Result<imaging::RgbaImage> generate_empty_desk_background(const ImageStudioPlanItem& item,
                                                         const StudioImageContext& context, std::uint32_t width,
                                                         std::uint32_t height);

// Whether the item's background is the image model's empty-desk photo (any
// kind but "detail", "main" and "sku"): a picture the model may have drawn
// an object into, to be checked before a product is laid onto it.
bool desk_background_is_drawn(const ImageStudioPlanItem& item);

// A soft vertical gradient from (246, 246, 248) at the top to (228, 229, 234)
// at the bottom, eased by the square of the height; opaque. Empty when a side
// is 0.
imaging::RgbaImage studio_gradient_background(std::uint32_t width, std::uint32_t height);

}  // namespace lumora::image_studio
