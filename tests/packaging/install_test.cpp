#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packaging/packaging_support.h"
#include "support/file_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks one installed tree: exactly the shipped files, a valid menu entry
// whose Exec names the installed program, a valid AppStream record and
// icons that are PNGs of their sizes.
void expect_installed_tree(const fs::path& root, const fs::path& prefix) {
  EXPECT_EQ(files_below(root), shipped_files());

  const fs::path entry = root / "share/applications" / kEntryName;
  auto validated = run_process({"/usr/bin/desktop-file-validate", entry.string()});
  EXPECT_EQ(validated.exit_code, 0) << validated.out << validated.err;
  EXPECT_EQ(desktop_value(entry, "Exec"), (prefix / "bin/lumora").string());
  EXPECT_EQ(desktop_value(entry, "Icon"), "app.lumora.workstation");

  auto appstream = run_process(
      {"/usr/bin/appstreamcli", "validate", "--no-net", (root / "share/metainfo/app.lumora.workstation.metainfo.xml").string()});
  EXPECT_EQ(appstream.exit_code, 0) << appstream.out << appstream.err;

  for (std::uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(png_size(root / "share/icons/hicolor" / folder / "apps/app.lumora.workstation.png"),
              std::pair(size, size))
        << folder;
  }
  // The models note names where this install keeps models.
  EXPECT_NE(read_bytes(root / "share/lumora/models/README.txt").find((prefix / "share/lumora/models").string()),
            std::string::npos);
}

TEST(Install, PrefixAndStagedInstallsHoldExactlyTheShippedFiles) {
  TempDir temp;
  {
    SCOPED_TRACE("prefix");
    const fs::path prefix = temp / "prefix";
    auto installed = install_build_tree(prefix, temp / "prefix.manifest");
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    expect_installed_tree(prefix, prefix);
  }
  {
    // Staged: the files land under DESTDIR, the entry names the real prefix.
    SCOPED_TRACE("DESTDIR");
    const fs::path stage = temp / "stage";
    auto installed = install_build_tree("/opt/lumora-staged", temp / "stage.manifest", stage.string());
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    EXPECT_EQ(files_below(temp / "stage"), [] {
      std::vector<std::string> staged;
      for (const auto& file : shipped_files()) staged.push_back("opt/lumora-staged/" + file);
      return staged;
    }());
    expect_installed_tree(stage / "opt/lumora-staged", "/opt/lumora-staged");
    EXPECT_FALSE(fs::exists("/opt/lumora-staged"));

    // Uninstalled from the same stage, it leaves nothing behind there.
    auto removed = run_process({"/bin/bash", (kSourceDir / "scripts/uninstall.sh").string(),
                                (temp / "stage.manifest").string()},
                               {"DESTDIR=" + stage.string()});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(files_below(stage), std::vector<std::string>{}) << removed.out;
  }
}

