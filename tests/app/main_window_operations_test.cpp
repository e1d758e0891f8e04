// The main window's built-in window operations on the in-memory shell: which
// shell calls each operation makes, the maximise toggle from either state,
// the state questions answered from the shell's real state, and how the
// window is asked for (an application window with a minimum size).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/command_table.h"
#include "app/main_window.h"
#include "common/json/json.h"
#include "fakes/fake_window_shell.h"
#include "shell/app_browser_switches.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

using json::Value;
using shell::FakeWindowShell;
using shell::WindowState;

// Opens a real MainWindow on the fake shell before each test, so a test can run operations
// directly and then read back the shell's journal and window state. Members are destroyed in
// reverse order: window_ is declared last so that it goes before the shell, dispatcher and context
// it was built on.
class MainWindowOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = context::generated_context(context::FrontEndAssets::compiled());
    ASSERT_TRUE(built) << built.error();
    context_ = std::make_unique<context::ApplicationContext>(std::move(*built));
    // Both directories point into the temporary home, so a test leaves the user's own data alone.
    paths_.data_dir = paths_.local_data_dir = home_.path() / "data";
    window_ = std::make_unique<MainWindow>(shell_, dispatcher_, *context_, paths_);
    ASSERT_TRUE(window_->open(true));
  }

  // The shell calls since the window was opened.
  std::vector<std::string> calls_since_open() const {
    // Works on a copy, so the shell's own journal keeps its entries. Dropping the first entry
    // needs a non-empty journal, which SetUp ensures by opening the window.
    auto journal = shell_.journal();
    journal.erase(journal.begin());  // "create main http://app.localhost/"
    return journal;
  }

  testing::TempDir home_;
  FakeWindowShell shell_;
  // Empty paths and no state are enough here, because these tests run window operations and no
  // command that works on application data.
  CommandDispatcher dispatcher_{command_table(), platform::AppPaths{}, nullptr};
  std::unique_ptr<context::ApplicationContext> context_;
  platform::AppPaths paths_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowOperations, EachOperationMakesItsShellCalls) {
  struct Case {
    const char* operation;
    WindowState before;
    std::vector<std::string> calls;
    WindowState after;
  };
  // The toggle reads the state first and restores only from maximised; normal, fullscreen and
  // minimised all lead to maximise. Starting a drag succeeds without any shell call.
  const Case cases[] = {
      {"minimize", WindowState::kNormal, {"minimise main"}, WindowState::kMinimised},
      {"maximize", WindowState::kNormal, {"maximise main"}, WindowState::kMaximised},
      {"unmaximize", WindowState::kMaximised, {"restore main"}, WindowState::kNormal},
      {"toggle_maximize", WindowState::kNormal, {"window_state main", "maximise main"}, WindowState::kMaximised},
      {"toggle_maximize", WindowState::kMaximised, {"window_state main", "restore main"}, WindowState::kNormal},
      {"toggle_maximize", WindowState::kFullscreen, {"window_state main", "maximise main"}, WindowState::kMaximised},
      {"toggle_maximize", WindowState::kMinimised, {"window_state main", "maximise main"}, WindowState::kMaximised},
      {"unminimize", WindowState::kNormal, {"unminimise main"}, WindowState::kNormal},
      {"show", WindowState::kNormal, {"show main"}, WindowState::kNormal},
      {"hide", WindowState::kNormal, {"hide main"}, WindowState::kNormal},
      {"set_focus", WindowState::kNormal, {"focus main"}, WindowState::kNormal},
      {"center", WindowState::kNormal, {"centre main"}, WindowState::kNormal},
      {"start_dragging", WindowState::kNormal, {}, WindowState::kNormal},
  };
  // Marks how much of the journal earlier steps account for. Each case compares only the entries
  // after it, so an extra, missing or reordered call fails.
  std::size_t seen = calls_since_open().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " from state " + std::to_string(static_cast<int>(c.before)));
    shell_.set_window_state("main", c.before);
    auto result = window_->run_window_operation(c.operation);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Value());
    auto calls = calls_since_open();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(seen), calls.end()), c.calls);
    seen = calls.size();
    EXPECT_EQ(*shell_.window_state("main"), c.after);
    // That read is journalled too. If seen was 0 and a toggle added two calls, the size is 2 and
    // the read makes it 3; without this step the next case would find a stray "window_state main"
    // at its start.
    seen += 1;  // the state read just above
  }
}

