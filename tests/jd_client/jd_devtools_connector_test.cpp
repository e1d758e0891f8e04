// The JD DevTools connector without a browser: the target list's failures
// against a fake endpoint on 127.0.0.1, the trusted-address check made
// before any page connection, and the reply wait over a scripted link.
#include "jd_client/jd_devtools_connector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "fakes/refusing_port.h"

namespace lumora::jd_client {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FakeAnswer;
using lumora::testing::FakeOpenAiServer;

bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

JdDevToolsEndpoint endpoint_at(std::uint16_t port) {
  JdDevToolsEndpoint endpoint;
  endpoint.port = port;
  return endpoint;
}

TEST(JdDevToolsConnectorTest, TargetListFailuresAndUntrustedAddresses) {
  FakeOpenAiServer fake;
  const std::string own = fmt::format("ws://127.0.0.1:{}/devtools/page/", fake.port());
  struct Case {
    std::string name;
    FakeAnswer answer;
    std::string expected;  // the whole error, or its prefix when it ends in ": "
  };
  const std::string chat_url = "http://127.0.0.1:1/chathtml/index.html";
  auto list = [](std::vector<std::pair<std::string, std::string>> entries) {
    json::Value targets = json::Value::array();
    for (auto& [url, ws] : entries)
      targets.push_back(json::Value::object({{"url", url}, {"webSocketDebuggerUrl", ws}, {"type", "page"}}));
    return FakeAnswer::json(200, json::to_text(targets));
  };
  const Case cases[] = {
      {"server error", FakeAnswer::json(500, "[]"), "京东本机调试端口返回异常: HTTP status 500 Internal Server Error"},
      {"not json", FakeAnswer::text(200, "<html>DevTools</html>"), "京东本机页面清单无法解析: "},
      {"not a list", FakeAnswer::json(200, R"({"url":"x"})"), "京东本机页面清单无法解析: "},
      // The page another debugger holds has no WebSocket address; the whole
      // list is unreadable even though the first entry would match.
      {"entry without address",
       FakeAnswer::json(200, fmt::format(R"([{{"url":"{}","webSocketDebuggerUrl":"{}A"}},{{"url":"devtools://x"}}])",
                                         chat_url, own)),
       "京东本机页面清单无法解析: missing field `webSocketDebuggerUrl`"},
      {"no matching page", list({{"http://127.0.0.1:1/CHATHTML/index.html", own + "A"}}),
       "京东客服内部页面未就绪: chathtml/index.html"},
      {"localhost", list({{chat_url, fmt::format("ws://localhost:{}/devtools/page/A", fake.port())}}),
       "京东调试页面地址不是受信任的本机地址"},
      {"another port", list({{chat_url, fmt::format("ws://127.0.0.1:{}/devtools/page/A", fake.port() + 1)}}),
       "京东调试页面地址不是受信任的本机地址"},
      {"another host", list({{chat_url, fmt::format("ws://127.0.0.2:{}/devtools/page/A", fake.port())}}),
       "京东调试页面地址不是受信任的本机地址"},
      {"browser address", list({{chat_url, fmt::format("ws://127.0.0.1:{}/devtools/browser/A", fake.port())}}),
       "京东调试页面地址不是受信任的本机地址"},
      // Only the first matching entry counts, even when a later one is trusted.
      {"first match untrusted",
       list({{chat_url, "ws://10.0.0.8:6799/devtools/page/A"}, {chat_url + "?second", own + "B"}}),
       "京东调试页面地址不是受信任的本机地址"},
      // A trusted address where nothing speaks WebSocket: the fake answers
      // the upgrade request with 404.
      {"no websocket", list({{chat_url, own + "A"}}), "无法建立京东本机页面通道: "},
  };
  for (const Case& c : cases) {
    fake.reset();
    fake.on("GET", "/json", c.answer);
    auto result = evaluate_jd_page(kJdChatPageFragment, "1", 2, endpoint_at(fake.port()));
    ASSERT_FALSE(result) << c.name;
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(starts_with(result.error(), c.expected) && result.error().size() > c.expected.size())
          << c.name << " -> " << result.error();
    } else {
      EXPECT_EQ(result.error(), c.expected) << c.name;
    }
    auto requests = fake.requests();
    ASSERT_FALSE(requests.empty()) << c.name;
    EXPECT_EQ(requests[0].target, "/json") << c.name;
    EXPECT_FALSE(requests[0].has_header("User-Agent")) << c.name;
    // The page connection is only tried for a trusted address.
    std::size_t expected_requests = c.name == "no websocket" ? 2 : 1;
    EXPECT_EQ(requests.size(), expected_requests) << c.name;
  }
}

