#include "net/secret_query.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/text.h"

namespace lumora::net {
namespace {

constexpr std::array<std::string_view, 3> kSecretEndings = {"token", "secret", "password"};
// Keys by their own names; a name that ends in one of them after other words
// ("x-api-key", "aws_secret_access_key") is one too. A bare "key" counts only
// alone: "sort_key", "primary_key" or "monkey" name no secret.
constexpr std::array<std::string_view, 14> kKeyNames = {
    "apikey", "api_key", "appkey", "app_key", "accesskey", "access_key", "secretkey",
    "secret_key", "privatekey", "private_key", "signkey", "sign_key", "sessionkey", "session_key"};
constexpr std::array<std::string_view, 6> kSecretNames = {"sign", "signature", "sig", "pwd", "passwd", "auth"};
// A login redirect's one-time credentials: hidden where an address is
// recorded, not refused where one is typed (a product "code" is ordinary).
constexpr std::array<std::string_view, 2> kSignInNames = {"ticket", "code"};

std::string plain_name(std::string_view written_name) { return ascii_lower(trim(percent_decode(written_name))); }

// `name` is plain (plain_name); a "-" in it reads as "_".
bool names_a_key(std::string name) {
  std::ranges::replace(name, '-', '_');
  return name == "key" || std::ranges::any_of(kKeyNames, [&](std::string_view key) { return name.ends_with(key); });
}

// One "&"- or ";"-separated pair of a query and the separator after it
// ('\0' after the last pair).
struct QueryPair {
  std::string_view text;
  char separator;
};

// The pairs of `pairs` ("a=1&token=x;b") in order; a trailing separator
// leaves an empty last pair, so written back they are the text again.
std::vector<QueryPair> query_pairs(std::string_view pairs) {
  std::vector<QueryPair> found;
  std::size_t start = 0;
  while (start <= pairs.size()) {
    const std::size_t end = std::min(pairs.find_first_of("&;", start), pairs.size());
    found.push_back({pairs.substr(start, end - start), end < pairs.size() ? pairs[end] : '\0'});
    start = end + 1;
  }
  return found;
}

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
  if (names_a_key(name)) return true;
  return std::find(kSecretNames.begin(), kSecretNames.end(), name) != kSecretNames.end();
}

std::optional<std::string> secret_query_parameter(const WebAddress& address) {
  if (!address.query) return std::nullopt;
  for (const QueryPair& pair : query_pairs(*address.query)) {
    const std::string_view name = pair.text.substr(0, pair.text.find('='));
    if (is_secret_name(name)) return std::string(name);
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
  for (const auto& [pair, separator] : query_pairs(text)) {
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    if (equals != std::string_view::npos && equals + 1 < pair.size() &&
        (is_secret_name(name) || names_a_sign_in_credential(name))) {
      pairs.append(pair.substr(0, equals + 1)).append(kHiddenQueryValue);
      changed = true;
    } else {
      pairs.append(pair);
    }
    if (separator != '\0') pairs.push_back(separator);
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

namespace {

Status refuse_secret_parameter(const std::optional<std::string>& name, std::string_view label) {
  if (!name) return {};
  return fail(std::string(label) + "的参数「" + *name + "」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏");
}

}  // namespace

Status refuse_secret_query(std::string_view address, std::string_view label) {
  return refuse_secret_parameter(secret_query_parameter(address), label);
}

Status refuse_secret_query(const WebAddress& address, std::string_view label) {
  return refuse_secret_parameter(secret_query_parameter(address), label);
}

}  // namespace lumora::net
