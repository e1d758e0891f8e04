// A wait bounded by a deadline on a clock whose time moves only as it
// sleeps: how many looks it takes, how long it sleeps, and that the look
// after the deadline still decides.
#include "common/pause.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/stepped_pause_clock.h"

namespace lumora {
namespace {

using std::chrono::milliseconds;

TEST(WaitUntilDone, LooksEveryStepUntilDoneOrPastTheLimitAndTheLastLookDecides) {
  struct Case {
    std::string name;
    milliseconds limit;
    int done_at_look;  // 0: never
    bool done;
    int looks;
    milliseconds slept;
  };
  // Looks at 0, 150, … 900 ms fall before a limit of 1000 ms; the eighth
  // comes at 1050 ms, past it.
  const Case cases[] = {
      {"done at once", milliseconds(1000), 1, true, 1, milliseconds(0)},
      {"done at the third look", milliseconds(1000), 3, true, 3, milliseconds(300)},
      {"never done", milliseconds(1000), 0, false, 8, milliseconds(1050)},
      {"done at the look past the limit", milliseconds(1000), 8, true, 8, milliseconds(1050)},
      {"no time at all: one look", milliseconds(0), 0, false, 1, milliseconds(0)},
  };
  for (const Case& c : cases) {
    testing::SteppedPauseClock clock;
    int looks = 0;
    const bool done = wait_until_done(clock, c.limit, milliseconds(150),
                                      [&] { return ++looks == c.done_at_look; });
    EXPECT_EQ(done, c.done) << c.name;
    EXPECT_EQ(looks, c.looks) << c.name;
    EXPECT_EQ(clock.slept, c.slept) << c.name;
  }
}

}  // namespace
}  // namespace lumora
