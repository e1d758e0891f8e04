/*
 * Calls the image model and makes the backgrounds of composed pictures. A prompt with a reference
 * goes out through the retrying call, which uploads an upright copy and reads the error text to
 * decide whether to ask again. A background is either filled in memory or goes from prompt to one
 * model call, decoding and fitting to size. The two model calls differ on purpose-relevant points:
 * the first refuses model substitution and retries, the second allows it and returns its first
 * error.
 */
#include "image_studio/studio_image_model.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "common/service_config.h"
#include "common/text.h"
#include "imaging/image_library.h"
#include "imaging/opaque_picture.h"
#include "imaging/upright_upload.h"
#include "net/http_client.h"
#include "net/model_clients.h"

namespace lumora::image_studio {
namespace {

using namespace std::chrono_literals;

// Each entry is spliced into the prompt as its whole setting line. The length is tied to the
// literal 4 in `desk_environment`, so both change together.
constexpr std::array<std::string_view, 4> kDeskEnvironments = {
    "浅胡桃木色桌面，背景是虚化的浅木色墙面与一扇白色窗框，左前方 45 度暖白窗光，桌面有柔和的光斑",
    "浅色原木桌面，背景是虚化的米白色墙面，右上方柔和顶光，整体干净偏暖",
    "深胡桃木桌面，背景是虚化的灰色墙面与远处一株绿植，右侧窗光斜射，画面安静克制",
    "浅灰色水泥质感桌面，背景是虚化的木质层架与暖光，左上侧柔光，画面中性高级",
};

// Three calls at most: the waits before the second and the third.
std::array<std::chrono::milliseconds, 2> rate_limit_waits() {
  const ServiceConfig& config = service_config();
  return {config.millis(kRateLimitFirstWaitSetting, 20s), config.millis(kRateLimitSecondWaitSetting, 45s)};
}

}  // namespace

std::string reference_mime_type(const std::filesystem::path& picture) {
  const std::string extension = ascii_lower(picture.extension().string());
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".webp") return "image/webp";
  // Also the answer for a name with no extension; the file's bytes are not looked at.
  return "image/png";
}

bool is_rate_limited(std::string_view error) {
  // Digits have no letter case, so this runs before a lowered copy is made.
  if (error.find("429") != std::string_view::npos) return true;
  const std::string lowered = ascii_lower(error);
  return lowered.find("rate limit") != std::string::npos || lowered.find("ipm limit") != std::string::npos;
}

Result<ai_gateway::GeneratedProductImage> call_image_model_with_retry(const StudioImageContext& context,
                                                                      std::string_view prompt,
                                                                      const std::filesystem::path& reference,
                                                                      bool portrait, const Pause& pause,
                                                                      const StopSignal* closing) {
  // Sent upright, as every local step sees it; the copy lives through the retries.
  const imaging::UprightUpload upload = LUMORA_TRY(imaging::UprightUpload::of(reference));
  // The type is taken from the copy's name, not the reference's, so it matches the file that is
  // sent.
  const ai_gateway::ImageEditReference edit{upload.path(), reference_mime_type(upload.path())};
  const auto waits = rate_limit_waits();
  for (std::size_t attempt = 0;; ++attempt) {
    auto image = ai_gateway::generate_product_image(context.base_url, context.image_model, context.api_key, prompt,
                                                    edit, portrait, /*allow_model_substitution=*/false,
                                                    net::media_client_timeouts(), context.pinned_host);
    // With two waits, attempts 0 and 1 may go on and attempt 2 returns whatever it got, so
    // `waits[attempt]` stays in range. Another wait in the array would also mean another call.
    if (image.has_value() || attempt == waits.size() || !is_rate_limited(image.error())) return image;
    // At the close the provider that refused is not asked again: the pause
    // wakes at once, and the refusal is the answer.
    const auto closed = [closing] { return closing != nullptr && closing->requested(); };
    if (closed()) return image;
    (pause ? pause : sleep_pause)(waits[attempt]);
    // Asked again because the close may come during the wait; without this one more call would go
    // out.
    if (closed()) return image;
  }
}

