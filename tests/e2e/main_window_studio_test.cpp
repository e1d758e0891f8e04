// The main window as the image studio uses it, in the real program: the save
// dialog (a stand-in zenity on PATH) answers the path that export_listing_image
// then writes, and the window stays on the application whatever a page asks
// for (the asset host's bare image, an outside page, about:blank, windows of
// its own), while images from the asset host keep loading in the page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "fakes/fixture_page_server.h"
#include "support/desktop_program.h"
#include "support/page_checks.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::page_shows;
using namespace std::chrono_literals;

// A 3×2 red PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02\x08\x02\x00"
    "\x00\x00\x12\x16\xf1\x4d\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\x38\xa1\xa1\x01\x41\x0c\x70\x16\x00\x45"
    "\x74\x06\x91\xf1\x31\xfd\x24\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    73);

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0700);
}

// A home with one generated image in its asset folder, and stand-ins for
// the desktop's dialog and opener that record their arguments: zenity
// answers `chosen` (or cancels while a "cancel" file lies beside it), and a
// bare file name starts in the downloads folder `chosen` lies in.
struct StudioHome {
  testing::TempDir home;
  testing::TempDir tools;
  std::filesystem::path image = home / "data" / "app.lumora.workstation" / "listing-assets" / "generated" / "主图 01.png";
  std::filesystem::path chosen = home / "下载" / "主图-01.png";

  StudioHome() {
    std::filesystem::create_directories(image.parent_path());
    // A save dialog answers only paths into folders that exist.
    std::filesystem::create_directories(chosen.parent_path());
    std::ofstream(image, std::ios::binary) << kPng;
    const std::string dir = tools.path().string();
    write_script(tools / "zenity", "for a in \"$@\"; do echo \"$a\" >> '" + dir + "/zenity-args'; done\n"
                                   "[ -e '" + dir + "/cancel' ] && exit 1\n"
                                   "echo '" + chosen.string() + "'\n");
    write_script(tools / "xdg-open", "echo \"$1\" >> '" + dir + "/opened'\n");
    // The user has set up a downloads folder but no pictures folder (which
    // the tool then answers as the home folder).
    write_script(tools / "xdg-user-dir", "case \"$1\" in DOWNLOAD) echo '" + chosen.parent_path().string() +
                                             "';; *) echo \"$HOME\";; esac\n");
  }
  // Headless all the same (the harness sets LUMORA_HEADLESS); the display
  // name only lets the dialog start.
  std::vector<std::string> environment() const {
    return {"PATH=" + tools.path().string() + ":" + std::getenv("PATH"), "WAYLAND_DISPLAY=lumora-test"};
  }
  std::string asset_url_expression() const {
    return "'http://asset.localhost/' + encodeURIComponent(" + json::to_text(json::Value(image.string())) + ")";
  }
};

// Waits (a hang bound only) until `holds` is true.
template <class F>
bool eventually(F holds, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(MainWindowStudio, TheSaveDialogAnswersThePathThatTheExportWrites) {
  StudioHome studio;
  DesktopProgram program(studio.home.path(), {}, {}, studio.environment());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  auto chosen = program.evaluate(
      "window.__LUMORA_IPC__.invoke('plugin:dialog|save', {options: {title: '保存图片', defaultPath: '主图-01.png', "
      "filters: [{name: 'PNG 图片', extensions: ['png']}]}})");
  ASSERT_TRUE(chosen) << chosen.error();
  ASSERT_TRUE(chosen->is_string()) << json::to_text(*chosen);
  EXPECT_EQ(chosen->as_string(), studio.chosen.string());
  EXPECT_EQ(file_text(studio.tools / "zenity-args"),
            "--file-selection\n--save\n--confirm-overwrite\n--title=保存图片\n--filename=" + studio.chosen.string() +
                "\n--file-filter=PNG 图片 | *.[pP][nN][gG]\n");

  auto exported = program.evaluate(fmt::format(
      "window.__LUMORA_IPC__.invoke('export_listing_image', {{sourcePath: {}, destinationPath: {}}})",
      json::to_text(json::Value(studio.image.string())), json::to_text(chosen->as_string())));
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(exported->as_string(), studio.chosen.string());
  EXPECT_EQ(file_text(studio.chosen), kPng);

  std::ofstream(studio.tools / "cancel") << "";
  auto cancelled = program.evaluate("window.__LUMORA_IPC__.invoke('plugin:dialog|save', {options: {}})");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null()) << json::to_text(*cancelled);
}

