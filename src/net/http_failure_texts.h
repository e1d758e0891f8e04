// What a request that got no usable answer says to the seller, in Chinese
// with what to do: the HTTP library's own texts ("Couldn't connect to
// server", "Timeout was reached" ...) help nobody at the counter. A time-out
// always says "超时" and a failed connection "连接", which is how the model
// call records tell the two apart. A time-out after the request went out is
// the server's slowness, not the network's: it says so, and never "连接".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora::net {

inline constexpr std::string_view kInvalidAddressText = "网址格式无效；请检查网址是否完整、正确";
inline constexpr std::string_view kTooManyRedirectsText = "网址跳转次数过多，已停止访问；请检查网址是否正确";
inline constexpr std::string_view kTimedOutText = "连接服务器超时；请检查网络连接后重试";
inline constexpr std::string_view kAnswerTimedOutText =
    "服务器答复超时：请求已送达，但服务器在限定时间内没有答完；服务可能正忙，请稍后重试";
inline constexpr std::string_view kOutOfMemoryText = "内存不足，无法发出网络请求；请关闭其他程序后重试";
inline constexpr std::string_view kNetworkLibraryMissingText =
    "网络组件无法载入（缺失或损坏），未发出请求；请重新安装本程序后重试";
inline constexpr std::string_view kInvalidHeaderText = "请求头含有无效字符，未发出请求";
inline constexpr std::string_view kStoppedText = "程序正在关闭，请求已中止；下次启动后会重新发送";

// The text for a failed transfer: the library's result `curl_code` and the
// system's error number behind a failed connection (0 when none).
std::string transfer_failure_text(int curl_code, int os_error);

// A body that passed its limit of `limit` bytes.
std::string body_too_large_text(std::uint64_t limit);

}  // namespace lumora::net
