// Names that carry a secret: query parameters such as "?token=…",
// "?access_token=…", "?key=…", "?api_key=…", "?sign=…" and settings such as
// "app_secret". An address or a configuration saved with one is stored,
// audited and shown back as it stands, so the checks of what a seller types
// refuse it and ask for the key in its own field (the key field's value is
// held in the secret store or in memory, never in the database).
//
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/web_address.h"

namespace lumora::net {

// Whether a parameter's or a setting's name names a secret: percent-decoded
// and in any letter case, it ends in "token", "secret" or "password"; it is
// "key", or ends in a key's name ("apikey", "api_key", "appkey", "app_key",
// "accesskey", "access_key", "secretkey", "secret_key", "privatekey",
// "private_key", "signkey", "sign_key", "sessionkey", "session_key"; a "-"
// read as "_"), so "x-api-key" is one and "sort_key" or "primary_key" is not;
// or it is "sign", "signature", "sig", "pwd", "passwd" or "auth".
bool is_secret_name(std::string_view name);

// The first parameter of the address's query whose name is a secret's
// (is_secret_name), as it is written in the query (for the seller to find
// it). None when the query holds no such parameter or there is no query.
// Parameters are separated by "&" or ";", a name ends at its "=" (a name
// without "=" counts too).
std::optional<std::string> secret_query_parameter(const WebAddress& address);

// The same for a typed text: parsed after trimming spaces; text that does
// not parse as a web address has none.
std::optional<std::string> secret_query_parameter(std::string_view address);

// What stands in a recorded address for a hidden parameter value.
inline constexpr std::string_view kHiddenQueryValue = "[已隐藏]";

// Replaces the value of every such parameter, and of a login redirect's
// "ticket" or "code", by kHiddenQueryValue (its name and "=" kept): in the
// query, and in the fragment after its first "?" (a page's own route,
// "#/chat?token=…") or, without one, in a fragment of pairs
// ("#access_token=…&expires_in=…"). True when a value was hidden. For the
// addresses the program records but did not choose: the page a platform
// window shows may carry the session's token or a sign-in ticket.
bool hide_secret_values(WebAddress& address);

// The same on a text: the address parsed, its values hidden and written
// back; text that does not parse, or has nothing to hide, comes back as it
// stands.
std::string hide_secret_query_values(std::string_view address);

// Fails, when the typed `address` carries such a parameter, with
// "<label>的参数「<name>」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏"
// (`label` names the field: "ERP 地址", "模型地址", "API 地址" ...);
// succeeds for every other text, which the field's own checks judge.
Status refuse_secret_query(std::string_view address, std::string_view label);

// The same for an address already parsed.
Status refuse_secret_query(const WebAddress& address, std::string_view label);

}  // namespace lumora::net
