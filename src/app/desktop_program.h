// The desktop program: start-up in order, the main window, and shutdown.
//
// Threads: the command lanes (command_dispatcher.h), the shell's own
// threads, and the background services (background_services.h: the signal
// waiter, the recovery timer, the main window's restarter, later the outbox
// worker and the platform poll). None outlives run_application: at close the
// program stops taking calls, writes the recovery copy, stops and joins the
// services, drains the lanes, waits for the work commands left running
// (platform/detached_work.h), and only then destroys the window and the
// shell; a start that fails once the window exists leaves the same way. The
// stop ends every wait of the services at once and the cloud pass's request
// in flight within 2 s (cloud_client::kCloudPassStopBound) instead of at its
// time-out, so the services wait for no more than the step under way that
// waits on nothing; the close then waits for the command work still running
// and the browsers' exit. A main browser that keeps crashing (RestartLimits)
// ends the program with a message on stderr and exit code 3, after the
// recovery copy.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumora::app {

struct ProgramOptions {
  // Test builds only: the main browser also listens on a loopback debugging
  // port, written to "main-debugging-port" in LUMORA_HOME, so end-to-end
  // tests can attach. The product never opens a port.
  bool test_attach = false;
  // Test builds only: extra switches for the platform accounts' browsers
  // (ChromiumShellOptions::account_browser_switches).
  std::vector<std::string> account_browser_switches{};
  // Test builds only: runs when an automatic approval's page action reported
  // a click, before its outcome is written (ApprovalPageWork::after_click).
  std::function<void()> after_approval_click{};
};

// The exit code of a test build told to stop right after an automatic
// approval's click (LUMORA_TEST_EXIT_AFTER_APPROVAL_CLICK).
inline constexpr int kApprovalClickExitCode = 86;

// Runs the program; returns the process exit code.
int run_application(int argc, char** argv, ProgramOptions options = {});

// True when one argument, the program path included, is exactly "--background".
bool is_background_launch(int argc, char** argv);

}  // namespace lumora::app
