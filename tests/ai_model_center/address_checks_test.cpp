// The API-address and recommended-link checks: each rule's refusal, and the
// accepted address as the parser writes it, which is what gets stored and
// requested.
#include <gtest/gtest.h>

#include "ai_model_center/address_checks.h"

namespace lumora::ai_model_center {
namespace {

struct CheckCase {
  std::string_view input;
  std::string_view expected;  // the accepted text, or the refusal
};

TEST(ApiBaseUrl, AcceptsRealAddressesAndRefusesWithTheFirstBrokenRule) {
  const CheckCase cases[] = {
      {" \u3000https://api.relay.test/v1// ", "https://api.relay.test/v1"},
      {"HTTPS://API.Relay.test/V1", "https://api.relay.test/V1"},
      {"https://api.relay.test:443", "https://api.relay.test"},
      {"https://faß.example/v1", "https://xn--fa-hia.example/v1"},
      {"http://ｌｏｃａｌｈｏｓｔ:15721/v1", "http://localhost:15721/v1"},
      {"http://2130706433:15721/v1/", "http://127.0.0.1:15721/v1"},
      {"http://192.168.1.20:8080/v1", "http://192.168.1.20:8080/v1"},
      {"http://127.0.0.1:11434/v1/", "http://127.0.0.1:11434/v1"},
      {"/", "请填写服务商真实 API 地址，例如 https://api.deepseek.com/v1"},
      {"  ", "请填写服务商真实 API 地址，例如 https://api.deepseek.com/v1"},
      {"api.relay.test/v1", "API 地址必须是有效网址"},
      {"https://", "API 地址必须是有效网址"},
      {"http://exa mple.com/v1", "API 地址必须是有效网址"},
      {"http://300.1.1.1/v1", "API 地址必须是有效网址"},
      {"http://ｌocalhost%00.evil.example:15721/v1", "API 地址必须是有效网址"},
      {"https://evil⒈taobao.com/v1", "API 地址必须是有效网址"},
      {"ftp://files.relay.test/v1", "API 地址只支持 http 或 https"},
      {"localhost:8080/v1", "API 地址只支持 http 或 https"},
      {"http://127.0.0.1:15721\\@evil.example/v1", "API 地址写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写"},
      {"http://evil.example\\@127.0.0.1:15721/v1", "API 地址写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写"},
      {"http:\\\\relay.test\\v1", "API 地址写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写"},
      {"http:/relay.test/v1", "API 地址写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写"},
      {"https://ｅxample.com/v1", "example.com 是示例占位地址，不是真实接口。请填写服务商控制台给出的 API 地址"},
      {"https://api.Example.COM/v1", "api.example.com 是示例占位地址，不是真实接口。请填写服务商控制台给出的 API 地址"},
      {"https://example.org", "example.org 是示例占位地址，不是真实接口。请填写服务商控制台给出的 API 地址"},
      {"https://your-domain.com/v1", "your-domain.com 是示例占位地址，不是真实接口。请填写服务商控制台给出的 API 地址"},
      {"https://notexample.com/v1", "https://notexample.com/v1"},
      {"https://user:pass@api.relay.test/v1", "API 地址不能包含账号或密码"},
      {"https://user@api.relay.test/v1", "API 地址不能包含账号或密码"},
      {"https://:secret@api.relay.test/v1", "API 地址不能包含账号或密码"},
      {"https://api.relay.test/v1?Key=sk-q", "API 地址的参数「Key」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏"},
  };
  for (const CheckCase& c : cases) {
    auto checked = validate_api_base_url(c.input);
    EXPECT_EQ(checked ? *checked : checked.error(), c.expected) << c.input;
  }
}

TEST(RecommendedConfigUrl, RequiresHttpsOrLoopbackHttpAndNormalises) {
  const CheckCase cases[] = {
      {"HTTPS://Relay.TEST", "https://relay.test/"},
      {"https://relay.test:443/register?ref=1#top", "https://relay.test/register?ref=1#top"},
      {"http://localhost:5173/x", "http://localhost:5173/x"},
      {"http://127.0.0.1/setup", "http://127.0.0.1/setup"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://ｌｏｃａｌｈｏｓｔ:5173/x", "http://localhost:5173/x"},
      {"https://relay.test\\@evil.example/", "推荐配置链接写法有歧义（协议、主机或端口有两种读法），请填写标准网址"},
      {"https://ｔaobao.com%00.evil.example/", "推荐配置链接必须是有效网址"},
      {"http://relay.test/register", "推荐配置链接只允许 HTTPS（本地开发可使用 localhost/127.0.0.1）"},
      {"ftp://relay.test/", "推荐配置链接只允许 HTTPS（本地开发可使用 localhost/127.0.0.1）"},
      {"mailto:sales@relay.test", "推荐配置链接必须包含域名"},
      {"relay.test/register", "推荐配置链接必须是有效网址"},
      {"https://u:p@relay.test/", "推荐配置链接不能包含账号或密码"},
  };
  for (const CheckCase& c : cases) {
    auto checked = validate_recommended_config_url(c.input);
    EXPECT_EQ(checked ? *checked : checked.error(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace lumora::ai_model_center
