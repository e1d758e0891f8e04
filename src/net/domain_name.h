// Domain names of web addresses in their ASCII form: the mapping a browser
// applies to the host it is about to connect to, so that what the program
// judges (a loopback host, a platform's domain) is the host that is reached.
//
// International names go through ICU's UTS #46 processing with the options
// browsers use for web addresses: non-transitional (ß, ς and the joiners
// are kept and encoded, not folded away), joiners allowed only where their
// context permits them, the bidirectional rule checked, hyphen positions and
// DNS lengths not checked. Names the mapping refuses (U+FFFD, noncharacters,
// U+2488 and the other characters that would smuggle in a dot, Hangul
// fillers, "xn--" labels that are no valid Punycode) are refused. Text is
// always handled with its length, never as a C string: a NUL stays in the
// name, where the caller's forbidden-character check refuses it.
//
// Thread-safety: pure functions over an immutable ICU object created once;
// safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumora::net {

// The ASCII form of a percent-decoded domain (UTF-8): ASCII text without
// "xn--" labels is only lower-cased; anything else is mapped and encoded by
// UTS #46. Fails for text that is not UTF-8, that the mapping refuses, or
// that maps to nothing. The result may still hold characters a host must
// not contain (the caller checks those).
Result<std::string> domain_to_ascii(std::string_view domain);

// The labels of a name: the text between its dots, empty ones included
// ("a..b." gives "a", "", "b", ""). Views into `name`.
std::vector<std::string_view> split_labels(std::string_view name);

}  // namespace lumora::net
