// The checks of the addresses a seller types into a provider profile: the
// provider's API address (also checked again before every connection test)
// and the recommended-configuration link shown beside the profile.
//
// Both give the address as the parser writes it back, and that form is what
// is stored and requested: a text that one reader takes for one host and
// another for a different one is refused, never passed on as typed.
//
// Plain http stays allowed for API addresses on any host: local and LAN
// model servers (Ollama, self-hosted routers) are commonly served without
// TLS. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::ai_model_center {

inline constexpr std::string_view kApiAddressName = "API 地址";
inline constexpr std::string_view kApiAddressInvalid = "API 地址必须是有效网址";
inline constexpr std::string_view kApiAddressSchemeRefused = "API 地址只支持 http 或 https";
inline constexpr std::string_view kApiAddressHasCredentials = "API 地址不能包含账号或密码";
inline constexpr std::string_view kApiAddressAmbiguous =
    "API 地址写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写";
inline constexpr std::string_view kConfigLinkInvalid = "推荐配置链接必须是有效网址";
inline constexpr std::string_view kConfigLinkWithoutHost = "推荐配置链接必须包含域名";
inline constexpr std::string_view kConfigLinkNotHttps = "推荐配置链接只允许 HTTPS（本地开发可使用 localhost/127.0.0.1）";
inline constexpr std::string_view kConfigLinkHasCredentials = "推荐配置链接不能包含账号或密码";
inline constexpr std::string_view kConfigLinkAmbiguous =
    "推荐配置链接写法有歧义（协议、主机或端口有两种读法），请填写标准网址";

// Accepts a provider's API address and returns it as the parser writes it
// back (scheme and host in lower case, international names in their ASCII
// form, numeric hosts in dotted decimal, a default port dropped), without
// trailing "/". The text is first trimmed (Unicode white space) and loses
// its trailing "/". In order: an empty address asks for a real one with an
// example; it must parse as an absolute web address; its scheme must be
// http or https; a plain reading of the text must find the same scheme, host
// and port (kApiAddressAmbiguous); its host must not be one of the
// documentation placeholder domains or under one ("<host> 是示例占位地址
// …"); it must carry no user name or password, nor a secret in its query
// (net::refuse_secret_query: "API 地址的参数「key」是密钥…"), nor any
// query or fragment at all (the endpoint is joined after the whole text:
// "API 地址" + ai_gateway::kQueryOrFragmentText).
Result<std::string> validate_api_base_url(std::string_view address);

// Accepts a recommended-configuration link (already trimmed) and returns it
// as the parser writes it back (scheme and host lower case, default port
// dropped, "/" for an empty path). In order: it must parse, have a host, be
// https (or http on localhost, 127.0.0.1 or [::1]), read the same plainly
// (kConfigLinkAmbiguous) and carry no user name or password.
Result<std::string> validate_recommended_config_url(std::string_view link);

// Whether the text reads as a web address that carries a user name or a
// password (the settings' model and media addresses are refused so: such a
// password would be stored, audited and shown back in the clear).
bool address_has_credentials(std::string_view address);

}  // namespace lumora::ai_model_center