// The client also lists the web pages it shows, a link a buyer sent among
// them: a page that only names the chat page in its query, hash or host is
// passed over for the client's own page further down the list; with no
// such page the call finds none.
TEST(JdDevToolsConnectorTest, APageNamingTheChatPageOutsideItsPathIsNotIt) {
  FakeOpenAiServer fake;
  const std::string own = fmt::format("ws://127.0.0.1:{}/devtools/page/", fake.port());
  const std::string chat_url = "http://127.0.0.1:1/chathtml/index.html";
  struct Case {
    std::string url;     // listed first, before the client's chat page
    std::string chosen;  // the page connected to
  };
  const Case cases[] = {
      {"https://buyer.example/item?next=chathtml/index.html", "/devtools/page/OWN"},
      {"https://buyer.example/#/chathtml/index.html", "/devtools/page/OWN"},
      {"https://chathtml/index.html.buyer.example/", "/devtools/page/OWN"},
      {"https://buyer.example/mychathtml/index.html", "/devtools/page/OWN"},
      {"https://buyer.example/chathtml/index.html.htm", "/devtools/page/OWN"},
      // The client's page under any folder, with a query and a hash, is it.
      {"file:///C:/JD/web/chathtml/index.html?u=1#/chat", "/devtools/page/FIRST"},
  };
  for (const Case& c : cases) {
    fake.reset();
    json::Value targets = json::Value::array();
    targets.push_back(json::Value::object({{"url", c.url}, {"webSocketDebuggerUrl", own + "FIRST"}}));
    targets.push_back(json::Value::object({{"url", chat_url}, {"webSocketDebuggerUrl", own + "OWN"}}));
    fake.on("GET", "/json", FakeAnswer::json(200, json::to_text(targets)));
    // The fake speaks no WebSocket: the call fails at the handshake, after
    // the page it chose was asked for.
    (void)evaluate_jd_page(kJdChatPageFragment, "1", 2, endpoint_at(fake.port()));
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u) << c.url;
    EXPECT_EQ(requests[1].target, c.chosen) << c.url;
  }

  fake.reset();
  json::Value only_link = json::Value::array();
  only_link.push_back(json::Value::object(
      {{"url", "https://buyer.example/?chathtml/index.html"}, {"webSocketDebuggerUrl", own + "FIRST"}}));
  fake.on("GET", "/json", FakeAnswer::json(200, json::to_text(only_link)));
  auto none = evaluate_jd_page(kJdChatPageFragment, "1", 2, endpoint_at(fake.port()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "京东客服内部页面未就绪: chathtml/index.html");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(JdDevToolsConnectorTest, NothingListeningAndAnOutsideEndpoint) {
  const lumora::testing::RefusingPort refusing;
  auto refused = evaluate_jd_page(kJdChatPageFragment, "1", 2, endpoint_at(refusing.port()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(starts_with(refused.error(), "京东本机调试端口不可用: ")) << refused.error();

  JdDevToolsEndpoint outside;
  outside.host = "192.0.2.10";
  auto refused_host = evaluate_jd_page(kJdChatPageFragment, "1", 2, outside);
  ASSERT_FALSE(refused_host);
  EXPECT_TRUE(starts_with(refused_host.error(), "无法创建京东本机连接器: ")) << refused_host.error();
}

// A link that answers the one request with scripted messages ("{id}"
// stands for the request's id), then optionally ends, or sends events
// until it is closed.
class ScriptedLink final : public cdp::Transport {
 public:
  std::vector<std::string> replies;
  std::optional<std::string> end_reason;
  bool endless_events = false;
  std::string sent;

  ~ScriptedLink() override { close(); }

  void start(MessageHandler on_message, CloseHandler on_closed) override {
    on_message_ = std::move(on_message);
    on_closed_ = std::move(on_closed);
  }

  Status send(std::string message) override {
    sent = message;
    auto request = json::parse(message);
    std::string id = request ? std::to_string(request->find("id")->as_unsigned()) : "?";
    reader_ = std::thread([this, id] {
      for (std::string reply : replies) {
        for (std::size_t at; (at = reply.find("{id}")) != std::string::npos;) reply.replace(at, 4, id);
        on_message_(reply);
      }
      while (endless_events && !stopping_) {
        on_message_(R"({"method":"Runtime.consoleAPICalled","params":{}})");
        std::this_thread::sleep_for(5ms);
      }
      if (end_reason) finish(*end_reason);
    });
    return {};
  }

  void close() override {
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
    finish("closed by the caller");
  }

 private:
  void finish(const std::string& reason) {
    if (!closed_.exchange(true) && on_closed_) on_closed_(reason);
  }

  MessageHandler on_message_;
  CloseHandler on_closed_;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closed_{false};
};

TEST(JdDevToolsConnectorTest, ReplyWaitSkipsOtherMessagesAndMapsTheReply) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::optional<std::string> end_reason;
    Result<json::Value> expected;
  };
  const std::string event = R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1}}})";
  const Case cases[] = {
      {"value after unrelated messages",
       {event, R"({"id":999999,"result":{"result":{"value":"other"}}})", R"({"id":"{id}","result":{}})",
        R"({"id":-1,"result":{}})", R"({"id":{id},"result":{"result":{"type":"object","value":{"a":[1,2]}}}})"},
       std::nullopt, json::Value::object({{"a", json::Value::array({1, 2})}})},
      {"null value", {R"({"id":{id},"result":{"result":{"type":"object","subtype":"null","value":null}}})"},
       std::nullopt, json::Value()},
      {"undefined value", {R"({"id":{id},"result":{"result":{"type":"undefined"}}})"}, std::nullopt,
       fail("京东页面没有返回可验证结果")},
      {"protocol error", {R"({"id":{id},"error":{"code":-32000,"message":"Cannot find context"}})"}, std::nullopt,
       fail("京东页面没有返回可验证结果")},
      {"exception",
       {R"({"id":{id},"result":{"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught","lineNumber":0}}})"},
       std::nullopt, fail(R"(京东页面脚本执行失败: "Uncaught")")},
      {"exception summary that is no text",
       {R"({"id":{id},"result":{"exceptionDetails":{"text":{"k":1}},"result":{"value":1}}})"}, std::nullopt,
       fail(R"(京东页面脚本执行失败: {"k":1})")},
      {"text that is no JSON", {event, "not json", R"({"id":{id},"result":{"result":{"value":1}}})"}, std::nullopt,
       fail("京东页面响应无法解析: ")},
      {"link ends first", {event}, "the DevTools WebSocket ended: End of file",
       fail("京东页面命令等待失败: the DevTools WebSocket ended: End of file")},
  };
  for (const Case& c : cases) {
    ScriptedLink link;
    link.replies = c.replies;
    link.end_reason = c.end_reason;
    auto result = evaluate_over_transport(link, "1 + 1", 5s);
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.name << ": " << (result ? "" : result.error());
    if (c.expected) {
      EXPECT_EQ(*result, *c.expected) << c.name;
    } else if (c.expected.error().ends_with(": ")) {
      EXPECT_TRUE(result.error().starts_with(c.expected.error()) && result.error().size() > c.expected.error().size())
          << c.name << " -> " << result.error();
    } else {
      EXPECT_EQ(result.error(), c.expected.error()) << c.name;
    }
  }
}

