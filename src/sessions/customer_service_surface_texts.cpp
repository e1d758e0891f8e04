/*
 * Holds the error texts and the table of surfaces that are opened by a click.
 * customer_service_route finds a row by name, page_object turns it into what the entry script
 * needs, and the rest of the row serves the C++ side. Rows are handed out as copies whose views
 * point at string literals, so they stay valid for the whole run.
 */
#include "sessions/customer_service_surface_texts.h"

#include <array>

#include <fmt/format.h>

namespace lumora::sessions {
namespace {

// Surface names must be upper case here, because open_on_page upper-cases the request before the
// exact comparison. A further row also needs a larger array size.
constexpr std::array<CustomerServiceRoute, 2> kEntryRoutes = {{
    {.surface = "CUSTOMER_TOOLS",
     .menu_path = "客服管理,客服工具",
     .missing_code = "CUSTOMER_TOOLS_NOT_FOUND",
     .dispatched_code = "CUSTOMER_TOOLS_CLICK_DISPATCHED",
     .missing_message = "未找到平台客服工具入口",
     .dispatched_message = "已点击平台客服工具入口；正在核对页面结构，尚未读取或发送消息",
     .audit_action = "platform.customer_service_tools_entry_clicked"},
    {.surface = "CHAT_RECORDS",
     .menu_path = "客服管理,聊天记录",
     .missing_code = "CHAT_RECORDS_NOT_FOUND",
     .dispatched_code = "CHAT_RECORDS_CLICK_DISPATCHED",
     .missing_message = "未找到平台聊天记录入口",
     .dispatched_message = "已点击平台聊天记录入口；正在核对历史记录页面结构，尚未读取或发送消息",
     .audit_action = "platform.chat_records_entry_clicked"},
}};

}  // namespace

std::string_view default_customer_service_surface() { return "CUSTOMER_TOOLS"; }

std::string customer_service_entry_timeout_text() { return "打开客服会话入口超时"; }

std::string customer_service_entry_open_error(std::string_view error) {
  return fmt::format("无法打开客服会话入口: {}", error);
}

std::string jd_web_workbench_open_error(std::string_view error) {
  return fmt::format("无法打开京东咚咚 Web 工作台: {}", error);
}

std::string invalid_meituan_settings_url_error(std::string_view error) {
  return fmt::format("美团新客服设置地址无效: {}", error);
}

std::string meituan_settings_open_error(std::string_view error) {
  return fmt::format("无法打开美团新客服设置: {}", error);
}

// The path is inserted unescaped, so it must not contain a double quote. The first row gives
// [labelpaths="客服管理,客服工具"].
std::string CustomerServiceRoute::selector() const { return fmt::format("[labelpaths=\"{}\"]", menu_path); }

// Leaves out audit_action, which click_entry uses only after the page has answered, and sends the
// finished selector in place of the menu path.
json::Value CustomerServiceRoute::page_object() const {
  return json::Value::object({
      {"surface", json::Value(surface)},
      {"selector", json::Value(selector())},
      {"missingCode", json::Value(missing_code)},
      {"dispatchedCode", json::Value(dispatched_code)},
      {"missingMessage", json::Value(missing_message)},
      {"dispatchedMessage", json::Value(dispatched_message)},
  });
}

std::optional<CustomerServiceRoute> customer_service_route(std::string_view surface) {
  for (const CustomerServiceRoute& route : kEntryRoutes) {
    if (route.surface == surface) return route;
  }
  return std::nullopt;
}

}  // namespace lumora::sessions
