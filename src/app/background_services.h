// The owner of the program's background threads: named services started in
// the start-up order, each with a way to stop, all stopped in the reverse
// order and joined at close — before the main window and the shell go, so
// no background thread outlives what it refers to.
//
// A service's body gets a ServiceStop: it polls requested() or sleeps with
// wait_for(), which returns early once the stop is asked for. A body that
// blocks on something else (a signal, a socket) is given a wake function
// that makes that wait return.
//
// A body that returns has finished. One that throws has failed: the failure
// is reported (ServiceReports::failed, on the service's thread), and after a
// back-off that doubles with each failure in a row (RestartBackoff) and that
// the stop cuts short, the body runs again and that is reported too
// (ServiceReports::restarted). An exception never leaves a service's thread,
// so it never ends the program.
//
// Thread-safety: start() and stop_all() belong to the thread that runs the
// program's sequence; ServiceStop may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/pause.h"
#include "common/result.h"

namespace lumora::app {

// The stop of one service: the common one-way stop signal.
using ServiceStop = StopSignal;

// The waits before a failed service runs again: `first` after a failure,
// doubled after each further one up to `longest`. A run that lasted at
// least `longest` before it failed starts the count again.
struct RestartBackoff {
  std::chrono::milliseconds first{1'000};
  std::chrono::milliseconds longest{60'000};

  // From the service configuration ("services.restart_first_ms",
  // "services.restart_longest_ms"); the values above by default.
  static RestartBackoff from_config();
};

// Where failures and restarts of services go; both called on the service's
// own thread, either may be empty.
struct ServiceReports {
  std::function<void(const std::string& service, const std::string& failure)> failed;
  std::function<void(const std::string& service, const std::string& failure)> restarted;
};

class BackgroundServices {
 public:
  using Body = std::function<void(const ServiceStop&)>;
  // Given the service's thread, makes its outside wait return.
  using Wake = std::function<void(std::thread::native_handle_type)>;

  explicit BackgroundServices(ServiceReports reports = {}, RestartBackoff backoff = RestartBackoff::from_config());
  // Stops whatever still runs.
  ~BackgroundServices();
  BackgroundServices(const BackgroundServices&) = delete;
  BackgroundServices& operator=(const BackgroundServices&) = delete;

  // Starts `body` on its own thread named `name` (up to 15 bytes are kept).
  // `wake`, when given, is called after the stop is requested so that a body
  // blocked outside wait_for() returns. Fails when the thread cannot start.
  Status start(std::string name, Body body, Wake wake = {});

  // Stops and joins every service, the last started first. Later calls do
  // nothing.
  void stop_all();

  // The names of the services started so far, in start order.
  std::vector<std::string> names() const;

 private:
  struct Service {
    std::string name;
    std::unique_ptr<ServiceStop> stop;
    Wake wake;
    std::thread thread;
  };
  const std::shared_ptr<const ServiceReports> reports_;
  const RestartBackoff backoff_;
  std::vector<Service> services_;
};

// The text of the exception in flight, for a catch block's report.
std::string current_exception_text();

// A job run again and again elsewhere (the platform poll's session cycle and
// JD watch) under `name`: a run that throws has failed as a service does and
// is reported (`failed`, with the exception's text), and the next run that
// ends is reported running again (`restarted`). The exception goes no
// further: the next run comes with the next tick. Runs of one job never
// overlap (the poll's busy flag), so the wrapper may be called from any
// thread.
std::function<void()> reported_job(ServiceReports reports, std::string name, std::function<void()> job);

}  // namespace lumora::app
