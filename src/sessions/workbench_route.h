// The customer-service workbench of an account's session window: the page a
// hidden session window should show so that buyers' messages can be read
// and answered, whether the window is on it, and whether the platform has
// put a sign-in page in its place.
//
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::sessions {

// The workbench address of an account: the Xianyu web IM's "/im" page, the
// Meituan pharmacy workbench "/im?poi=<reference>" (only for a trimmed
// account reference of 1 to 32 ASCII digits) or the Pinduoduo console's
// "/chat-merchant/"; none for any other platform.
std::optional<std::string> workbench_page_url(std::string_view platform, std::string_view account_ref);

// Whether the window's current address shows the workbench: same host, and
// by the workbench's host the IM pages below "/im" (Xianyu), "/im" with the
// same "poi" as the workbench (Meituan pharmacy), the pages below
// "/chat-merchant" (Pinduoduo), or else the same path. An address that does
// not parse never matches.
bool url_matches_workbench(std::string_view current_url, std::string_view workbench_url);

// Whether a window meant for the workbench shows the platform's sign-in page
// instead: the Alipay, Alibaba or Taobao sign-in hosts for Xianyu, the
// Meituan passport or a login path of the merchant back office for Meituan,
// the console's "/login…" pages for Pinduoduo. Never for other workbenches.
bool shows_login_page(std::string_view current_url, std::string_view workbench_url);

}  // namespace lumora::sessions
