// Sound in pages: the browsers run their audio inside the browser process,
// and a page's AudioContext (the chime) still plays through it.
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace lumora::shell {
namespace {

using namespace std::chrono_literals;
using testing_support::ShellTest;

TEST_F(ShellTest, AnAudioContextPlays) {
  auto window = spec("page", "profile", "http://fixture.localhost/a.html");
  // No one clicks in a test: let the page start sound by itself.
  window.browser_switches.push_back("--autoplay-policy=no-user-gesture-required");
  ASSERT_TRUE(shell->create(window));
  ASSERT_TRUE(wait_title("page", "a"));
  ASSERT_TRUE(shell->evaluate("page", R"(
      window.__audio = new AudioContext();
      const tone = __audio.createOscillator();
      tone.connect(__audio.destination);
      tone.start();
      __audio.resume(); 0)",
                              2s));
  // The clock of a running context only moves while its output consumes it.
  EXPECT_EQ(wait_value("page", "__audio.state === 'running' && __audio.currentTime > 0.2 ? true : null"),
            json::Value(true))
      << json::to_text(*shell->evaluate("page", "[__audio.state, __audio.currentTime]", 2s));
}

}  // namespace
}  // namespace lumora::shell
