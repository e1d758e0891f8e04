#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/packaging_support.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The files of a .deb (its directories left out), relative to /usr.
std::vector<std::string> package_files(const fs::path& deb) {
  auto listed = run_process({"dpkg-deb", "--contents", deb.string()});
  std::vector<std::string> files;
  for (const auto& line : lines_of(listed.out)) {
    if (line.empty() || line[0] == 'd') continue;
    const auto at = line.find("./usr/");
    if (at == std::string::npos) {
      files.push_back("outside /usr: " + line);
      continue;
    }
    files.push_back(line.substr(at + 6));
  }
  std::ranges::sort(files);
  return files;
}

TEST(DebianPackage, ShipsTheInstallListPassesLintianAndItsProgramRuns) {
  TempDir temp;
  {
    InstallLock lock;
    auto packed = run_process({"/usr/bin/cpack", "-G", "DEB", "--config", (kBinaryDir / "CPackConfig.cmake").string(),
                               "-B", (temp / "out").string()});
    ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  }
  const fs::path deb = temp / "out/lumora_0.3.242_amd64.deb";
  ASSERT_TRUE(fs::is_regular_file(deb)) << "no " << deb;

  // Exactly what an install writes, under /usr.
  EXPECT_EQ(package_files(deb), shipped_files());

  auto info = run_process({"dpkg-deb", "--info", deb.string()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  for (const char* field : {"Package: lumora\n", "Version: 0.3.242\n", "Architecture: amd64\n"}) {
    EXPECT_NE(info.out.find(field), std::string::npos) << field << info.out;
  }
  const auto depends_at = info.out.find(" Depends: ");
  ASSERT_NE(depends_at, std::string::npos) << info.out;
  const std::string depends = info.out.substr(depends_at, info.out.find('\n', depends_at) - depends_at);
  // dpkg-shlibdeps' libraries and the programs the installed program runs.
  for (const char* package : {"libc6", "libsqlite3-0", "chromium", "fonts-wqy-zenhei", "xdg-utils", "zenity"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << ":" << depends;
  }
  // No maintainer scripts: the control part holds only the control file and
  // the checksums.
  auto control = run_process({"/bin/sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -t | sort", deb.string()});
  EXPECT_EQ(lines_of(control.out), (std::vector<std::string>{"./", "./control", "./md5sums"})) << control.err;

  auto lint = run_process({"lintian", "--fail-on", "error", "--no-tag-display-limit", deb.string()});
  EXPECT_EQ(lint.exit_code, 0) << lint.out << lint.err;
  if (!lint.out.empty()) std::fprintf(stderr, "lintian:\n%s", lint.out.c_str());

  // Unpacked into a root of its own, the program reports its version ...
  const fs::path root = temp / "root";
  ASSERT_EQ(run_process({"dpkg-deb", "-x", deb.string(), root.string()}).exit_code, 0);
  auto version = run_process({(root / "usr/bin/lumora").string(), "--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, "Lumora 0.3.242\n");

  // ... and the program the menu entry starts, mapped into that root and
  // started headless on an empty home, answers the front end's first
  // command (the bootstrap writes its audit event).
  auto exec = desktop_value(root / "usr/share/applications" / kEntryName, "Exec");
  ASSERT_TRUE(exec.has_value());
  ASSERT_TRUE(exec->starts_with("/")) << *exec;
  const fs::path program = root / fs::path(*exec).relative_path();
  ASSERT_TRUE(fs::is_regular_file(program)) << program;
  const fs::path home = temp / "home";
  Started started({program.string()}, {"LUMORA_HOME=" + home.string(), "LUMORA_HEADLESS=1", "PATH=/usr/bin:/bin",
                                       "HOME=" + home.string()});
  const fs::path database = home / "data/app.lumora.workstation/kestrelon.sqlite3";
  // Read with the sqlite3 tool: until the schema exists a query fails, and
  // that is only "not yet".
  const bool answered = eventually(
      [&] {
        if (!fs::exists(database)) return false;
        auto count = run_process({"/usr/bin/sqlite3", "-readonly", database.string(),
                                  "SELECT COUNT(*) FROM audit_events WHERE action = 'app.bootstrap'"});
        return count.exit_code == 0 && count.out != "0\n" && !count.out.empty();
      },
      60s);
  EXPECT_TRUE(answered) << "no bootstrap answered within a minute";
}

}  // namespace
}  // namespace lumora::testing
