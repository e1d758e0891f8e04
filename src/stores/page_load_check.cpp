#include "stores/page_load_check.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <utility>

#include "shell/page_script.h"

namespace lumora::stores {
namespace {

// The navigation entry's responseStatus is the status of the answer that
// made the document (0 on the browser's error page). The error page fills
// in its shown code from data it carries in its own markup, so the markup
// is read when the code is not shown yet.
constexpr std::string_view kPageLoadCheck = R"JS((() => {
  const entry = performance.getEntriesByType('navigation')[0];
  const httpStatus = entry && typeof entry.responseStatus === 'number' ? entry.responseStatus : 0;
  const errorPage = location.protocol === 'chrome-error:';
  let errorCode = '';
  if (errorPage) {
    const shown = document.querySelector('.error-code');
    const found = ((shown && shown.textContent) || '').match(/ERR_[A-Z0-9_]+/) ||
        document.documentElement.innerHTML.match(/ERR_[A-Z0-9_]+/);
    errorCode = found ? found[0] : '';
  }
  return {errorPage, errorCode, httpStatus};
})())JS";

// The browser's codes a seller can act on, in words; any other code is a
// network failure in general.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kNetworkReasons{{
    {"ERR_INTERNET_DISCONNECTED", "本机网络未连接"},
    {"ERR_NETWORK_CHANGED", "本机网络刚刚切换"},
    {"ERR_NAME_NOT_RESOLVED", "无法解析平台网址"},
    {"ERR_NAME_RESOLUTION_FAILED", "无法解析平台网址"},
    {"ERR_CONNECTION_REFUSED", "平台服务器拒绝连接"},
    {"ERR_CONNECTION_RESET", "与平台的连接被中断"},
    {"ERR_CONNECTION_TIMED_OUT", "连接平台超时"},
    {"ERR_TIMED_OUT", "连接平台超时"},
    {"ERR_PROXY_CONNECTION_FAILED", "无法连接代理服务器"},
}};

std::string_view network_reason(std::string_view code) {
  for (const auto& [known, reason] : kNetworkReasons) {
    if (code == known) return reason;
  }
  return "网络连接失败";
}

}  // namespace

const std::string& page_load_check() {
  static const std::string script(kPageLoadCheck);
  return script;
}

std::optional<PageLoadFailure> read_page_load_failure(const Result<json::Value>& answer) {
  if (!answer || !answer->is_object()) return std::nullopt;
  PageLoadFailure failure;
  const json::Value* error_page = answer->find("errorPage");
  if (error_page != nullptr && error_page->bool_if() == true) {
    const json::Value* code = answer->find("errorCode");
    if (code != nullptr && code->is_string()) failure.error_code = code->as_string();
    return failure;
  }
  const json::Value* status = answer->find("httpStatus");
  const std::optional<std::int64_t> code = status != nullptr ? status->int_if() : std::nullopt;
  if (!code || *code < 500 || *code > 599) return std::nullopt;
  failure.http_status = static_cast<int>(*code);
  return failure;
}

std::optional<PageLoadFailure> check_page_load(shell::WindowShell& shell, std::string_view label) {
  return read_page_load_failure(shell::run_page_script(shell, label, page_load_check(), std::chrono::seconds(2)));
}

bool page_answers(shell::WindowShell& shell, std::string_view label) {
  return shell::run_page_script(shell, label, "true", std::chrono::seconds(2)).has_value();
}

std::string page_load_failure_message(const PageLoadFailure& failure) {
  if (failure.http_status != 0) {
    return fmt::format(
        "平台登录页暂时无法打开：平台服务器出错（错误码 {}）；请稍后在店铺条点「登录店铺」重新打开登录窗口",
        failure.http_status);
  }
  return fmt::format("平台登录页无法打开：{}；请检查本机网络后在店铺条点「登录店铺」重新打开登录窗口",
                     network_reason(failure.error_code));
}

std::string approval_page_load_failure_message(const PageLoadFailure& failure) {
  if (failure.http_status != 0) {
    return fmt::format("审批页面暂时无法打开：平台服务器出错（错误码 {}）；软件会稍后自动重试", failure.http_status);
  }
  return fmt::format("审批页面无法打开：{}；网络恢复后软件会自动重新打开", network_reason(failure.error_code));
}

}  // namespace lumora::stores
