/*
 * Collects digit runs, Latin-and-digit runs, hosts and e-mail addresses from texts and answers
 * whether a given one stands among them. An ordinary index reads its texts on construction, a
 * deferred one at its first question. Each question calls read_pending first, which may fill the
 * mutable members.
 */
#include "pipeline/outgoing_provenance.h"

#include <algorithm>
#include <utility>

#include "common/text.h"

namespace lumora::pipeline {
namespace {

bool is_latin_or_digit(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); }

}  // namespace

bool host_within(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  // The character before the suffix must be a dot: "x.y.z" lies within "y.z", "xy.z" does not. The
  // size test keeps that index valid.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

ProvenanceIndex::ProvenanceIndex(std::span<const std::string> texts, Reading reading) {
  for (const std::string& text : texts) add(text, reading);
}

ProvenanceIndex ProvenanceIndex::deferred(std::span<const std::string> texts, Reading reading) {
  ProvenanceIndex index;
  index.deferred_ = true;
  index.pending_reading_ = reading;
  index.pending_ = texts;
  return index;
}

void ProvenanceIndex::read_texts() const {
  // Emptying pending_ first means the texts are read only once.
  const std::span<const std::string> texts = std::exchange(pending_, {});
  for (const std::string& text : texts) add_text(text, pending_reading_);
}

void ProvenanceIndex::add(std::string_view text, Reading reading) { add_text(text, reading); }

void ProvenanceIndex::add_text(std::string_view text, Reading reading) const {
  if (is_blank(text)) return;
  const OutgoingTextForm form = read_outgoing_text(text);
  for (std::size_t i = 0; i < form.digits.size();) {
    if (form.digits[i] == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < form.digits.size() && form.digits[end] != 0) ++end;
    numbers_.append(form.digits, i, end - i);
    // The separator stops matches across numbers: 12 and 34 are stored as "12|34|", which does not
    // contain "23".
    numbers_.push_back(U'|');
    i = end;
  }
  if (reading == Reading::kNumbers) return;
  for (std::size_t i = 0; i < form.projection.size();) {
    if (!is_latin_or_digit(form.projection[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < form.projection.size() && is_latin_or_digit(form.projection[end])) ++end;
    tokens_.append(form.projection, i, end - i);
    tokens_.push_back(U'|');
    i = end;
  }
  const std::string links = link_reading(utf8_of(form.folded));
  for (std::string& host : hosts_in_link_reading(links)) hosts_.push_back(std::move(host));
  for (std::string& email : emails_in_link_reading(links)) emails_.push_back(std::move(email));
}

bool ProvenanceIndex::has_digits(std::u32string_view digits) const {
  read_pending();
  // An empty search would succeed everywhere, so it is refused.
  return !digits.empty() && numbers_.find(digits) != std::u32string::npos;
}

bool ProvenanceIndex::has_token(std::u32string_view token) const {
  read_pending();
  return !token.empty() && tokens_.find(token) != std::u32string::npos;
}

bool ProvenanceIndex::has_host(std::string_view host) const {
  read_pending();
  // Works one way: a subdomain of a known host passes, the parent of a known host does not.
  return std::ranges::any_of(hosts_, [&](const std::string& known) { return host_within(host, known); });
}

bool ProvenanceIndex::has_email(std::string_view email) const {
  read_pending();
  return std::ranges::find(emails_, email) != emails_.end();
}

}  // namespace lumora::pipeline
