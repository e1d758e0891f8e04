// A value behind a mutex that stays broken once an operation has failed
// while holding it.
//
// An operation that throws while it holds the lock may have left the value
// half changed; from then on nobody should trust the value, but the process
// must not end either. So the lock is marked broken, and every later access
// answers the caller's fixed text without touching the value. A section that
// notices it has left the value inconsistent without throwing calls
// SectionControl::abandon() to the same effect.
//
// Sections return a Result; run() returns it as it is, or the caller's text
// when the lock is (or becomes) broken. No exception leaves run().
//
// Thread-safety: run() may be called from any thread; sections run one at a
// time. A section must not call run() on the same lock again.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.h"

namespace lumora::command {

// Lets a running section declare the value untrustworthy.
class SectionControl {
 public:
  void abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }

 private:
  bool abandoned_ = false;
};

template <class T>
class BreakableLock {
 public:
  BreakableLock() = default;
  explicit BreakableLock(T value) : value_(std::move(value)) {}
  BreakableLock(const BreakableLock&) = delete;
  BreakableLock& operator=(const BreakableLock&) = delete;

  // Runs `section(value)` or `section(value, control)` holding the lock and
  // returns its Result. Returns `broken_text` instead when the lock was
  // broken before, or when the section throws or abandons.
  template <class Section>
  auto run(std::string_view broken_text, Section&& section) {
    return run_on(value_, broken_text, std::forward<Section>(section));
  }

  // As run(), for sections that only read the value.
  template <class Section>
  auto run(std::string_view broken_text, Section&& section) const {
    return run_on(static_cast<const T&>(value_), broken_text, std::forward<Section>(section));
  }

  // True once an operation failed while holding the lock.
  bool broken() const {
    std::lock_guard guard(mutex_);
    return broken_;
  }

 private:
  template <class Value, class Section>
  auto run_on(Value& value, std::string_view broken_text, Section&& section) const {
    constexpr bool kWithControl = std::is_invocable_v<Section, Value&, SectionControl&>;
    using Answer = std::conditional_t<kWithControl,
                                      std::invoke_result<Section, Value&, SectionControl&>,
                                      std::invoke_result<Section, Value&>>::type;

    std::lock_guard guard(mutex_);
    if (broken_) return Answer(fail(std::string(broken_text)));
    try {
      SectionControl control;
      Answer answer = [&] {
        if constexpr (kWithControl) {
          return section(value, control);
        } else {
          return section(value);
        }
      }();
      if (!control.abandoned()) return answer;
    } catch (...) {
      // Whatever went wrong, the value may now be half changed.
    }
    broken_ = true;
    return Answer(fail(std::string(broken_text)));
  }

  mutable std::mutex mutex_;
  mutable bool broken_ = false;
  T value_{};
};

}  // namespace lumora::command
