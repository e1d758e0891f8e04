// The desktop program: start-up in order, the main window, and shutdown.
#pragma once

namespace lumora::app {

struct ProgramOptions {
  // Test builds only: the main browser also listens on a loopback debugging
  // port, written to "main-debugging-port" in LUMORA_HOME, so end-to-end
  // tests can attach. The product never opens a port.
  bool test_attach = false;
};

// Runs the program; returns the process exit code.
int run_application(int argc, char** argv, ProgramOptions options = {});

// True when one argument, the program path included, is exactly "--background".
bool is_background_launch(int argc, char** argv);

}  // namespace lumora::app
