#include "pipeline/contact_guard.h"

#include <re2/re2.h>

#include <string>

#include "common/text.h"

namespace lumora::pipeline {
namespace {

RE2::Options contact_pattern_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

bool matches(const RE2& pattern, std::string_view text) {
  // A pattern that failed to compile recognises nothing.
  return pattern.ok() && RE2::PartialMatch(text, pattern);
}

}  // namespace

bool asks_for_off_platform_contact(std::string_view text) {
  static const RE2 mobile_number(kMobileNumberPattern, contact_pattern_options());
  static const RE2 email_address(kEmailAddressPattern, contact_pattern_options());

  const std::string lowered = fold_compatibility_case(trim(text));
  for (std::string_view phrase : kContactPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  for (std::string_view phrase : kStoreAccountAskPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  for (std::string_view phrase : kPhoneAndMessengerAskPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  // Each pattern needs one plain character (a mobile number starts with
  // "1", an address holds "@"): a text without it is not searched.
  return (lowered.find('1') != std::string::npos && matches(mobile_number, lowered)) ||
         (lowered.find('@') != std::string::npos && matches(email_address, lowered));
}

}  // namespace lumora::pipeline
