// What a reply may repeat: the numbers, ids and links of the texts it was
// written from (the buyer's messages, the store's knowledge, rules,
// replacements and product facts). A reply's number, handle or link that
// stands in none of them did not come from the conversation or the store;
// the outgoing check holds it.
//
// Built once from a list of texts (each read as the outgoing check reads a
// reply, outgoing_text_form.h) and then read-only: safe to share between
// threads. A deferred index (a message's own sources, which most replies
// never ask about) reads its texts at its first question instead, and is
// for the one thread that made it.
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

  // Reads `texts` when it is first asked something; `texts` must outlive
  // it.
  static ProvenanceIndex deferred(std::span<const std::string> texts, Reading reading = Reading::kAll);

  void add(std::string_view text, Reading reading = Reading::kAll);

  // True when a deferred index was asked anything: what the answer rested
  // on included its texts.
  bool asked() const { return asked_; }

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

  bool empty() const {
    read_pending();
    return numbers_.empty() && tokens_.empty() && hosts_.empty() && emails_.empty();
  }

 private:
  // A deferred index's texts, read at the first question. Only a deferred
  // index ever writes its members from a const method.
  void read_pending() const {
    if (!deferred_) return;
    asked_ = true;
    if (!pending_.empty()) read_texts();
  }
  void read_texts() const;
  void add_text(std::string_view text, Reading reading) const;

  bool deferred_ = false;
  Reading pending_reading_ = Reading::kAll;
  mutable bool asked_ = false;
  mutable std::span<const std::string> pending_;
  mutable std::u32string numbers_;  // every digit run, each closed by '|'
  mutable std::u32string tokens_;   // every Latin-and-digit run, each closed by '|'
  mutable std::vector<std::string> hosts_;
  mutable std::vector<std::string> emails_;
};

// The text of the message a reply answers, as the check is given it: it
// tells its owner (through `read`, when given) whether the check looked at
// it, so a verdict that did not rest on it can be kept for the next
// message. Every look at its text goes through its conversion; whether
// there is one at all (empty()) is no look at it.
class AnsweredMessage {
 public:
  AnsweredMessage() = default;
  AnsweredMessage(std::string_view text, bool* read = nullptr) : text_(text), read_(read) {}
  AnsweredMessage(const char* text) : text_(text) {}
  AnsweredMessage(const std::string& text) : text_(text) {}

  operator std::string_view() const {
    mark_read();
    return text_;
  }
  bool empty() const { return text_.empty(); }

 private:
  void mark_read() const {
    if (read_ != nullptr) *read_ = true;
  }
  std::string_view text_;
  bool* read_ = nullptr;
};

// True when `host` equals `domain` or is one of its subdomains.
bool host_within(std::string_view host, std::string_view domain);

}  // namespace lumora::pipeline