TEST(Install, UninstallRemovesOnlyWhatInstallWroteAndCanRunTwice) {
  TempDir temp;
  const fs::path prefix = temp / "prefix";
  const fs::path manifest = temp / "install_manifest.txt";
  auto installed = install_build_tree(prefix, manifest);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

  // What the seller made: a model in models/, a home with data and the
  // autostart entry; and an unrelated file beside the menu entry.
  const fs::path model = prefix / "share/lumora/models/u2netp.onnx";
  write_bytes(model, "model bytes");
  const fs::path home = temp / "home";
  fs::create_directories(home / "data/app.lumora.workstation");
  fs::create_directories(home / "config/autostart");
  write_bytes(home / "data/app.lumora.workstation/kestrelon.sqlite3", "data");
  write_bytes(home / "config/autostart/RivedIzoduredu.desktop", "[Desktop Entry]\n");
  write_bytes(prefix / "share/applications/other.desktop", "[Desktop Entry]\n");

  const std::string uninstall = (kSourceDir / "scripts/uninstall.sh").string();
  auto first = run_process({"/bin/bash", uninstall, manifest.string()}, {"LUMORA_HOME=" + home.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(files_below(prefix),
            (std::vector<std::string>{"share/applications/other.desktop", "share/lumora/models/u2netp.onnx"}));
  EXPECT_EQ(read_bytes(model), "model bytes");
  EXPECT_EQ(files_below(home), (std::vector<std::string>{"config/autostart/RivedIzoduredu.desktop",
                                                         "data/app.lumora.workstation/kestrelon.sqlite3"}));
  // It says what it left and why.
  EXPECT_NE(first.out.find("left " + (prefix / "share/lumora/models").string() + " (not installed: u2netp.onnx)"),
            std::string::npos)
      << first.out;
  const std::string shipped = std::to_string(shipped_files().size());
  EXPECT_NE(first.out.find("removed " + shipped + " file(s)"), std::string::npos) << first.out;

  auto second = run_process({"/bin/bash", uninstall, manifest.string()});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.out.find("removed 0 file(s), " + shipped + " already gone"), std::string::npos) << second.out;
  EXPECT_EQ(read_bytes(model), "model bytes");

  // Once the seller's model is gone too, the program's folders go.
  fs::remove(model);
  EXPECT_EQ(run_process({"/bin/bash", uninstall, manifest.string()}).exit_code, 0);
  EXPECT_FALSE(fs::exists(prefix / "share/lumora"));
  EXPECT_FALSE(fs::exists(prefix / "share/doc/lumora"));
  EXPECT_FALSE(fs::exists(prefix / "lib/lumora"));
  EXPECT_TRUE(fs::exists(prefix / "share/applications/other.desktop"));
}

// open_user_manual through the command layer, with a stub xdg-open that
// records what it is given.
struct ManualRun {
  ProcessResult result;
  std::string opened;  // what the stub was given, empty when it never ran
};

ManualRun open_manual(const fs::path& invoke, const fs::path& resource_dir) {
  TempDir temp;
  const fs::path log = temp / "xdg-open.log";
  fs::create_directories(temp / "bin");
  write_bytes(temp / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + log.string() + "\"\n");
  fs::permissions(temp / "bin/xdg-open", fs::perms::owner_all);
  ManualRun run;
  // Through env(1): an entry added to the inherited environment would come
  // after the inherited PATH, and the first one wins.
  run.result = run_process({"/usr/bin/env", "PATH=" + (temp / "bin").string() + ":/usr/bin:/bin",
                            "LUMORA_RESOURCE_DIR=" + resource_dir.string(), invoke.string(), "--home",
                            (temp / "home").string(), "open_user_manual"});
  if (run.result.exit_code == 0) {
    eventually([&] { return fs::exists(log) && read_bytes(log).ends_with("\n"); }, 10s);
  }
  if (fs::exists(log)) run.opened = read_bytes(log);
  return run;
}

TEST(Install, OpenUserManualOpensTheInstalledCopyThenTheBuildTreesThenRefuses) {
  TempDir temp;
  const fs::path prefix = temp / "prefix";
  auto installed = install_build_tree(prefix, temp / "manifest");
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  fs::create_directories(temp / "empty");
  // A copy of the tool with no resources folder beside it.
  fs::create_directories(temp / "lone");
  fs::copy_file(LUMORA_INVOKE_PATH, temp / "lone/lumora-invoke");

  struct Case {
    const char* name;
    fs::path invoke;
    fs::path resource_dir;
    fs::path expected;  // empty: refused
  };
  const Case cases[] = {
      {"installed", LUMORA_INVOKE_PATH, prefix / "share/lumora", prefix / "share/lumora" / kManualName},
      {"build tree", LUMORA_INVOKE_PATH, temp / "empty", kBinaryDir / "resources" / kManualName},
      {"neither", temp / "lone/lumora-invoke", temp / "empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = open_manual(c.invoke, c.resource_dir);
    if (c.expected.empty()) {
      EXPECT_EQ(run.result.exit_code, 1);
      EXPECT_EQ(run.result.err, "安装包中未找到图文使用说明书\n");
      EXPECT_EQ(run.opened, "");
      continue;
    }
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_NE(run.result.out.find("已打开：" + c.expected.string()), std::string::npos) << run.result.out;
    EXPECT_EQ(run.opened, c.expected.string() + "\n");
  }
}

}  // namespace
}  // namespace lumora::testing
