#include "net/domain_name.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "common/text.h"
#include "net/punycode.h"

namespace lumora::net {
namespace {

struct IdnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The UTS #46 processor, created once: ICU documents it as immutable and
// usable from several threads at once.
const UIDNA* web_idna() {
  static const std::unique_ptr<UIDNA, IdnaDeleter> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                    &status);
    return std::unique_ptr<UIDNA, IdnaDeleter>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

// What ICU reports but web addresses accept: hyphens in any position and
// names of any length, empty labels included.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

bool has_ace_prefix(std::string_view label) { return label.size() >= 4 && ascii_lower(label.substr(0, 4)) == "xn--"; }

bool has_ace_label(std::string_view domain) { return std::ranges::any_of(split_labels(domain), has_ace_prefix); }

// The capital sharp s maps to "ß" in the current mapping table; the ICU of
// this platform still maps it to "ss", which would send the address to
// another host than a current browser reaches.
std::string with_current_sharp_s(std::string_view domain) {
  constexpr std::string_view kCapitalSharpS = "\xE1\xBA\x9E";
  std::string out(domain);
  for (std::size_t at = out.find(kCapitalSharpS); at != std::string::npos; at = out.find(kCapitalSharpS, at)) {
    out.replace(at, kCapitalSharpS.size(), "\xC3\x9F");
  }
  return out;
}

// Far beyond any name DNS can carry; keeps ICU's 32-bit lengths in range.
constexpr std::size_t kMaxInternationalNameBytes = 64 * 1024;

Result<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = web_idna();
  if (idna == nullptr) return fail("international names unavailable");
  if (domain.size() > kMaxInternationalNameBytes) return fail("invalid domain");
  const std::string input = with_current_sharp_s(domain);
  std::string out(input.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<std::int32_t>(input.size()),
                                                       out.data(), static_cast<std::int32_t>(out.size()), &info,
                                                       &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return fail("invalid domain");
    if ((info.errors & ~kIgnoredErrors) != 0) return fail("invalid domain");
    out.resize(static_cast<std::size_t>(length));
    // An accepted name comes back all ASCII; anything else is not trusted.
    if (!std::ranges::all_of(out, is_ascii)) return fail("invalid domain");
    return out;
  }
  return fail("invalid domain");
}

// An "xn--" label must be the Punycode of text that is not all ASCII and
// does not itself begin with "xn--". ICU checks the first two; the ICU of
// this platform predates the third.
bool is_valid_ace_label(std::string_view label) {
  if (!has_ace_prefix(label)) return true;
  const auto decoded = punycode_decode(label.substr(4));
  if (!decoded || std::ranges::all_of(*decoded, [](char32_t c) { return c < 0x80; })) return false;
  std::string start;
  for (std::size_t i = 0; i < std::min<std::size_t>(4, decoded->size()); ++i) {
    start.push_back(static_cast<char>((*decoded)[i] < 0x80 ? (*decoded)[i] : 0x80));
  }
  return !has_ace_prefix(start);
}

}  // namespace

std::vector<std::string_view> split_labels(std::string_view name) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    labels.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  const bool ascii = std::ranges::all_of(domain, is_ascii);
  std::string mapped;
  if (ascii && !has_ace_label(domain)) {
    mapped = ascii_lower(domain);
  } else {
    if (!is_valid_utf8(domain)) return fail("invalid domain");
    mapped = LUMORA_TRY(uts46_to_ascii(domain));
    if (!std::ranges::all_of(split_labels(mapped), is_valid_ace_label)) return fail("invalid domain");
  }
  if (mapped.empty()) return fail("empty host");
  return mapped;
}

}  // namespace lumora::net
