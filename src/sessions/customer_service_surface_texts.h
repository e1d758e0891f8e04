// The fixed words of opening a platform's customer-service surface: the
// surface used when none is named, the error texts the seller sees, and the
// menu entries the page way clicks (their labelpaths selector, answer codes
// and messages).
//
// Pure functions and constants; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::sessions {

// "CUSTOMER_TOOLS": the surface opened when the caller names none.
std::string_view default_customer_service_surface();

// "打开客服会话入口超时": the entry script gave no answer within its wait.
std::string customer_service_entry_timeout_text();
// "无法打开客服会话入口: <shell's text>": the entry script never reached the page.
std::string customer_service_entry_open_error(std::string_view error);
// "无法打开京东咚咚 Web 工作台: <shell's text>".
std::string jd_web_workbench_open_error(std::string_view error);
// "美团新客服设置地址无效: <parser's text>".
std::string invalid_meituan_settings_url_error(std::string_view error);
// "无法打开美团新客服设置: <shell's text>".
std::string meituan_settings_open_error(std::string_view error);

// A surface opened by clicking its menu entry in the account's page.
struct CustomerServiceRoute {
  std::string_view surface;            // "CUSTOMER_TOOLS" or "CHAT_RECORDS"
  std::string_view menu_path;          // the entry's labelpaths value
  std::string_view missing_code;
  std::string_view dispatched_code;
  std::string_view missing_message;
  std::string_view dispatched_message;
  std::string_view audit_action;

  // `[labelpaths="<menu path>"]`.
  std::string selector() const;
  // The object the entry script is given: surface, selector, missingCode,
  // dispatchedCode, missingMessage, dispatchedMessage.
  json::Value page_object() const;
};

// The route of an entry surface (exact canonical name); none for
// "IM_SETTINGS", which is always opened by navigation, and for any other text.
std::optional<CustomerServiceRoute> customer_service_route(std::string_view surface);

}  // namespace lumora::sessions
