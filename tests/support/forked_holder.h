// A forked process that takes something exclusive (a lock, a guard) and
// keeps it until told to end, for tests of what a second holder in another
// process meets. The child runs only the taking code and waits on a pipe.
#pragma once

#include <sys/types.h>

#include <functional>

namespace lumora::testing {

class ForkedHolder {
 public:
  // What the child runs: take the thing; when taken, call `keep` (which
  // returns once the holder ends) while still holding it and return true;
  // when refused, return false without calling `keep`.
  using Hold = std::function<bool(const std::function<void()>& keep)>;

  explicit ForkedHolder(const Hold& hold);  // waits until the child took it or was refused
  ~ForkedHolder();
  ForkedHolder(const ForkedHolder&) = delete;
  ForkedHolder& operator=(const ForkedHolder&) = delete;

  // Whether the child holds it.
  bool held() const { return held_; }
  // Lets the child drop what it holds and exit; waits for it.
  void end();

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace lumora::testing