// Any index is valid: 5 gives entry 1. The view points at static text.
std::string_view desk_environment(std::uint32_t index) { return kDeskEnvironments[index % 4]; }

std::string empty_desk_prompt(std::uint32_t index) {
  // Only the setting line depends on the index, so items 1 and 5 send the same prompt.
  std::string prompt = "生成一张“空桌面”的室内摄影照片，用作电商画面的背景。\n环境：";
  prompt += desk_environment(index);
  prompt +=
      "\n构图（硬性要求）：这是一张什么都没有摆的桌子。桌面占整幅画面三分之二以上，画面最上方的三分之一是虚化背景；"
      "整张照片里只有桌面、墙面/窗户和光线，除此之外不放任何东西。"
      "\n画面里不允许出现：商品、产品、包装、笔记本电脑、显示器、键盘、鼠标、杯子、笔、纸张、书籍、托盘、摆件、花朵、"
      "任何文字或字母或数字或水印。"
      "\n质感要求：真实材质、真实景深、真实光影层次；不要纯色平涂，不要模板化的渐变和空展示台，不要 3D 渲染感。";
  return prompt;
}

// A new kind counts as drawn, and costs a model call, unless it is listed here.
bool desk_background_is_drawn(const ImageStudioPlanItem& item) {
  return item.kind != "detail" && item.kind != "main" && item.kind != "sku";
}

Result<imaging::RgbaImage> generate_empty_desk_background(const ImageStudioPlanItem& item,
                                                         const StudioImageContext& context, std::uint32_t width,
                                                         std::uint32_t height) {
  // Must come before the next test: "detail" is not drawn either and would come out white.
  if (item.kind == "detail") return studio_gradient_background(width, height);
  if (!desk_background_is_drawn(item)) return imaging::RgbaImage(width, height, {255, 255, 255, 255});
  // Without a key the service would refuse; nothing is sent.
  if (is_blank(context.api_key)) return fail(std::string("没有生图密钥，未调用生图服务"));

  // No reference picture is sent. A square size asks for landscape, as `width < height` is false.
  auto photo = LUMORA_TRY(ai_gateway::generate_product_image(context.base_url, context.image_model, context.api_key,
                                                             empty_desk_prompt(item.index), std::nullopt,
                                                             width < height, /*allow_model_substitution=*/true,
                                                             net::media_client_timeouts(), context.pinned_host));
  auto decoded = imaging::decode_model_picture(std::move(photo.bytes));
  if (!decoded.has_value()) return fail(kBackgroundUndecodable + decoded.error());
  // The picture's own size need not be the one asked for. A failed fit gets the same prefix as a
  // failed decode.
  auto background = imaging::cover_fit_rgba(decoded->get(), width, height);
  if (!background.has_value()) return fail(kBackgroundUndecodable + background.error());
  return background;
}

imaging::RgbaImage studio_gradient_background(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  imaging::RgbaImage image(width, height);
  const auto channel = [](float top, float bottom, float e) {
    // The cast drops the fraction; the clamp keeps the value within a byte.
    return static_cast<std::uint8_t>(std::clamp(top * (1.0f - e) + bottom * e, 0.0f, 255.0f));
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    // A one-row picture is its top row.
    const float t = height > 1 ? static_cast<float>(y) / static_cast<float>(height - 1) : 0.0f;
    // Squaring keeps the upper part light for longer: half way down, e is 0.25 and red is 241.5,
    // stored as 241, where a straight blend gives 237.
    const float e = t * t;
    const imaging::Rgba colour{channel(246, 228, e), channel(246, 229, e), channel(248, 234, e), 255};
    for (std::uint32_t x = 0; x < width; ++x) image.set(x, y, colour);
  }
  return image;
}

}  // namespace lumora::image_studio
