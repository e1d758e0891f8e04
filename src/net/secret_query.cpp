#include "net/secret_query.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace lumora::net {
namespace {

constexpr std::array<std::string_view, 4> kSecretEndings = {"key", "token", "secret", "password"};
constexpr std::array<std::string_view, 6> kSecretNames = {"sign", "signature", "sig", "pwd", "passwd", "auth"};
// A login redirect's one-time credentials: hidden where an address is
// recorded, not refused where one is typed (a product "code" is ordinary).
constexpr std::array<std::string_view, 2> kSignInNames = {"ticket", "code"};

std::string plain_name(std::string_view written_name) { return ascii_lower(trim(percent_decode(written_name))); }

bool names_a_sign_in_credential(std::string_view written_name) {
  const std::string name = plain_name(written_name);
  return std::find(kSignInNames.begin(), kSignInNames.end(), name) != kSignInNames.end();
}

}  // namespace

bool is_secret_name(std::string_view written_name) {
  const std::string name = plain_name(written_name);
  if (name.empty()) return false;
  for (const std::string_view ending : kSecretEndings) {
    if (name.ends_with(ending)) return true;
  }
  return std::find(kSecretNames.begin(), kSecretNames.end(), name) != kSecretNames.end();
}

std::optional<std::string> secret_query_parameter(const WebAddress& address) {
  if (!address.query) return std::nullopt;
  const std::string_view query = *address.query;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find_first_of("&;", start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    const std::string_view name = pair.substr(0, pair.find('='));
    if (is_secret_name(name)) return std::string(name);
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> secret_query_parameter(std::string_view address) {
  const auto url = parse_web_address(trim(address));
  if (!url) return std::nullopt;
  return secret_query_parameter(*url);
}

namespace {

// `pairs` ("a=1&token=x;b") with the value of every secret's or sign-in
// credential's pair hidden; true when one was.
bool hide_pair_values(std::string& pairs) {
  const std::string text = std::move(pairs);
  pairs.clear();
  bool changed = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("&;", start), text.size());
    const std::string_view pair = std::string_view(text).substr(start, end - start);
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    if (equals != std::string_view::npos && equals + 1 < pair.size() &&
        (is_secret_name(name) || names_a_sign_in_credential(name))) {
      pairs.append(pair.substr(0, equals + 1)).append(kHiddenQueryValue);
      changed = true;
    } else {
      pairs.append(pair);
    }
    if (end < text.size()) pairs.push_back(text[end]);
    start = end + 1;
  }
  return changed;
}

}  // namespace

bool hide_secret_values(WebAddress& address) {
  bool changed = false;
  if (address.query) changed = hide_pair_values(*address.query);
  if (address.fragment) {
    // A page's own route ("#/chat?token=…") or a sign-in answer in the
    // fragment ("#access_token=…&expires_in=…").
    std::string& fragment = *address.fragment;
    const std::size_t question = fragment.find('?');
    if (question != std::string::npos) {
      std::string pairs = fragment.substr(question + 1);
      if (hide_pair_values(pairs)) {
        fragment.replace(question + 1, std::string::npos, pairs);
        changed = true;
      }
    } else if (fragment.find('=') != std::string::npos) {
      changed = hide_pair_values(fragment) || changed;
    }
  }
  return changed;
}

std::string hide_secret_query_values(std::string_view address) {
  auto url = parse_web_address(trim(address));
  if (!url || !hide_secret_values(*url)) return std::string(address);
  return url->href();
}

Status refuse_secret_query(std::string_view address, std::string_view label) {
  const auto name = secret_query_parameter(address);
  if (!name) return {};
  return fail(std::string(label) + "的参数「" + *name + "」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏");
}

}  // namespace lumora::net
