// The checks of the addresses a seller types into a provider profile: the
// provider's API address (also checked again before every connection test)
// and the recommended-configuration link shown beside the profile.
//
// Plain http stays allowed for API addresses on any host: local and LAN
// model servers (Ollama, self-hosted routers) are commonly served without
// TLS. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::ai_model_center {

inline constexpr std::string_view kApiAddressInvalid = "API 地址必须是有效网址";
inline constexpr std::string_view kApiAddressSchemeRefused = "API 地址只支持 http 或 https";
inline constexpr std::string_view kApiAddressHasCredentials = "API 地址不能包含账号或密码";
inline constexpr std::string_view kConfigLinkInvalid = "推荐配置链接必须是有效网址";
inline constexpr std::string_view kConfigLinkWithoutHost = "推荐配置链接必须包含域名";
inline constexpr std::string_view kConfigLinkNotHttps = "推荐配置链接只允许 HTTPS（本地开发可使用 localhost/127.0.0.1）";
inline constexpr std::string_view kConfigLinkHasCredentials = "推荐配置链接不能包含账号或密码";

// Accepts a provider's API address and returns it trimmed (Unicode white
// space) and without trailing "/", otherwise unchanged. In order: an empty
// address asks for a real one with an example; it must parse as an absolute
// web address; its scheme must be http or https; its host must not be one of
// the documentation placeholder domains or under one ("<host> 是示例占位地址
// …"); it must carry no user name or password.
Result<std::string> validate_api_base_url(std::string_view address);

// Accepts a recommended-configuration link (already trimmed) and returns it
// as the parser writes it back (scheme and host lower case, default port
// dropped, "/" for an empty path). In order: it must parse, have a host, be
// https (or http on localhost, 127.0.0.1 or [::1]) and carry no user name or
// password.
Result<std::string> validate_recommended_config_url(std::string_view link);

}  // namespace lumora::ai_model_center
