/*
 * Checks which targets reach the desktop's opener program and how that program is started. The
 * first two tests put a RecordingOpener behind open_web_address and open_local_file, so an
 * accepted target shows up as exactly one recorded launch and a refused one as a fixed error. The
 * XdgOpener tests start real processes from a temporary folder and call launch directly, with a
 * target the address check would refuse for its space. Since a successful launch does not mean
 * that the program has finished, the test polls for the file the stub writes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/system_error.h"
#include "platform/desktop_opener.h"
#include "support/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

TEST(DesktopOpener, OpensOnlyWebAddresses) {
  struct Case {
    std::string address;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/pricing?plan=1#top", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://Example.com", true},
      {"https://例子.测试/路径", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"https://", false},
      {"http:///etc/passwd", false},
      {"https:example.com", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--help", false},
      {"--help", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    auto result = open_web_address(opener, c.address);
    EXPECT_EQ(result.has_value(), c.opened) << c.address;
    if (c.opened) {
      EXPECT_EQ(opener.launched(), std::vector<std::string>{c.address});
    } else {
      EXPECT_EQ(result.error(), kNotAWebAddress) << c.address;
      EXPECT_TRUE(opener.launched().empty()) << c.address;
    }
  }
}

TEST(DesktopOpener, OpensOnlyExistingFilesByAbsolutePath) {
  testing::TempDir dir;
  std::ofstream(dir / "manual.pdf") << "%PDF-1.4";
  fs::create_directories(dir / "folder.pdf");
  struct Case {
    fs::path file;
    bool opened;
  };
  // The bare "manual.pdf" is refused for being relative. "folder.pdf" exists and has a fitting
  // name, but is not a file.
  const Case cases[] = {
      {dir / "manual.pdf", true},
      {"manual.pdf", false},
      {dir / "missing.pdf", false},
      {dir / "folder.pdf", false},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    auto result = open_local_file(opener, c.file);
    EXPECT_EQ(result.has_value(), c.opened) << c.file;
    if (c.opened) EXPECT_EQ(opener.launched(), std::vector<std::string>{c.file.string()});
    else EXPECT_EQ(result.error(), kNotAnOpenableFile) << c.file;
  }
}

// A stand-in for xdg-open that records its arguments, one per line in
// brackets, and then appears under its final name.
fs::path install_recording_stub(const fs::path& dir) {
  const fs::path stub = dir / "xdg-open";
  // The script finds its own folder through $0 and writes there. Renaming the finished file means
  // that once "argv" exists it is complete, so the poll never reads half of it.
  std::ofstream(stub) << "#!/bin/sh\n"
                         "out=\"$(dirname \"$0\")/argv\"\n"
                         "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out.tmp\"\n"
                         "mv \"$out.tmp\" \"$out\"\n";
  fs::permissions(stub, fs::perms::owner_all);
  return stub;
}

std::string wait_for_file(const fs::path& path) {
  // Gives up after about five seconds and then returns an empty text, so a stub that never ran
  // fails the comparison instead of hanging the test.
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(XdgOpener, PassesTheTargetAsOneArgumentAndLeavesNoChild) {
  testing::TempDir dir;
  install_recording_stub(dir.path());
  XdgOpener opener("xdg-open", "/nonexistent:" + dir.path().string());
  // A shell would split this at the space and the semicolon and expand $HOME and the backticks. A
  // single bracketed line with the text unchanged shows that no shell touched it.
  const std::string target = "https://example.com/a b?x=$HOME;echo `id` \"q\" 'r'";
  ASSERT_TRUE(opener.launch(target));
  EXPECT_EQ(wait_for_file(dir / "argv"), "[" + target + "]\n");
  // The intermediate child was reaped and the opener is not our child:
  // nothing is left to wait for.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(XdgOpener, ReportsAProgramThatDoesNotStart) {
  testing::TempDir dir;
  // The given search path replaces the environment's PATH, so an xdg-open installed on the machine
  // is not found here.
  auto missing = XdgOpener("xdg-open", dir.path().string()).launch("https://example.com");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kOpenerMissing);

  // Executable but not a program: the exec itself fails in the child.
  const fs::path broken = dir / "broken-opener";
  std::ofstream(broken) << "\x7f" "garbage";
  fs::permissions(broken, fs::perms::owner_all);
  auto not_started = XdgOpener(broken.string()).launch("https://example.com");
  ASSERT_FALSE(not_started);
  // The message ends in the text for ENOEXEC, so the errno of the failed exec has to travel back
  // from the child to launch.
  EXPECT_EQ(not_started.error(), std::string(kOpenerNotStarted) + errno_text(ENOEXEC));
}

}  // namespace
}  // namespace lumora::platform
