// The text of one DevTools protocol message as the JSON reader can take it.
//
// The browser writes page strings, which are UTF-16, as JSON with \u escapes
// for what UTF-8 cannot hold. A string that a page (or one of our page
// scripts) cut inside a character ends with half of a surrogate pair, written
// as a lone escape such as \ud83d, which a strict JSON reader refuses: the
// whole message, the reply a caller waits for, would be lost.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/json/text_reader.h"

namespace lumora::cdp {

// `text` with every \u escape of a lone surrogate (a leading one not followed
// by the escape of a trailing one, or a trailing one alone) replaced by the
// escape of U+FFFD, the replacement character. Everything else is kept byte
// for byte, so a message without one comes back unchanged.
std::string with_lone_surrogates_replaced(std::string_view text);

// One protocol message read as JSON; a text that does not read as it is
// read again with its lone surrogates replaced (a page string cut inside a
// character arrives as half of it), and what the second reading says of it
// is the answer.
json::ReadResult<json::Value> parse_protocol_message(std::string_view text);

}  // namespace lumora::cdp
