#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "packaging/packaging_support.h"
#include "support/desktop_program.h"
#include "support/file_probe.h"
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
  auto listed = run_process({"/usr/bin/dpkg-deb", "--contents", deb.string()});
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

  auto info = run_process({"/usr/bin/dpkg-deb", "--info", deb.string()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  for (const char* field : {"Package: lumora\n", "Version: 0.3.242\n", "Architecture: amd64\n"}) {
    EXPECT_NE(info.out.find(field), std::string::npos) << field << info.out;
  }
  const auto depends_at = info.out.find(" Depends: ");
  ASSERT_NE(depends_at, std::string::npos) << info.out;
  const std::string depends = info.out.substr(depends_at, info.out.find('\n', depends_at) - depends_at);
  // dpkg-shlibdeps' libraries (the image steps module's among them), the
  // library the programs open themselves and the programs the installed
  // program runs.
  for (const char* package : {"libc6", "libsqlite3-0", "libvips42", "libopencv-dnn406", "libcurl4", "chromium", "fonts-wqy-zenhei", "xdg-utils", "zenity"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << ":" << depends;
  }
  // No maintainer scripts: the control part holds only the control file and
  // the checksums.
  auto control = run_process({"/bin/sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -t | sort", deb.string()});
  EXPECT_EQ(lines_of(control.out), (std::vector<std::string>{"./control", "./md5sums"})) << control.err;

  auto lint = run_process({"/usr/bin/lintian", "--fail-on", "error", "--tag-display-limit", "0", deb.string()});
  EXPECT_EQ(lint.exit_code, 0) << lint.out << lint.err;
  if (!lint.out.empty()) std::fprintf(stderr, "lintian:\n%s", lint.out.c_str());

  // Unpacked into a root of its own, the program reports its version ...
  const fs::path root = temp / "root";
  ASSERT_EQ(run_process({"/usr/bin/dpkg-deb", "-x", deb.string(), root.string()}).exit_code, 0);
  auto version = run_process({(root / "usr/bin/lumora").string(), "--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, "Lumora 0.3.242\n");

  // ... and the program the menu entry starts, mapped into that root and
  // started headless on an empty home, answers the front end's first
  // command: its shell leaves the loading page. This build opens no
  // debugging port of its own, so its browser is started through a wrapper
  // that adds one, and the test writes the address where attach() reads it.
  auto exec = desktop_value(root / "usr/share/applications" / kEntryName, "Exec");
  ASSERT_TRUE(exec.has_value());
  ASSERT_TRUE(exec->starts_with("/")) << *exec;
  const fs::path program = root / fs::path(*exec).relative_path();
  ASSERT_TRUE(fs::is_regular_file(program)) << program;
  const fs::path home = temp / "home";
  fs::create_directories(temp / "bin");
  write_bytes(temp / "bin/chromium", "#!/bin/sh\nexec /usr/bin/chromium --remote-debugging-port=0 \"$@\"\n");
  fs::permissions(temp / "bin/chromium", fs::perms::owner_all);
  write_bytes(temp / "overrides.json",
              json::to_text(json::Value::object({{"shell.chromium_path", (temp / "bin/chromium").string()}})));
  DesktopProgram started(home, {}, {}, {"LUMORA_SERVICE_OVERRIDES=" + (temp / "overrides.json").string()},
                         program.string());
  // The main browser writes its port into its profile.
  fs::path port_file;
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code error;
        for (fs::recursive_directory_iterator it(home, error), end; !error && it != end; it.increment(error)) {
          if (it->path().filename() == "DevToolsActivePort" && fs::file_size(it->path(), error) > 0) {
            port_file = it->path();
            return true;
          }
        }
        return false;
      },
      60s))
      << "the main browser never opened its port";
  std::string port;
  std::string browser_path;
  {
    std::ifstream in(port_file);
    std::getline(in, port);
    std::getline(in, browser_path);
  }
  write_bytes(home / "main-debugging-port", port + "\nws://127.0.0.1:" + port + browser_path + "\n");
  auto attached = started.attach();
  ASSERT_TRUE(attached) << attached.error();
  auto shown = started.evaluate(
      "new Promise(done => { const t0 = Date.now(); const look = () => "
      "document.body.innerText.includes('日常工作') ? done(true) : Date.now() - t0 > 30000 ? done(false) : "
      "setTimeout(look, 100); look(); })");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, json::Value(true));
}

}  // namespace
}  // namespace lumora::testing
