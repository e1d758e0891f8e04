// The two scripts that judge the page in an account's login window: the
// login-page test (is this a working back office rather than a login
// screen?) and the hard-login test (does a Pinduoduo page announce that the
// session was ended?). Each is one expression that only reads the page and
// evaluates to a plain object:
//
//   login-page test: {"authenticatedSurfaceReady", "strongWorkbenchReady",
//     "bodyLength", "hasPassword", "hasLoginHeading", "hasLoginControl",
//     "hasVerificationInput"}
//   hard-login test: {"hardLoginFailure"}
//
// Both judge the page's own text, controls and notices, never what people
// wrote in a chat: message lists and bubbles, conversation previews and
// the reply editor are left out (kChatContentSelector), so a buyer writing
// "请重新登录" or "密码登录" neither ends a session nor hides a back office.
//
// Constants; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumora::stores {

// Where the login-page test takes a boolean: whether the Pinduoduo chat
// workbench may count as ready on its own.
inline constexpr std::string_view kPinduoduoWorkbenchPlaceholder = "__ALLOW_PINDUODUO_WORKBENCH__";

// Chat content, by the roles and class names chat widgets commonly use
// (case ignored): a live log, bubbles, message and chat lists and their
// items, chat records and histories, and editable reply areas.
inline constexpr std::string_view kChatContentSelector =
    "[role=\"log\"],[class*=\"bubble\" i],[class*=\"msg-list\" i],[class*=\"msg-item\" i],"
    "[class*=\"message-list\" i],[class*=\"message-item\" i],[class*=\"chat-message\" i],"
    "[class*=\"chat-msg\" i],[class*=\"chat-record\" i],[class*=\"chat-history\" i],"
    "[class*=\"chat-list\" i],[contenteditable]:not([contenteditable=\"false\" i])";

// The login-page test with the placeholder in place.
const std::string& login_page_test_template();
// The login-page test ready to run: the placeholder replaced by "true" or
// "false".
std::string login_page_test(bool allow_pinduoduo_workbench);
const std::string& hard_login_test();

}  // namespace lumora::stores
