// The JD DevTools connector against a real Chromium standing in for the JD
// client: values by value and after a promise, null against undefined, a
// script's exception, and calls from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "jd_client/jd_chromium.h"

namespace lumora::jd_client {
namespace {

class JdConnectorPageTest : public JdChromiumTest {};

TEST_F(JdConnectorPageTest, ValuesNullUndefinedAndExceptions) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  auto evaluate = [&](std::string_view expression) {
    return evaluate_jd_page(kJdChatPageFragment, expression, 5, endpoint());
  };

  auto object = evaluate("({pin: window.session.pin, list: [1, 'b', true], none: null})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, json::Value::object({{"pin", "waiter_pin"},
                                          {"list", json::Value::array({1, "b", true})},
                                          {"none", json::Value()}}));

  // An async call is awaited before the reply.
  auto awaited = evaluate("(async () => { await new Promise(r => setTimeout(r, 50)); return location.pathname; })()");
  ASSERT_TRUE(awaited) << awaited.error();
  EXPECT_EQ(*awaited, json::Value("/jd/chathtml/index.html"));

  auto null_value = evaluate("null");
  ASSERT_TRUE(null_value) << null_value.error();
  EXPECT_TRUE(null_value->is_null());

  auto undefined_value = evaluate("void 0");
  ASSERT_FALSE(undefined_value);
  EXPECT_EQ(undefined_value.error(), "京东页面没有返回可验证结果");

  // The protocol's short summary, printed as a JSON string.
  for (std::string_view throwing : {"(() => { throw new Error('boom'); })()",
                                    "(async () => { throw new Error('later'); })()", "this is no script"}) {
    auto thrown = evaluate(throwing);
    ASSERT_FALSE(thrown) << throwing;
    const std::string prefix = "京东页面脚本执行失败: \"";
    EXPECT_TRUE(thrown.error().starts_with(prefix) && thrown.error().ends_with("\"") &&
                thrown.error().size() > prefix.size() + 1)
        << throwing << " -> " << thrown.error();
  }
  EXPECT_EQ(evaluate("(() => { throw new Error('boom'); })()").error(), "京东页面脚本执行失败: \"Uncaught\"");
}

TEST_F(JdConnectorPageTest, PagesAreChosenByFragmentAndCallsMayOverlap) {
  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=dom"));
  ASSERT_NO_FATAL_FAILURE(open_reception());
  EXPECT_EQ(page_value(kJdReceptionPageFragment, "document.title"), json::Value("接待"));
  EXPECT_EQ(page_value(kJdChatPageFragment, "location.search"), json::Value("?variant=dom"));
  auto missing = evaluate_jd_page("nothing/index.html", "1", 3, endpoint());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "京东客服内部页面未就绪: nothing/index.html");

  // Each call has its own connection; every reply reaches its own caller.
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string_view fragment = t % 2 == 0 ? kJdChatPageFragment : kJdReceptionPageFragment;
        auto value = evaluate_jd_page(fragment, std::to_string(t * 100 + i) + " + document.title.length", 5,
                                      endpoint());
        int title_length = t % 2 == 0 ? 5 : 2;
        if (value && *value == json::Value(t * 100 + i + title_length)) ++right;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right.load(), 20);
}

}  // namespace
}  // namespace lumora::jd_client
