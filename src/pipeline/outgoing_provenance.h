// What a reply may repeat: the numbers, ids and links of the texts it was
// written from (the buyer's messages, the store's knowledge, rules,
// replacements and product facts). A reply's number, handle or link that
// stands in none of them did not come from the conversation or the store;
// the outgoing check holds it.
//
// Built once from a list of texts (each read as the outgoing check reads a
// reply, outgoing_text_form.h) and then read-only: safe to share between
// threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/outgoing_text_form.h"

namespace lumora::pipeline {

class ProvenanceIndex {
 public:
  // What of a text is kept: everything, or its numbers only (enough for
  // the buyer's messages, whose ids and links a reply may not repeat).
  enum class Reading : std::uint8_t { kAll, kNumbers };

  ProvenanceIndex() = default;
  explicit ProvenanceIndex(std::span<const std::string> texts, Reading reading = Reading::kAll);

  void add(std::string_view text, Reading reading = Reading::kAll);

  // True when `digits` stands inside one number of the texts (digits of
  // the projection, codes, dates and prices included).
  bool has_digits(std::u32string_view digits) const;
  // True when `token` (Latin letters and digits) stands inside one run of
  // Latin letters and digits of the texts.
  bool has_token(std::u32string_view token) const;
  // True when `host` is a host of the texts' links or under one.
  bool has_host(std::string_view host) const;
  // True when the e-mail address stands in the texts.
  bool has_email(std::string_view email) const;

  bool empty() const { return numbers_.empty() && tokens_.empty() && hosts_.empty() && emails_.empty(); }

 private:
  std::u32string numbers_;  // every digit run, each closed by '|'
  std::u32string tokens_;   // every Latin-and-digit run, each closed by '|'
  std::vector<std::string> hosts_;
  std::vector<std::string> emails_;
};

// True when `host` equals `domain` or is one of its subdomains.
bool host_within(std::string_view host, std::string_view domain);

}  // namespace lumora::pipeline
