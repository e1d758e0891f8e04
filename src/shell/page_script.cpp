/*
 * Runs a script through the shell and folds its value or error kind into one JSON result.
 */
#include "shell/page_script.h"

#include <fmt/format.h>

#include "common/json/json.h"

namespace lumora::shell {

Result<json::Value> run_page_script(shell::WindowShell& shell, std::string_view label, std::string_view script,
                                    std::chrono::seconds timeout) {
  auto value = shell.evaluate(label, script, timeout);
  if (!value) {
    switch (value.error().kind) {
      case shell::EvaluateErrorKind::kNotStarted:
        return fail(fmt::format("无法执行平台页面适配器: {}", value.error().text));
      case shell::EvaluateErrorKind::kThrew:
        // A throw counts as success with a null value, so callers can't tell it from a script that
        // returned nothing.
        return json::Value();
      case shell::EvaluateErrorKind::kTimedOut:
      case shell::EvaluateErrorKind::kPageGone:
        break;
    }
    return fail(std::string("平台页面适配器等待结果超时"));
  }
  // Only one level is unwrapped: the text {"a":1} becomes an object, while a bare word fails to
  // parse.
  if (!value->is_string()) return std::move(*value);
  auto inner = json::from_text<json::Value>(value->as_string());
  if (!inner) return fail(fmt::format("页面探针内容无效: {}", inner.error().text()));
  return std::move(*inner);
}

}  // namespace lumora::shell
