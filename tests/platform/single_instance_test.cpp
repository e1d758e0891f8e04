/*
 * Claims a data folder for one running program and checks what later claims on it are told. The
 * claim's name is derived from the folder's path; the first claimant gets a listener on that name,
 * and a later one makes the listener run its callback and learns that it came second. Two tests
 * fork children under another user id, since the channel must serve only its own user; they need
 * root and are skipped without it. Those children talk to the socket directly, so they also fix
 * its exchange: "show" and a newline, answered by "ok" and a newline.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/hashing.h"
#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

TEST(SingleInstance, NameComesFromTheDataFolder) {
  testing::TempDir home;
  // The hash is taken over the resolved path, so the expected value must start from one as well,
  // in case the temporary folder is reached through a link.
  const fs::path data = fs::canonical(home.path());
  EXPECT_EQ(single_instance_name(data), "lumora-" + sha256_hex(data.string()).substr(0, 16));
  EXPECT_EQ(single_instance_name(data / "a" / ".." / "b"), single_instance_name(data / "b"));
  EXPECT_NE(single_instance_name(data / "a"), single_instance_name(data / "b"));
}

TEST(SingleInstance, ALaterStartShowsTheFirstAndLearnsItIsSecond) {
  testing::TempDir home;
  const fs::path data = home / "data";
  const fs::path other = home / "other";
  // The counter is atomic because the callback has to run while this thread is still waiting
  // inside the later claim. It is declared before the claims so that it outlives the listeners
  // whose callbacks refer to it.
  std::atomic<int> shown{0};
  std::atomic<int> other_shown{0};

  auto first = claim_single_instance(data, [&] { ++shown; });
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role, InstanceRole::kFirst);
  ASSERT_NE(first->listener, nullptr);

  for (int start = 1; start <= 2; ++start) {
    auto later = claim_single_instance(data, [] { FAIL() << "the second start never listens"; });
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->role, InstanceRole::kSecond);
    EXPECT_EQ(later->listener, nullptr);
    // The first program acted before the second was told.
    EXPECT_EQ(shown.load(), start);
  }

  // Another data folder is another program.
  auto elsewhere = claim_single_instance(other, [&] { ++other_shown; });
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_EQ(elsewhere->role, InstanceRole::kFirst);
  EXPECT_EQ(shown.load(), 2);

  // Once the first has stopped, the folder is free again.
  first->listener->stop();
  // A second stop must do nothing.
  first->listener->stop();
  auto again = claim_single_instance(data, [] {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->role, InstanceRole::kFirst);
  // The other folder's listener was alive for all of the later starts, so zero shows that none of
  // them reached it.
  EXPECT_EQ(other_shown.load(), 0);
}

// Builds a Linux abstract socket address: the first path byte stays zero and the name follows
// without a terminator. The length must end with the name, because any further zero bytes would
// count as part of it. A 23-character name gives 2 + 1 + 23 = 26. The name must fit in the 107
// bytes left in sun_path.
sockaddr_un address_of(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// In a child process, optionally as another user: connects to the channel,
// asks it to show, and exits 0 when it got the answer. Only system calls
// after fork.
int show_from_child(const std::string& name, std::optional<uid_t> user) {
  socklen_t length = 0;
  const sockaddr_un address = address_of(name, length);
  const pid_t child = ::fork();
  if (child == 0) {
    // A refused peer may be dropped before it writes: that must be a plain
    // failure, not a death by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // The group has to change first, since giving up root also gives up the right to change it.
    // Each step has its own exit code: 3 for the user change, 4 for connecting, 5 for writing, and
    // 1 for a missing or wrong answer.
    if (user && (::setresgid(*user, *user, *user) != 0 || ::setresuid(*user, *user, *user) != 0)) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) ::_exit(4);
    if (::write(fd, "show\n", 5) != 5) ::_exit(5);
    char reply[3] = {};
    const ssize_t got = ::read(fd, reply, sizeof reply);
    ::_exit(got == 3 && std::memcmp(reply, "ok\n", 3) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that a signal ended gives -1, which no exit code can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, OnlyTheSameUserIsHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempDir home;
  std::atomic<int> shown{0};
  auto first = claim_single_instance(home / "data", [&] { ++shown; });
  ASSERT_TRUE(first && first->role == InstanceRole::kFirst);
  const std::string name = first->listener->name();

  // Refused: the other user never gets the answer (dropped before or after
  // its request).
  int refused = show_from_child(name, kNobody);
  // Codes 3 and 4 are not accepted: they would mean the child never reached the exchange, and the
  // refusal would be untested.
  EXPECT_TRUE(refused == 1 || refused == 5) << refused;
  EXPECT_EQ(shown.load(), 0);
  // The same request from the listener's own user succeeds, which shows that the refusal neither
  // stopped the listener nor came from a faulty request.
  EXPECT_EQ(show_from_child(name, std::nullopt), 0);
  EXPECT_EQ(shown.load(), 1);
}

TEST(SingleInstance, ANameHeldByAnotherUserIsNotObeyed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempDir home;
  const std::string name = single_instance_name(home / "data");
  socklen_t length = 0;
  const sockaddr_un address = address_of(name, length);
  // Two pipes fix the order: "ready" tells the parent that the name is taken, and "done" keeps the
  // squatter alive, and so the name held, until the claim has been judged.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t squatter = ::fork();
  if (squatter == 0) {
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The squatter listens but never accepts or answers, so the claim has to settle who holds the
    // name without any reply.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
      ::_exit(4);
    }
    (void)!::write(ready[1], "r", 1);
    char byte = 0;
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  auto claim = claim_single_instance(home / "data", [] {});
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), kSingleInstanceHeldByOtherUser);

  (void)!::write(done[1], "d", 1);
  int status = 0;
  ::waitpid(squatter, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace lumora::platform
