// Which query parameter of a typed address names a secret: the names the
// ERP, model and image services use for keys, tokens and signatures, in any
// case and percent-encoded, and the ordinary parameters that pass.
#include "net/secret_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumora::net {
namespace {

TEST(SecretQuery, NamesTheFirstParameterThatCarriesASecret) {
  struct Case {
    std::string_view address;
    std::optional<std::string_view> parameter;
  };
  const Case cases[] = {
      {"https://erp.test/api?token=abc", "token"},
      {"https://erp.test/api?page=1&access_token=abc&sign=s", "access_token"},
      {"https://erp.test/api?AppKey=k1", "AppKey"},
      {"https://erp.test/api?app_secret=s", "app_secret"},
      {"https://erp.test/api?v=2;sign=s", "sign"},
      {"https://erp.test/api?Signature=s", "Signature"},
      {"https://erp.test/api?pwd=1", "pwd"},
      {"https://erp.test/api?%6Bey=1", "%6Bey"},  // "key" percent-encoded
      {"https://erp.test/api?x=1&token", "token"},  // a bare name counts
      {" https://erp.test/api?key=1 ", "key"},
      // Ordinary parameters, the fragment and text that is no address.
      {"https://erp.test/api?page=1&design=2&tokens=3", std::nullopt},
      {"https://erp.test/token/key", std::nullopt},
      {"https://erp.test/api?q=token%3Dabc", std::nullopt},
      {"本地回放 ?token=abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> found = secret_query_parameter(c.address);
    EXPECT_EQ(found, c.parameter ? std::optional<std::string>(*c.parameter) : std::nullopt) << c.address;
  }
  // Keys by their own names, alone or after other words; a bare "key" only alone.
  for (std::string_view name :
       {"appSecret", "APP_KEY", "password", "auth", "key", "apikey", "api_key", "appkey", "accesskey", "access_key",
        "secretkey", "secret_key", "privatekey", "private_key", "signkey", "sign_key", "session_key", "x-api-key",
        "aws_secret_access_key"}) {
    EXPECT_TRUE(is_secret_name(name)) << name;
  }
  for (std::string_view name :
       {"warehouse_name", "keys", "endpoint_label", "code", "", "sort_key", "primary_key", "monkey", "public_key"}) {
    EXPECT_FALSE(is_secret_name(name)) << name;
  }
  EXPECT_TRUE(refuse_secret_query("https://erp.test/api?page=1", "ERP 地址"));
  EXPECT_EQ(refuse_secret_query("https://erp.test/api?sign=s", "ERP 地址").error(),
            "ERP 地址的参数「sign」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏");
}

TEST(SecretQuery, HidesTheValuesOfSecretsAndSignInTicketsInARecordedAddress) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://mms.test/home?token=abc&tab=2", "https://mms.test/home?token=[已隐藏]&tab=2"},
      {"https://sso.test/cb?ticket=ST-1;code=c9&state=s", "https://sso.test/cb?ticket=[已隐藏];code=[已隐藏]&state=s"},
      {"https://mms.test/home?Access_Token=abc#top", "https://mms.test/home?Access_Token=[已隐藏]#top"},
      {"https://im.test/#/chat?token=abc&tab=2", "https://im.test/#/chat?token=[已隐藏]&tab=2"},
      {"https://im.test/cb#access_token=abc&expires_in=60", "https://im.test/cb#access_token=[已隐藏]&expires_in=60"},
      {"https://im.test/main/frame#/ysorder?page=3", "https://im.test/main/frame#/ysorder?page=3"},
      // Nothing to hide: the text as it stands, not rewritten.
      {"HTTPS://mms.test:443/home?tab=2&token=", "HTTPS://mms.test:443/home?tab=2&token="},
      {"https://mms.test/home", "https://mms.test/home"},
      {"about:blank", "about:blank"},
      {"not an address ?token=abc", "not an address ?token=abc"},
  };
  for (const auto& [address, recorded] : cases) EXPECT_EQ(hide_secret_query_values(address), recorded) << address;
}

}  // namespace
}  // namespace lumora::net
