// The HTTP clients of the model calls, one builder per purpose, and the
// image-address lookup of an image-generation answer.
//
//   text      4 s connect / 20 s total   gateway, text tasks, balance query
//   planning  8 s connect / 180 s total  product copy and image-set planning
//   media     8 s connect / 180 s total  vision tasks, image generation and download
//
// A text answer is bounded by the tokens the call asks for, a few hundred
// kilobytes at most even with the model's reasoning; the text client stops
// reading at kTextModelAnswerMaxBytes, so a service that streams tens of
// megabytes is a failed call and never a reply. The planning and media
// clients keep the library's default bound.
//
// No builder sets a user agent or default headers. Each call builds a fresh
// client, so nothing is pooled between calls. The time-outs are service
// settings ("ai.text_client.connect_ms", "ai.text_client.total_ms",
// "ai.planning_client.*", "ai.media_client.*") with the values above as
// defaults, so the program can be pointed at a slow fake with short waits.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/value.h"
#include "common/result.h"
#include "net/http_client.h"

namespace lumora::net {

inline constexpr std::uint64_t kTextModelAnswerMaxBytes = 4ull * 1024 * 1024;

// The configured time-outs of each purpose (defaults above).
ClientTimeouts text_client_timeouts();
ClientTimeouts planning_client_timeouts();
ClientTimeouts media_client_timeouts();

// Each gives a fresh client, or the purpose's failure text followed by the
// library's error: "无法创建模型客户端: ", "无法创建商品策划模型客户端: ",
// "无法创建视觉与生图客户端: ".
Result<HttpClient> build_text_model_client(ClientTimeouts timeouts = text_client_timeouts());
Result<HttpClient> build_planning_model_client(ClientTimeouts timeouts = planning_client_timeouts());
// `pinned`: the media service's name with the addresses its caller screened
// (a lent service's), which every request to that name then connects to.
Result<HttpClient> build_media_model_client(ClientTimeouts timeouts = media_client_timeouts(),
                                            std::optional<PinnedHost> pinned = std::nullopt);

// The image address of an image-generation answer after the first lookup:
// `found` (the string at "/data/0/url") when present, else the string at
// "/images/0/url" of the answer when it is a string, else none.
std::optional<std::string> find_generated_image_url(std::optional<std::string> found, const json::Value& answer);

// The same lookup under the name the AI task calls use.
inline std::optional<std::string> fallback_images_url(std::optional<std::string> found, const json::Value& answer) {
  return find_generated_image_url(std::move(found), answer);
}

}  // namespace lumora::net