// The document requests of the window's page that failed, as the browser
// reports them to the test's own session.
class FailedDocuments {
 public:
  explicit FailedDocuments(DesktopProgram& program) : program_(program) {
    subscription_ = program.connection().subscribe("Network.loadingFailed", program.session(),
                                                   [this](const cdp::Event& event) {
                                                     const auto* type = event.params.find("type");
                                                     if (type == nullptr || type->string_if() != "Document") return;
                                                     std::lock_guard lock(mutex_);
                                                     ++count_;
                                                     changed_.notify_all();
                                                   });
  }
  ~FailedDocuments() { program_.connection().unsubscribe(subscription_); }
  // Waits (a hang bound only) until `count` documents have failed.
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] { return count_ >= count; });
  }

 private:
  DesktopProgram& program_;
  cdp::SubscriptionId subscription_{};
  std::mutex mutex_;  // guards count_
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(MainWindowStudio, TheWindowStaysOnTheApplicationAndAssetImagesStillLoad) {
  StudioHome studio;
  testing::FixturePageServer pages;
  pages.set_page("/outside", testing::FixturePage{.body = "<p>outside</p>"});
  const std::string outside = fmt::format("http://127.0.0.1:{}/outside", pages.port());
  DesktopProgram program(studio.home.path(), {}, {}, studio.environment());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  FailedDocuments failed(program);
  ASSERT_TRUE(program.connection().call("Network.enable", json::Value::object(), program.session()));
  ASSERT_TRUE(program.evaluate("window.__studioMarker = 1"));

  // A link to the bare image and one to an outside page: both refused, the
  // same document stays and still reaches the program.
  const std::string targets[] = {studio.asset_url_expression(), json::to_text(json::Value(outside))};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(program.evaluate("location.href = " + targets[i] + ", true")) << targets[i];
    ASSERT_TRUE(failed.wait_for(i + 1)) << targets[i];
    auto stayed = program.evaluate(
        "window.__LUMORA_IPC__.invoke('bootstrap').then(() => location.origin + ' ' + window.__studioMarker)");
    ASSERT_TRUE(stayed) << stayed.error();
    EXPECT_EQ(stayed->as_string(), "http://app.localhost 1") << targets[i];
  }
  EXPECT_TRUE(pages.requests().empty());

  // The same image as a picture in the page loads.
  auto width = program.evaluate(
      "new Promise(done => { const i = document.createElement('img'); i.onload = () => done(i.naturalWidth); "
      "i.onerror = () => done(0); i.src = " + studio.asset_url_expression() + "; document.body.append(i); })");
  ASSERT_TRUE(width) << width.error();
  EXPECT_EQ(width->int_if(), 3);

  // A page the browser shows without a request: the window goes back to a
  // fresh application page.
  ASSERT_TRUE(program.evaluate("location.href = 'about:blank', true"));
  ASSERT_TRUE(page_shows(program,
                         "location.origin === 'http://app.localhost' && window.__studioMarker === undefined && "
                         "typeof window.__LUMORA_IPC__ === 'object'"));

  // Windows of its own (a link with a target, window.open; a person's click
  // lets them past the popup blocker) are closed at once; their web
  // addresses went to the system browser.
  const std::string address = json::to_text(json::Value(outside));
  const std::string openings[] = {
      "(() => { const a = document.createElement('a'); a.href = " + address +
          "; a.target = '_blank'; document.body.append(a); a.click(); return true; })()",
      "(window.open(" + address + " + '/w'), true)"};
  for (const auto& opening : openings) {
    ASSERT_TRUE(program.connection().call(
        "Runtime.evaluate", json::Value::object({{"expression", opening}, {"userGesture", true}}), program.session()));
  }
  auto opened = [&] { return file_text(studio.tools / "opened"); };
  EXPECT_TRUE(eventually([&] {
    return opened().find(outside + "\n") != std::string::npos && opened().find(outside + "/w\n") != std::string::npos;
  })) << opened();
  auto page_count = [&] {
    auto targets = program.connection().call("Target.getTargets");
    int pages_open = 0;
    if (targets) {
      for (const auto& target : targets->find("targetInfos")->as_array()) {
        if (target.find("type")->as_string() == "page") ++pages_open;
      }
    }
    return pages_open;
  };
  EXPECT_TRUE(eventually([&] { return page_count() == 1; })) << page_count();
  auto still = program.evaluate("window.__LUMORA_IPC__.invoke('bootstrap').then(() => location.origin)");
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(still->as_string(), "http://app.localhost");
}

}  // namespace
}  // namespace lumora
