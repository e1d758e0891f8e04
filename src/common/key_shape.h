// Telling a text that may be an API key or access token from ordinary text,
// so that messages which repeat what a user typed never repeat a key typed
// into the wrong field. It errs on the side of hiding: an id that happens to
// look like a token is hidden too, which costs a message little.
//
// Stateless; safe from any thread.
#pragma once

#include <string_view>

namespace lumora {

// True for a text that holds a word which may be a key, a word being a run
// of ASCII letters, digits, "-", "_" and "." (so " sk-…" or "Bearer sk-…"
// count too): a word that opens with a model provider's key prefix ("sk-",
// "sk_", "AIza", "gsk_", "xai-", "AKID", "AKIA") followed by anything, or a
// long token: at least 20 characters holding letters and digits, which
// either mixes upper case, lower case and digits or runs to 32 characters or
// more. A UUID in its usual 8-4-4-4-12 form is an id, not a key.
bool looks_like_api_key(std::string_view text);

}  // namespace lumora
