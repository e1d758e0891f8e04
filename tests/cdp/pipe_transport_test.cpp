// The pipe transport over real pipes: messages are split at NUL bytes
// wherever the reads happen to end, and a browser that has gone away gives
// errors, never a signal.
#include "cdp/pipe_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/system_error.h"

namespace lumora::cdp {
namespace {

using namespace std::chrono_literals;

struct Pipes {
  int browser_writes[2];  // [0] the transport reads
  int browser_reads[2];   // [1] the transport writes
  Pipes() {
    EXPECT_EQ(::pipe2(browser_writes, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(browser_reads, O_CLOEXEC), 0);
  }
};

TEST(PipeTransportTest, SplitsMessagesAtNulBytesAcrossWrites) {
  Pipes pipes;
  auto transport = make_pipe_transport(pipes.browser_writes[0], pipes.browser_reads[1]);
  std::mutex mutex;
  std::vector<std::string> messages;
  std::promise<std::string> closed;
  transport->start(
      [&](std::string message) {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
      },
      [&](std::string reason) { closed.set_value(reason); });

  for (std::string_view piece : {std::string_view("{\"a\":1}\0{\"b\"", 12), std::string_view(":2}\0", 4),
                                 std::string_view("\0{}\0", 4)}) {
    ASSERT_EQ(::write(pipes.browser_writes[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(20ms);
  }
  ::close(pipes.browser_writes[1]);
  auto reason = closed.get_future();
  ASSERT_EQ(reason.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reason.get(), "the browser closed the DevTools pipe");
  std::lock_guard lock(mutex);
  EXPECT_EQ(messages, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "", "{}"}));

  // What we send arrives NUL-terminated; after the end, sending fails.
  transport->close();
  EXPECT_FALSE(transport->send("{\"id\":1}"));
  ::close(pipes.browser_reads[0]);
}

TEST(PipeTransportTest, WritingToAVanishedBrowserFailsWithoutASignal) {
  Pipes pipes;
  auto transport = make_pipe_transport(pipes.browser_writes[0], pipes.browser_reads[1]);
  std::promise<std::string> closed;
  transport->start([](std::string) {}, [&](std::string reason) { closed.set_value(reason); });
  ASSERT_TRUE(transport->send("{\"id\":1}"));
  char received[16] = {};
  ASSERT_EQ(::read(pipes.browser_reads[0], received, sizeof received), 9);
  EXPECT_EQ(std::string(received, 9), std::string("{\"id\":1}\0", 9));

  ::close(pipes.browser_reads[0]);  // the browser stops reading
  auto sent = transport->send("{\"id\":2}");  // SIGPIPE would end the test here
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find(errno_text(EPIPE)), std::string::npos) << sent.error();
  auto reason = closed.get_future();
  ASSERT_EQ(reason.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(transport->send("{\"id\":3}"));
  transport.reset();
  ::close(pipes.browser_writes[1]);
}

}  // namespace
}  // namespace lumora::cdp
