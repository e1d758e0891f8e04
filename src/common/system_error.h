// The wording of an operating system error number, the one place the
// program turns one into text. The errors a seller meets at the counter (a
// missing file, a full disk, no permission, a name too long, a read-only
// disk, a file held by another program ...) are said in Chinese with what
// to do; any other number keeps the system's own text. A host name lookup
// that fails is said the same way.
//
// Thread-safety: may be called from any thread (no shared buffer).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace lumora {

// The seller's text for `error_number` (above), else the system's text (as
// strerror, but safe from several threads; an unknown number gives
// "Unknown error N").
std::string errno_text(int error_number);

// The system's own text for `error_number`, for logs and developers.
std::string system_errno_text(int error_number);

// errno_text for an error of the generic or system category; the
// category's own message for any other.
std::string error_code_text(const std::error_code& error);

// What a failed host name lookup (a getaddrinfo EAI_* code) says to the
// seller: what happened and what to do, in Chinese, for every code.
std::string host_lookup_text(int lookup_code);

// The lookup that did not answer within its time, and the one that answered
// no address at all.
inline constexpr std::string_view kHostLookupTimedOutText = "解析网址中的主机名超时；请检查网络连接后重试";
inline constexpr std::string_view kHostLookupNoAddressText = "网址中的主机名没有可用的地址；请检查网址是否正确";

}  // namespace lumora