TEST_F(MainWindowOperations, StateQuestionsAnswerTheWindowsRealState) {
  struct Case {
    WindowState state;
    bool maximised, minimised, fullscreen;
  };
  const Case cases[] = {
      {WindowState::kNormal, false, false, false},
      {WindowState::kMaximised, true, false, false},
      {WindowState::kMinimised, false, true, false},
      {WindowState::kFullscreen, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    shell_.set_window_state("main", c.state);
    // A failed question becomes an empty Value, which equals neither true nor false, so an error
    // fails the expectation even where false is expected.
    EXPECT_EQ(window_->run_window_operation("is_maximized").value_or(Value()), Value(c.maximised));
    EXPECT_EQ(window_->run_window_operation("is_minimized").value_or(Value()), Value(c.minimised));
    EXPECT_EQ(window_->run_window_operation("is_fullscreen").value_or(Value()), Value(c.fullscreen));
  }
  EXPECT_EQ(window_->run_window_operation("is_visible").value_or(Value()), Value(true));
  ASSERT_TRUE(window_->run_window_operation("hide"));
  EXPECT_EQ(window_->run_window_operation("is_visible").value_or(Value()), Value(false));

  // A state the shell cannot read is an error, not a guess.
  shell_.fail_operation("window_state", "Browser.getWindowBounds failed: gone");
  // The one injected failure covers both operations. The toggle must pass the error on as well,
  // since without a known state it cannot choose between maximise and restore.
  for (const char* operation : {"is_maximized", "toggle_maximize"}) {
    auto answer = window_->run_window_operation(operation);
    ASSERT_FALSE(answer) << operation;
    EXPECT_EQ(answer.error(), "Browser.getWindowBounds failed: gone");
  }
}

TEST_F(MainWindowOperations, FailuresAndUnknownOperationsAreErrors) {
  // Failures are injected under the shell's spelling, "minimise", while the operation is requested
  // as "minimize".
  shell_.fail_operation("minimise", "no window labelled main");
  auto failed = window_->run_window_operation("minimize");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no window labelled main");

  auto unknown = window_->run_window_operation("set_title");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "当前环境不支持此窗口操作: set_title");

  // Comes last because closing removes "main" from the shell, leaving no window for further
  // operations.
  ASSERT_TRUE(window_->run_window_operation("close"));
  EXPECT_FALSE(shell_.contains("main"));
}

// Sends calls the way the page does, through the binding, and reads each answer from the script
// evaluated in the page. The evaluator may run on another thread, so the mutex guards the answers.
TEST_F(MainWindowOperations, TheToggleFromThePageGoesThroughThePermissionCheck) {
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::string> answers;
  shell_.set_evaluator([&](std::string_view, std::string_view script) -> shell::EvaluateResult {
    std::lock_guard lock(mutex);
    answers.emplace_back(script);
    answered.notify_all();
    return Value();
  });
  auto call = [&](int id, const char* command) {
    shell::BindingCall binding;
    binding.name = std::string(kIpcBindingName);
    // Origin and main frame must both be the application's own: a call from elsewhere is dropped
    // without an answer, and the wait below would run to its limit.
    binding.origin = "http://app.localhost";
    binding.main_frame = true;
    binding.payload = json::to_text(Value::object({{"id", id}, {"cmd", command}, {"args", Value::object()}}));
    ASSERT_TRUE(shell_.call_binding("main", binding));
    std::unique_lock lock(mutex);
    // The id doubles as the expected number of answers, so ids must start at 1 and rise by one,
    // with one evaluation per call. Waiting here also means the operation has finished before the
    // caller checks the window's state.
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() == std::size_t(id); }));
  };
  call(1, "plugin:window|toggle_maximize");
  EXPECT_EQ(*shell_.window_state("main"), WindowState::kMaximised);
  call(2, "plugin:window|toggle_maximize");
  EXPECT_EQ(*shell_.window_state("main"), WindowState::kNormal);
  call(3, "plugin:window|maximize");  // not granted to the front end
  EXPECT_EQ(*shell_.window_state("main"), WindowState::kNormal);
  EXPECT_NE(answers[0].find("__resolve(1, true, "), std::string::npos) << answers[0];
  EXPECT_NE(answers[2].find("__resolve(3, false, "), std::string::npos) << answers[2];
  // A refused call is still answered, as a failure carrying the reason, so the page is not left
  // waiting. Answers are stored in call order, which puts call 3 at index 2.
  EXPECT_NE(answers[2].find("Command plugin:window|maximize not allowed by ACL"), std::string::npos) << answers[2];
}

TEST_F(MainWindowOperations, OpensAsAnApplicationWindowThatKeepsItsMinimumSize) {
  auto spec = shell_.spec("main");
  ASSERT_TRUE(spec);
  EXPECT_TRUE(spec->app_window);
  EXPECT_TRUE(spec->centred);
  EXPECT_EQ(spec->title, "Lumora");
  EXPECT_EQ(std::make_pair(spec->width, spec->height), std::make_pair(1280, 820));
  EXPECT_EQ(std::make_pair(spec->min_width, spec->min_height), std::make_pair(1000, 560));
  // Its own class and no notice bar, then the lean switches of a browser
  // that shows only the application's own pages.
  std::vector<std::string> switches = {"--class=Lumora", "--test-type"};
  // Appended from the same function the shell offers, so a change to that list needs no edit here;
  // the comparison still fixes the order, with the window's own two switches first.
  for (auto& app_switch : shell::app_browser_switches()) switches.push_back(app_switch);
  EXPECT_EQ(spec->browser_switches, switches);
}

}  // namespace
}  // namespace lumora::app
