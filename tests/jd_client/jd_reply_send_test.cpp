#include "jd_client/jd_reply_send.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lumora::jd_client {
namespace {

// A send script whose connector failed before it reached the page sent
// nothing; any later failure may have followed the send.
TEST(JdReplySendTest, TellsFailuresBeforeThePageFromThoseAfter) {
  struct Case {
    std::string_view error;
    bool before_page;
  };
  const Case cases[] = {
      {"京东本机调试端口不可用: connection refused", true},
      {"京东本机调试端口返回异常: HTTP status 500 Internal Server Error", true},
      {"京东本机页面清单无法解析: not an array", true},
      {"京东客服内部页面未就绪: receptionHtml/index.html", true},
      {"京东调试页面地址不是受信任的本机地址", true},
      {"无法连接京东本机页面: timed out", true},
      {"无法建立京东本机页面通道: handshake failed", true},
      {"无法创建京东本机连接器: the debugging host is not a loopback address: 10.0.0.2", true},
      {"京东页面命令发送失败: broken pipe", false},
      {"京东页面命令等待失败: no reply within 4000 ms", false},
      {"京东页面响应无法解析: bad json", false},
      {"京东页面脚本执行失败: \"TypeError\"", false},
      {"京东页面没有返回可验证结果", false},
      {"Connection reset by peer", false},
  };
  for (const Case& c : cases) EXPECT_EQ(jd_failure_before_page(c.error), c.before_page) << c.error;
}

}  // namespace
}  // namespace lumora::jd_client
