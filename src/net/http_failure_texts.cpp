/*
 * Turns the outcome of a failed libcurl transfer into one Chinese sentence for the seller, while
 * libcurl's own English text goes to the system log. Result codes that call for the same advice
 * share a case, and sentences that are fixed constants come from the header. The function reports
 * only; it does not retry or change the transfer.
 */
#include "net/http_failure_texts.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include "common/system_error.h"
#include "common/system_log.h"

namespace lumora::net {

std::string transfer_failure_text(int curl_code, int os_error) {
  // Logged before the switch, so the log still tells apart codes that share one sentence below.
  log_system_text("libcurl", curl_easy_strerror(static_cast<CURLcode>(curl_code)));
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OPERATION_TIMEDOUT: return std::string(kTimedOutText);
    case CURLE_COULDNT_RESOLVE_HOST: return host_lookup_text(0);
    case CURLE_COULDNT_RESOLVE_PROXY: return "无法解析代理服务器的主机名；请检查系统的代理设置";
    // os_error is used only in this case; with 0 there is no system reason to name, so general
    // advice stands in its place.
    case CURLE_COULDNT_CONNECT:
      // The system's reason (refused, unreachable ...) in its Chinese words.
      return os_error != 0 ? fmt::format("无法连接到服务器：{}", errno_text(os_error))
                           : std::string("无法连接到服务器；请检查网址和网络连接后重试");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "无法与服务器建立安全连接（证书无效或加密设置不符）；请检查网址和电脑的日期时间后重试";
    case CURLE_GOT_NOTHING: return "服务器没有回答就断开了连接；请稍后重试";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return "与服务器的连接中途断开；请检查网络连接后重试";
    case CURLE_PARTIAL_FILE: return "服务器返回的内容不完整，传输中途中断；请稍后重试";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return "服务器的回答无法识别；请确认网址指向正确的服务后重试";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return std::string(kInvalidAddressText);
    case CURLE_OUT_OF_MEMORY: return std::string(kOutOfMemoryText);
    // The programs open libcurl at their first request: it is missing or
    // damaged (net/curl_library.cpp).
    case CURLE_FAILED_INIT: return std::string(kNetworkLibraryMissingText);
    // The number is kept because no sentence here names the cause: a result of 23 reads "代码 23".
    default: return fmt::format("网络请求失败（代码 {}）；请检查网络连接后重试", curl_code);
  }
}

std::string body_too_large_text(std::uint64_t limit) {
  return fmt::format("服务器返回的内容超过 {} 字节的上限，已停止接收", limit);
}

}  // namespace lumora::net
