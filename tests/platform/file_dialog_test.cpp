#include <gtest/gtest.h>

#include <signal.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <vector>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/file_dialog.h"
#include "support/temp_dir.h"

namespace lumora::platform {
namespace {

// A stand-in dialog program: records its arguments, answers as scripted.
std::string stub_dialog(const testing::TempDir& dir, const std::string& answer, int exit_code) {
  auto path = dir / "dialog";
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << (dir / "args").string() << "'; done\n"
                      << "printf '%s' '" << answer << "'\nexit " << exit_code << "\n";
  ::chmod(path.c_str(), 0700);
  return path.string();
}

// HOME and PATH as a test sets them, restored afterwards.
class ScopedHome {
 public:
  ScopedHome(const std::string& home, const std::string& path) {
    for (auto& [name, before] : saved_) {
      if (const char* value = std::getenv(name)) before = value;
    }
    setenv("HOME", home.c_str(), 1);
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedHome() {
    for (auto& [name, before] : saved_) {
      if (before) setenv(name, before->c_str(), 1);
      else unsetenv(name);
    }
  }

 private:
  std::pair<const char*, std::optional<std::string>> saved_[2] = {{"HOME", std::nullopt}, {"PATH", std::nullopt}};
};

std::string recorded_filename(const testing::TempDir& dir) {
  std::ifstream args(dir / "args");
  for (std::string line; std::getline(args, line);) {
    if (line.starts_with("--filename=")) return line.substr(11);
  }
  return "";
}

TEST(FileDialog, PassesOptionsAsArgumentsAndReadsTheAnswer) {
  testing::TempDir dir;
  setenv("DISPLAY", ":0", 1);
  FileDialogOptions options{"选择商品图", false, {{"图片", {"png", "jpg;rm -rf"}}}};
  auto chosen = pick_files(options, stub_dialog(dir, "/home/u/商品 1.png\n", 0));
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, std::vector<std::string>{"/home/u/商品 1.png"});
  std::ifstream args(dir / "args");
  std::string all((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all,
            "--file-selection\n--title=选择商品图\n--file-filter=图片 | *.[pP][nN][gG] *.[jJ][pP][gG][rR][mM][rR][fF]\n");

  auto cancelled = pick_files(options, stub_dialog(dir, "", 1));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());
  EXPECT_FALSE(pick_files(options, (dir / "absent").string()));

  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(pick_files(options, stub_dialog(dir, "/x", 0)).error(), "没有可用的桌面显示，无法打开文件选择窗口");
}

// The dialog matches a filter's patterns as fnmatch does, case-sensitively:
// a camera's "IMG_0001.JPG" is offered with the photos named in lower case.
TEST(FileDialog, AFilterAdmitsItsExtensionsInEitherCase) {
  testing::TempDir dir;
  setenv("DISPLAY", ":0", 1);
  FileDialogOptions options{"选择商品图片", false, {{"商品图片", {"jpg", "jpeg", "png", "webp"}}}};
  ASSERT_TRUE(pick_files(options, stub_dialog(dir, "", 1)));
  std::ifstream args(dir / "args");
  std::string filter;
  for (std::string line; std::getline(args, line);) {
    if (line.starts_with("--file-filter=商品图片 |")) filter = line.substr(line.find('|') + 1);
  }
  std::vector<std::string> patterns;
  std::istringstream words(filter);
  for (std::string pattern; words >> pattern;) patterns.push_back(pattern);
  ASSERT_EQ(patterns.size(), 4u) << filter;
  const auto offered = [&](const char* name) {
    return std::ranges::any_of(patterns,
                               [&](const std::string& pattern) { return ::fnmatch(pattern.c_str(), name, 0) == 0; });
  };
  for (const char* name : {"IMG_0001.JPG", "photo.jpg", "Shot.Jpeg", "cut-out.PNG", "a.webp", "b.WEBP"}) {
    EXPECT_TRUE(offered(name)) << name;
  }
  for (const char* name : {"notes.txt", "IMG_0001.JPG.zip", "logo.svg", "photo.gif"}) {
    EXPECT_FALSE(offered(name)) << name;
  }
}

// The save dialog asks zenity for one path to write: overwriting is
// confirmed by the dialog itself, the page's file name is pre-filled (its
// control characters dropped, the rest one argument, never split), and
// "multiple" means nothing there.
TEST(FileDialog, SaveDialogArgumentsAnswersAndCancel) {
  testing::TempDir dir;
  setenv("DISPLAY", ":0", 1);
  const auto saved_home = dir / "home";
  std::filesystem::create_directories(saved_home);
  ScopedHome home(saved_home.string(), (dir / "no-tools").string());
  FileDialogOptions options{"保存图片", true, {{"PNG 图片", {"png"}}}, FileDialogMode::kSave, "主图-01\n.png --multiple"};
  auto chosen = pick_files(options, stub_dialog(dir, "/home/u/下载/主图 01.png\n", 0));
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, std::vector<std::string>{"/home/u/下载/主图 01.png"});
  std::ifstream args(dir / "args");
  std::string all((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all,
            "--file-selection\n--save\n--confirm-overwrite\n--title=保存图片\n"
            "--filename=" + (saved_home / "主图-01.png --multiple").string() + "\n--file-filter=PNG 图片 | *.[pP][nN][gG]\n");

  auto cancelled = pick_files(options, stub_dialog(dir, "", 1));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());

  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto headless = pick_files(options, stub_dialog(dir, "/x.png", 0));
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error(), "没有可用的桌面显示，无法打开文件选择窗口");
}

