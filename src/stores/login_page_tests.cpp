/*
 * Builds the JavaScript that judges a login window's page from its visible text and controls. Each
 * script is the shared helpers followed by one test body, wrapped in a function that is called at
 * once, with the markers for the chat selector and the host filled in as quoted strings. Scripts
 * without a per-call choice are built once and kept; the login-page test is copied per call to
 * fill in its last marker.
 */
#include "stores/login_page_tests.h"

#include "domain/platform_hosts.h"

namespace lumora::stores {
namespace {

// Defines pageText(): the body's rendered text with chat content left out,
// whitespace runs made one blank, trimmed. Subtrees without chat content
// give their own rendered text (innerText); along the way down to chat
// content the children's texts are joined with a blank.
constexpr std::string_view kPageText = R"JS(
  const chat = __CHAT__;
  const textOf = (el) => {
    if (el.matches(chat) || getComputedStyle(el).display === 'none') return '';
    if (!el.querySelector(chat)) return el.innerText || '';
    const parts = [];
    for (const node of el.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) parts.push(node.data);
      else if (node.nodeType === Node.ELEMENT_NODE) parts.push(textOf(node));
    }
    return parts.join(' ');
  };
  const pageText = () => (document.body ? textOf(document.body) : '').replace(/\s+/g, ' ').trim();
  const visible = (el) => {
    const box = el.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return false;
    const style = getComputedStyle(el);
    return style.display !== 'none' && style.visibility !== 'hidden';
  };
  const outsideChat = (el) => !el.closest(chat);
)JS";

// Two ways lead to authenticatedSurfaceReady once the document is past loading. A visible
// workbench root holding one of the known panels is enough by itself, whatever the text says.
// Otherwise the text needs at least 20 characters and none of the four login signs, so a blank
// page or a short notice of 19 characters is not taken for a back office.
constexpr std::string_view kLoginPageTest = R"JS(
  const allowWorkbench = __ALLOW_PINDUODUO_WORKBENCH__;
  const workbenchHost = __PINDUODUO_HOST__;
  const text = pageText();
  const hasPassword = document.querySelector('input[type="password" i]') !== null;
  const host = location.hostname.toLowerCase();
  const root = allowWorkbench && (host === workbenchHost || host.endsWith('.' + workbenchHost)) &&
      location.pathname.startsWith('/chat-merchant') ? document.querySelector('.merchantApp') : null;
  const strongWorkbenchReady = root !== null && visible(root) &&
      root.querySelector('#replyTextarea, .chat-list-box, .left-panel, .middle-panel') !== null;
  const headings = ['个人用户登录', '企业用户登录', '手机扫码安全登录', '手机登录', '邮箱登录', '密码登录',
                    '短信登录', '验证码登录', '欢迎登录'];
  const hasLoginHeading = headings.some((heading) => text.includes(heading));
  const controls = ['登录', '立即登录', '扫码登录', '账号登录', '手机登录'];
  const hasLoginControl = Array.from(document.querySelectorAll('button, a, [role="button"]')).some((el) =>
      outsideChat(el) && visible(el) && controls.includes((el.innerText || el.textContent || '').replace(/\s+/g, '')));
  const hasVerificationInput = Array.from(document.querySelectorAll('input[placeholder]')).some((el) =>
      outsideChat(el) && visible(el) && /验证码|手机号/.test(el.getAttribute('placeholder')));
  const bodyLength = text.length;
  const authenticatedSurfaceReady = document.readyState !== 'loading' && (strongWorkbenchReady ||
      (bodyLength >= 20 && !hasPassword && !hasLoginHeading && !hasLoginControl && !hasVerificationInput));
  return {authenticatedSurfaceReady, strongWorkbenchReady, bodyLength, hasPassword, hasLoginHeading,
          hasLoginControl, hasVerificationInput};
)JS";

// The pattern "异地登录.*下线" can span several lines of the page because pageText() has already turned
// line breaks into blanks, which "." matches.
constexpr std::string_view kHardLoginTest = R"JS(
  const text = pageText();
  return {hardLoginFailure: /账号异地登录已下线|异地登录.*下线|账号已下线|登录失效|会话已过期|请重新登录/.test(text)};
)JS";

// Searching resumes behind the inserted value, so a value that contains its own marker is not
// expanded again. A text without the marker stays unchanged.
void replace(std::string& text, std::string_view marker, std::string_view value) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
}

// A JavaScript string literal of ASCII text without quotes or backslashes.
std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The function wrapper keeps the helper constants out of the page's global scope and makes the
// whole script one expression.
std::string expression(std::string_view body) {
  std::string script = "(() => {" + std::string(kPageText) + std::string(body) + "})()";
  // The selector holds double quotes only.
  replace(script, "__CHAT__", quoted(kChatContentSelector));
  // Does nothing for the hard-login test, which has no host marker.
  replace(script, "__PINDUODUO_HOST__", quoted(domain::kPinduoduoMerchantHost));
  return script;
}

}  // namespace

const std::string& login_page_test_template() {
  static const std::string script = expression(kLoginPageTest);
  return script;
}

// Works on a copy, so the shared template keeps its placeholder for the next call.
std::string login_page_test(bool allow_pinduoduo_workbench) {
  std::string script = login_page_test_template();
  replace(script, kPinduoduoWorkbenchPlaceholder, allow_pinduoduo_workbench ? "true" : "false");
  return script;
}

const std::string& hard_login_test() {
  static const std::string script = expression(kHardLoginTest);
  return script;
}

}  // namespace lumora::stores
