/*
 * Runs each service body on its own thread inside a retry loop, and gives jobs called from
 * elsewhere the same failure reports. start() hands the thread a raw pointer to a stop that the
 * Service entry owns on the heap, so the entry may move; stop_all() joins each thread before
 * dropping the entries, which keeps that pointer valid.
 */
#include "app/background_services.h"

#include <optional>

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "common/service_config.h"
#include "common/system_error.h"

namespace lumora::app {
namespace {

// Runs the body until it returns or the stop is asked for, running it again
// after each failure (see the header).
void run_supervised(const std::string& name, const BackgroundServices::Body& body, const ServiceStop& stop,
                    const ServiceReports& reports, const RestartBackoff& backoff) {
  const Pause pause = stoppable_pause(stop);
  auto wait = backoff.first;
  while (true) {
    const auto started = std::chrono::steady_clock::now();
    std::string failure;
    try {
      body(stop);
      return;
    } catch (...) {
      failure = current_exception_text();
    }
    // A run that lasted at least `longest` goes back to the first delay before this wait. With the
    // defaults, quick failures in a row wait 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is capped.
    if (std::chrono::steady_clock::now() - started >= backoff.longest) wait = backoff.first;
    if (reports.failed) reports.failed(name, failure);
    pause(wait);
    // A stop cuts the pause short, so this test comes before a restart is reported that would not
    // happen.
    if (stop.requested()) return;
    wait = std::min(wait * 2, backoff.longest);
    if (reports.restarted) reports.restarted(name, failure);
  }
}

}  // namespace

RestartBackoff RestartBackoff::from_config() {
  RestartBackoff backoff;
  backoff.first = service_config().millis("services.restart_first_ms", backoff.first);
  backoff.longest = service_config().millis("services.restart_longest_ms", backoff.longest);
  return backoff;
}

std::function<void()> reported_job(ServiceReports reports, std::string name, std::function<void()> job) {
  // Shared because copying a std::function copies its captures: each copy of the job must see the
  // same last failure.
  auto last_failure = std::make_shared<std::optional<std::string>>();
  return [reports = std::move(reports), name = std::move(name), job = std::move(job), last_failure] {
    try {
      job();
    } catch (...) {
      *last_failure = current_exception_text();
      if (reports.failed) reports.failed(name, **last_failure);
      return;
    }
    if (!*last_failure) return;
    if (reports.restarted) reports.restarted(name, **last_failure);
    last_failure->reset();
  };
}

std::string current_exception_text() {
  try {
    // Rethrows the exception in flight to learn its type; with none in flight this ends the
    // program, so call it only while handling one.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

BackgroundServices::BackgroundServices(ServiceReports reports, RestartBackoff backoff)
    : reports_(std::make_shared<const ServiceReports>(std::move(reports))), backoff_(backoff) {}

BackgroundServices::~BackgroundServices() { stop_all(); }

Status BackgroundServices::start(std::string name, Body body, Wake wake) {
  Service service{std::move(name), std::make_unique<ServiceStop>(), std::move(wake), {}};
  try {
    service.thread = std::thread([name = service.name, stop = service.stop.get(), body = std::move(body),
                                  reports = reports_, backoff = backoff_] {
      run_supervised(name, body, *stop, *reports, backoff);
    });
  } catch (const std::system_error& error) {
    return fail("无法启动后台线程 " + service.name + ": " + error_code_text(error.code()));
  }
  // Linux refuses a name longer than 15 bytes plus the terminator, hence the cut.
  pthread_setname_np(service.thread.native_handle(), service.name.substr(0, 15).c_str());
  services_.push_back(std::move(service));
  return {};
}

void BackgroundServices::stop_all() {
  for (auto service = services_.rbegin(); service != services_.rend(); ++service) {
    service->stop->request();
    if (!service->thread.joinable()) continue;
    // Woken only after the request, or the body could see no stop and block again.
    if (service->wake) service->wake(service->thread.native_handle());
    service->thread.join();
  }
  services_.clear();
}

std::vector<std::string> BackgroundServices::names() const {
  std::vector<std::string> names;
  for (const auto& service : services_) names.push_back(service.name);
  return names;
}

}  // namespace lumora::app
