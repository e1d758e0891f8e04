// The readings of the last few texts read, each kept with the text it was
// read from, for a reading that depends on the text alone: a text read again
// within the last `Size` readings is answered without being read again.
// Hold one per thread (thread_local); it guards nothing.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

template <class Reading, std::size_t Size>
class RecentReadings {
 public:
  // The reading of `text`: the kept one, else `read(text)`, kept in place of
  // the oldest. The reference holds until the next call.
  template <class Read>
  const Reading& of(std::string_view text, Read&& read) {
    for (const Entry& entry : entries_) {
      if (entry.used && entry.text == text) return entry.reading;
    }
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % Size;
    // A reading that throws leaves the slot empty, not naming the old text.
    entry.used = false;
    entry.reading = read(text);
    entry.text.assign(text);
    entry.used = true;
    return entry.reading;
  }

 private:
  struct Entry {
    std::string text;
    Reading reading{};
    bool used = false;
  };
  std::array<Entry, Size> entries_{};
  std::size_t next_ = 0;
};

}  // namespace lumora