// A file name may hold a line break: the chosen file is the whole answer
// (less the line break zenity ends it with), never the text before the
// name's own break, which names another file or none; a multiple choice is
// split only where zenity joined two paths.
TEST(FileDialog, ANameWithALineBreakIsTheFileChosen) {
  struct Case {
    const char* what;
    FileDialogMode mode;
    bool multiple;
    const char* answer;
    std::vector<std::string> chosen;
  };
  const Case cases[] = {
      {"open one", FileDialogMode::kOpen, false, "/home/u/a\nb.png\n", {"/home/u/a\nb.png"}},
      {"save one", FileDialogMode::kSave, false, "/home/u/x\ny.png\n", {"/home/u/x\ny.png"}},
      {"name ending in a break", FileDialogMode::kOpen, false, "/home/u/a.png\n\n", {"/home/u/a.png\n"}},
      {"open several", FileDialogMode::kOpen, true, "/home/u/a\nb.png\n//\n/home/u/c.png\n",
       {"/home/u/a\nb.png", "/home/u/c.png"}},
      {"several, one ending in a break", FileDialogMode::kOpen, true, "/u/a\n\n//\n/u/b\n", {"/u/a\n", "/u/b"}},
      {"nothing", FileDialogMode::kOpen, false, "\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    setenv("DISPLAY", ":0", 1);
    FileDialogOptions options;
    options.mode = c.mode;
    options.multiple = c.multiple;
    auto chosen = pick_files(options, stub_dialog(dir, c.answer, 0));
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, c.chosen);
  }
  unsetenv("DISPLAY");
}