TEST(JdDevToolsConnectorTest, TheRequestCarriesTheScriptUnchanged) {
  ScriptedLink link;
  link.replies = {R"({"id":{id},"result":{"result":{"value":true}}})"};
  const std::string script = "(async () => \"引号\\\" and </script>\")()";
  ASSERT_TRUE(evaluate_over_transport(link, script, 5s));
  auto request = json::parse(link.sent);
  ASSERT_TRUE(request) << link.sent;
  EXPECT_EQ(*request->find("method"), json::Value("Runtime.evaluate"));
  EXPECT_TRUE(request->find("id")->is_integer());
  EXPECT_EQ(*request->find("params"),
            json::Value::object({{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}}));
}

TEST(JdDevToolsConnectorTest, AStreamOfEventsCannotHoldTheCallPastItsLimit) {
  ScriptedLink link;
  link.endless_events = true;
  auto result = evaluate_over_transport(link, "new Promise(() => {})", 300ms);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("京东页面命令等待失败: ")) << result.error();
}

// Runs in a fresh copy of the test program (the "threadsafe" death-test
// style re-executes it), so no earlier request has taken an id.
TEST(JdRequestIdDeathTest, TheFirstRequestCarriesOneAndIdsRiseAcrossThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    ScriptedLink link;
    link.replies = {R"({"id":{id},"result":{"result":{"value":1}}})"};
    if (!evaluate_over_transport(link, "1", 5s)) std::_Exit(2);
    if (json::parse(link.sent)->find("id")->as_unsigned() != 1) std::_Exit(3);
    std::mutex mutex;
    std::set<std::uint64_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          ScriptedLink each;
          each.replies = {R"({"id":{id},"result":{"result":{"value":1}}})"};
          if (!evaluate_over_transport(each, "1", 5s)) std::_Exit(4);
          std::lock_guard lock(mutex);
          ids.insert(json::parse(each.sent)->find("id")->as_unsigned());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // 200 different ids, exactly 2..201.
    if (ids.size() != 200 || *ids.begin() != 2 || *ids.rbegin() != 201) std::_Exit(5);
    std::_Exit(0);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumora::jd_client
