/*
 * Checks a media type in one pass from left to right and stops at the first fault with its cause.
 * The index `at` marks the next unread character. The two scanning helpers return the index just
 * after a run, so an empty run shows as an unchanged index, which is how missing parts are
 * noticed.
 */
#include "net/mime_type.h"

#include <string>

namespace lumora::net {

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::size_t token_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_token_char(text[from])) ++from;
  return from;
}

std::size_t skip_blanks(std::string_view text, std::size_t from) {
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
  return from;
}

}  // namespace

Status check_mime_type(std::string_view text) {
  std::size_t at = token_end(text, 0);
  if (at == 0) return fail("a MIME type must start with its type");
  if (at >= text.size() || text[at] != '/') return fail("a MIME type needs \"/\" and a subtype");
  std::size_t subtype_end = token_end(text, at + 1);
  if (subtype_end == at + 1) return fail("a MIME type needs a subtype after \"/\"");
  // Blanks may stand before a ";", so "text/html ; charset=utf-8" passes, and so does a type
  // followed only by blanks.
  at = skip_blanks(text, subtype_end);
  while (at < text.size()) {
    if (text[at] != ';') return fail("invalid character in MIME type at offset " + std::to_string(at));
    at = skip_blanks(text, at + 1);
    if (at == text.size()) break;  // a trailing ";" carries nothing
    std::size_t name_end = token_end(text, at);
    // No blank may stand between name and "=": in "a/b; c =d" the name ends at the blank and the
    // check fails with offset 5, where the name starts.
    if (name_end == at || name_end >= text.size() || text[name_end] != '=') {
      return fail("invalid MIME parameter at offset " + std::to_string(at));
    }
    at = name_end + 1;
    if (at < text.size() && text[at] == '"') {
      ++at;
      while (at < text.size() && text[at] != '"') {
        if (text[at] == '\r' || text[at] == '\n') return fail("line break in MIME parameter");
        at += text[at] == '\\' ? 2 : 1;
      }
      // A backslash as the last character moves `at` one past the size, hence ">=" and not "==".
      if (at >= text.size()) return fail("unterminated quoted MIME parameter");
      ++at;
    } else {
      std::size_t value_end = token_end(text, at);
      if (value_end == at) return fail("empty MIME parameter value at offset " + std::to_string(at));
      at = value_end;
    }
    at = skip_blanks(text, at);
  }
  return {};
}

}  // namespace lumora::net