// A bare file name starts in the user's pictures folder, else downloads
// (a folder the user has not set up is answered as the home folder), else
// home; a path the page gives stays as it is.
TEST(FileDialog, ASaveDialogStartsInTheUsersPicturesOrDownloads) {
  struct Case {
    const char* what;
    const char* pictures;  // what xdg-user-dir answers, relative to home; null: no tool
    const char* download;
    bool make_pictures;
    const char* given;
    const char* expected;  // relative to home unless it starts with '/'
  };
  const Case cases[] = {
      {"pictures", "图片", "下载", true, "鼠标 主图 1.png", "图片/鼠标 主图 1.png"},
      {"pictures folder missing", "图片", "下载", false, "a.png", "下载/a.png"},
      {"pictures not set up", ".", "下载", false, "a.png", "下载/a.png"},
      {"no xdg-user-dir", nullptr, nullptr, true, "a.png", "a.png"},
      {"a path stays", "图片", "下载", true, "/srv/out/a.png", "/srv/out/a.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    setenv("DISPLAY", ":0", 1);
    const auto home_dir = dir / "home";
    std::filesystem::create_directories(home_dir / "下载");
    if (c.make_pictures) std::filesystem::create_directories(home_dir / "图片");
    const auto tools = dir / "bin";
    std::filesystem::create_directories(tools);
    if (c.pictures != nullptr) {
      auto tool = tools / "xdg-user-dir";
      std::ofstream(tool) << "#!/bin/sh\ncase \"$1\" in\n"
                          << "PICTURES) echo '" << (home_dir / c.pictures).lexically_normal().string() << "';;\n"
                          << "DOWNLOAD) echo '" << (home_dir / c.download).string() << "';;\n"
                          << "*) echo \"$HOME\";;\nesac\n";
      ::chmod(tool.c_str(), 0700);
    }
    ScopedHome home(home_dir.string(), tools.string());
    FileDialogOptions options{"保存图片", false, {}, FileDialogMode::kSave, c.given};
    ASSERT_TRUE(pick_files(options, stub_dialog(dir, "", 1)));
    const std::string expected = c.expected[0] == '/' ? c.expected : (home_dir / c.expected).string();
    EXPECT_EQ(recorded_filename(dir), expected);
  }
}

TEST(FileDialog, AForgottenDialogIsClosedAtTheAnswerLimit) {
  testing::TempDir dir;
  setenv("DISPLAY", ":0", 1);
  const auto path = dir / "dialog";
  std::ofstream(path) << "#!/bin/sh\necho $$ > '" << (dir / "pid").string() << "'\nexec sleep 60\n";
  ::chmod(path.c_str(), 0700);
  struct Case {
    std::chrono::milliseconds limit;
    const char* error;
  };
  const Case cases[] = {
      {std::chrono::milliseconds(300), "文件选择窗口 1 秒内没有选择，已自动关闭，请重新选择"},
      {std::chrono::milliseconds(1500), "文件选择窗口 2 秒内没有选择，已自动关闭，请重新选择"},
  };
  for (const auto& c : cases) {
    FileDialogOptions options;
    options.answer_limit = c.limit;
    const auto before = std::chrono::steady_clock::now();
    auto chosen = pick_files(options, path.string());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));  // hang check only
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), c.error);
    // The dialog was killed and reaped, not left behind.
    std::ifstream pid_file(dir / "pid");
    pid_t pid = 0;
    ASSERT_TRUE(pid_file >> pid);
    EXPECT_EQ(::kill(pid, 0), -1);
  }
  unsetenv("DISPLAY");
}

TEST(FileDialog, AnOpenDialogIsClosedWhenTheProgramCloses) {
  testing::TempDir dir;
  setenv("DISPLAY", ":0", 1);
  const auto path = dir / "dialog";
  std::ofstream(path) << "#!/bin/sh\necho $$ > '" << (dir / "pid").string() << "'\nexec sleep 60\n";
  ::chmod(path.c_str(), 0700);
  std::stop_source closing;
  FileDialogOptions options;
  options.stop = closing.get_token();
  // The program closes once the dialog is open (it has written its id).
  std::jthread closer([&] {
    for (int i = 0; i < 2000; ++i) {
      pid_t started = 0;
      if (std::ifstream(dir / "pid") >> started) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    closing.request_stop();
  });
  const auto before = std::chrono::steady_clock::now();
  auto chosen = pick_files(options, path.string());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));  // hang check only
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), "程序正在关闭，文件选择窗口已关闭");
  std::ifstream pid_file(dir / "pid");
  pid_t pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  EXPECT_EQ(::kill(pid, 0), -1);
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace lumora::platform
