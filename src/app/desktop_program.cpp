#include "app/desktop_program.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/application.h"
#include "app/application_handle.h"
#include "app/background_services.h"
#include "app/command_table.h"
#include "app/crash_restarts.h"
#include "app/main_window.h"
#include "app/service_reports.h"
#include "app/start_with_session.h"
#include "cloud_client/cloud_pass.h"
#include "common/mutex.h"
#include "common/service_config.h"
#include "common/system_log.h"
#include "common/time_text.h"
#include "context/application_context.h"
#include "db/sqlite_allocator.h"
#include "platform/autostart.h"
#include "platform/single_instance.h"
#include "runtime/outbox_worker.h"
#include "runtime/runtime_state.h"
#include "sessions/poll_loop.h"
#include "sessions/reception_jobs.h"
#include "sessions/session_cycle_job.h"
#include "shell/browser_process.h"
#include "shell/chromium_shell.h"

namespace lumora::app {
namespace {

// Why the program stops: the main window was closed, or a stop signal came.
class StopLatch {
 public:
  void trigger() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  void wait() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (!stopped_) changed_.wait(mutex_);
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  bool stopped_ GUARDED_BY(mutex_) = false;
};

// Crashes of the main browser, handed from the shell's event thread to the
// thread that starts it again.
class CrashMailbox {
 public:
  void report() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    ++crashes_;
    changed_.notify_all();
  }
  void close() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // Waits for a crash (true, and takes it) or the close (false).
  bool next() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (!closed_ && crashes_ == 0) changed_.wait(mutex_);
    if (closed_) return false;
    --crashes_;
    return true;
  }
  // Sleeps up to `limit`; false when closed meanwhile.
  bool sleep(std::chrono::milliseconds limit) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_) {
      if (!changed_.wait_until(mutex_, deadline)) break;
    }
    return !closed_;
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  int crashes_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
};

// The main window as the single-instance channel's thread sees it: set once
// the window is open, cleared before it closes.
class MainWindowSlot {
 public:
  void set(MainWindow* window) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    window_ = window;
  }
  void bring_forward() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (window_ != nullptr) window_->bring_forward();
  }

 private:
  Mutex mutex_;
  MainWindow* window_ GUARDED_BY(mutex_) = nullptr;
};

// The seller's words for a main window that did not open: its browser did
// not start or did not answer, as on a disk without room left for the
// browser's profile. The browser's own words go to the log before them.
constexpr std::string_view kMainWindowNotOpenedText =
    "主窗口未能打开，本软件已退出；请检查磁盘空间是否充足、Chromium 浏览器是否已安装，然后重新打开本软件";

// The seller's words for a start beside a program still open on the same
// data, opened at the folder's earlier place before it was moved here.
constexpr std::string_view kOpenBeforeTheMoveText =
    "本软件已在运行：数据目录移到这里之前打开的本软件仍在使用这些资料；请先关闭那个窗口，再从数据目录现在的位置重新打开本软件";

// True while a browser still runs on the main window's profile folder, two
// seconds after the first look.
bool still_open_before_the_move(const std::filesystem::path& profile_dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (shell::browser_runs_on_folder(profile_dir)) {
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int setup_failure(const std::string& text) {
  std::fprintf(stderr, "Failed to setup app: %s\n", text.c_str());
  return 1;
}

// The runtime rows the supervisor reads: its own and the outbox worker's;
// the services' rows of an earlier process go, since none of its threads
// runs any more.
Status register_runtime_components(db::DbConnection& connection) {
  LUMORA_TRY(runtime::register_runtime_supervisor(connection));
  LUMORA_TRY(runtime::forget_service_statuses(connection));
  // The first screen shows no store as serving before this run has read
  // it; a failure leaves the stores as the last run left them.
  (void)sessions::mark_stores_rechecking_after_start(connection, now_text());
  return runtime::record_outbox_worker_status(connection, "ready", std::nullopt);
}

void write_attach_port(shell::ChromiumShell& shell, const platform::AppPaths& paths) {
  const char* home = std::getenv("LUMORA_HOME");
  if (home == nullptr) return;
  auto address = shell.debugging_address(paths.main_webview_profile_dir());
  if (!address) return;
  // The port, then the browser's DevTools address.
  std::ofstream(std::filesystem::path(home) / "main-debugging-port")
      << address->port << "\n" << address->websocket_url() << "\n";
}

}  // namespace

bool is_background_launch(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--background") == 0) return true;
  }
  return false;
}

int run_application(int argc, char** argv, ProgramOptions options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Lumora %s\n", LUMORA_VERSION);
      return 0;
    }
  }
  // Stop signals are taken by one waiting thread, never by whichever thread
  // happens to run: block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // The program's standard error is its log: the system's own words behind a
  // seller's text go there.
  enable_system_log();

  // The generated context: configuration, permissions, the embedded files.
  auto context = context::generated_context(context::FrontEndAssets::compiled());
  if (!context) {
    std::fprintf(stderr, "generated context failed during creation: %s\n", context.error().c_str());
    return 101;
  }

  auto paths = platform::resolve_app_paths();
  if (!paths) return setup_failure(paths.error());

  // A second start shows the running program's window and leaves.
  MainWindowSlot main_window;
  auto instance = platform::claim_single_instance(paths->data_dir, [&] { main_window.bring_forward(); });
  if (!instance) return setup_failure(instance.error());
  if (instance->role == platform::InstanceRole::kSecond) return 0;
  // The channel is named after the folder's path, so a program opened at the
  // folder's earlier place does not answer it; its window's browser still
  // runs on the profile folder that moved here under it. Opening beside it
  // would clear its services' rows as an ended process's, and its browser
  // keeps this start's window from opening. The browser of a program killed
  // just before ends with it: that one is given a moment to go.
  if (still_open_before_the_move(paths->main_webview_profile_dir())) {
    return setup_failure(std::string(kOpenBeforeTheMoveText));
  }

  // The main window's browser reads the service overrides and lives in the
  // data folder: both come first. The rest of the opening (restore, schema
  // and seeds, keys, start-up records) needs no window and runs while the
  // browser starts; the front end's commands wait for it.
  if (auto prepared = prepare_application(*paths); !prepared) return setup_failure(prepared.error());
  Result<OpenedApplication> opened = fail("the application is not open yet");

  // Declared in start order, each before whatever may call back into it;
  // everything a thread refers to is declared before `services`, so the
  // threads are joined before it goes. close_in_order below is the one road
  // out once the window exists.
  StopLatch stop;
  CrashMailbox crashes;
  std::atomic<bool> stopping{false};
  std::atomic<bool> gave_up{false};
  CommandDispatcher dispatcher(command_table(), *paths, nullptr);
  dispatcher.hold_until_managed();
  std::unique_ptr<shell::ChromiumShell> shell;
  std::unique_ptr<ApplicationHandle> handle;
  std::unique_ptr<MainWindow> window;
  // Ends the page waits of the background jobs at once when the program
  // closes, so a close never waits out a settle or a reply delay.
  StopSignal page_work_stop;
  sessions::SessionCycleJob session_cycle(page_work_stop, [&options] {
    approvals::ApprovalPageWork work = approvals::real_approval_page_work();
    work.after_click = options.after_approval_click;
    return work;
  }());
  // The platform poll loop's two jobs, once the application is open.
  std::optional<sessions::PlatformPollLoop> platform_poll;
  // A service whose body throws is reported and started again after a
  // back-off; the program goes on without it meanwhile.
  const ServiceReports service_reports = runtime_service_reports(paths->database_path);
  BackgroundServices services(service_reports);

  // The one closing order, of the normal close and of a start that fails on
  // the way: take no more calls, tell the commands' work the program
  // closes, write the recovery copy when asked (its failure is ignored: the
  // last copy stays, and the next start writes one), end the page waits, stop
  // and join the background threads, let the lanes finish what they hold
  // (a picture run stops before its next image), then the work the commands left running
  // (it may still use the shell: a removed store's browsers; a purge of
  // removed stores stops at its next batch and the next start resumes it),
  // then shut the account windows' gate, so none of their callbacks runs
  // from here on, and only then the window and the browsers. A step for
  // what has not started yet does nothing.
  auto close_in_order = [&](bool write_recovery_copy) {
    stopping = true;
    main_window.set(nullptr);
    instance->listener.reset();
    window->stop_taking_calls();
    // Before the recovery copy and the lanes: a picture run they hold starts
    // no further image once told, so none is begun (and paid for) while the
    // copy is written.
    if (opened) opened->state->closing().request();
    // Its failure is recorded for the seller beside the restore's reports.
    if (write_recovery_copy) (void)write_reported_recovery_copy(*paths, *opened->state, RecoveryCopyMoment::kClose);
    page_work_stop.request();
    crashes.close();
    services.stop_all();
    dispatcher.wait_idle();
    if (opened) opened->state->detached_work().wait_all();
    session_cycle.attach(nullptr);
    handle->close_account_windows();
    window.reset();
    handle.reset();
    shell.reset();
  };
  auto start_failure = [&](const std::string& text) {
    close_in_order(false);
    return setup_failure(text);
  };

  shell::ShellEvents events;
  events.window_closed = [&](const std::string& label, shell::WindowCloseReason reason) {
    if (label != kMainWindowLabel || stopping) return;
    if (reason == shell::WindowCloseReason::kBrowserExited) return crashes.report();
    stop.trigger();  // the user closed the window
  };
  auto shell_options = shell::ChromiumShellOptions::from_config();
  shell_options.account_browser_switches = options.account_browser_switches;
  shell = std::make_unique<shell::ChromiumShell>(std::move(shell_options), events);
  handle = std::make_unique<ApplicationHandle>(*shell, std::string(kMainWindowLabel), dispatcher);
  dispatcher.attach(handle.get());
  window = std::make_unique<MainWindow>(*shell, dispatcher, *context, *paths, options.test_attach);

  const bool background = is_background_launch(argc, argv);
  Status window_opened = fail("the main window was not opened");
  // The data opens while the browser starts: the window's first document
  // may wait for the first poll's read.
  dispatcher.expect_first_poll();
  std::jthread window_opening([&] { window_opened = window->open(!background); });
  // Prepared above, before the browser; the runtime rows on the opening's
  // own connection.
  // The program runs long: a removal another process was purging when it
  // died is finished here, not at the next start.
  opened = open_prepared_application(*paths, register_runtime_components, stores::PurgeBeside::kTakeOverWhenItEnds);
  if (opened) {
    // The page's first call is its full load: read it while the browser starts.
    dispatcher.prepare_first_poll(*opened->state);
    platform::DesktopEntryAutostart autostart(paths->autostart_dir);
    StartWithSession(autostart).refresh_autostart();
  } else {
    dispatcher.give_up_first_poll();
  }
  window_opening.join();
  // The application did not open: the same error as when no window had
  // started. The window that started meanwhile goes with the shell; the
  // commands it sent are still held and never run.
  if (!opened) return start_failure(opened.error());

  // Each job on a thread of its own that the close waits for with the other
  // detached work. The session cycle runs once the handle is attached to it
  // below.
  // A job that throws is reported as a failed service, so the health shows
  // it instead of the reception reading as running.
  platform_poll.emplace(
      reported_job(service_reports, std::string(sessions::kJdWatchJobName),
                   [&state = *opened->state, &page_work_stop] {
                     sessions::run_jd_watch_job(state, stoppable_pause(page_work_stop));
                   }),
      reported_job(service_reports, std::string(sessions::kSessionCycleJobName),
                   [&state = *opened->state, &session_cycle] {
                     sessions::run_background_cycle_task(
                         state, [&](db::DbConnection& connection) { session_cycle.run(state, connection); },
                         [&](db::DbConnection& connection) {
                           session_cycle.hand_over_last_run(connection);
                           session_cycle.end_removed_elsewhere(state, connection);
                         });
                   }),
      [&](std::string_view kind, std::function<void()> work) {
        return opened->state->detached_work().start(std::string(kind), std::move(work)).has_value();
      });

  // The subsystems' threads start here through `services`: the outbox
  // worker (its runtime row reads "ready" already), the cloud pass, then
  // the platform poll thread. (Unclaimed demo stores are pruned earlier, in open_application.)
  auto outbox = services.start("outbox-worker", [&](const ServiceStop& service) {
    runtime::outbox_worker_loop(paths->database_path, runtime::outbox_worker_owner(),
                                [&](std::chrono::milliseconds limit) { return service.wait_for(limit); });
  });
  if (!outbox) return start_failure(outbox.error());

  // The cloud pass: usage, the offline queue and the shared image service,
  // at once and then a period after each pass. Without it the program still
  // runs; reports wait in their queue for the next start.
  (void)services.start("cloud-pass", [&state = *opened->state](const ServiceStop& service) {
    cloud_client::run_cloud_pass_loop(state, service);
  });

  // Without the poll thread the program still runs; only automatic
  // reception waits for the next start.
  (void)services.start("platform-poll", [&](const ServiceStop& service) {
    platform_poll->run([&](std::chrono::milliseconds limit) { return service.wait_for(limit); });
  });

  // The stop signals; at close the waiter is sent one of them itself.
  auto waiter = services.start(
      "signal-waiter",
      [&](const ServiceStop& service) {
        int received = 0;
        sigwait(&stop_signals, &received);
        if (!service.requested()) stop.trigger();
      },
      [](std::thread::native_handle_type thread) { pthread_kill(thread, SIGTERM); });
  if (!waiter) return start_failure(waiter.error());

  // One recovery copy 45 s after start, unless a fresh one exists.
  const auto recovery_delay = service_config().millis("recovery.first_copy_delay_ms", std::chrono::seconds(45));
  auto recovery = services.start("recovery-timer", [&](const ServiceStop& service) {
    if (service.wait_for(recovery_delay)) return;
    (void)write_reported_recovery_copy(*paths, *opened->state, RecoveryCopyMoment::kTimer);
  });
  if (!recovery) return start_failure(recovery.error());

  handle->set_background_cycle_request([&platform_poll] { return platform_poll->request_background_cycle(); });
  // The page's first full load, when it went with the window's first
  // document, was answered before there was a poll loop to ask.
  if (window->first_load_went_with_document()) (void)handle->request_background_cycle();
  session_cycle.attach(handle.get());

  // A crashed main browser is started again with the window as it was, after
  // a growing wait; one that keeps crashing ends the program.
  auto restarter = services.start(
      "main-restarter",
      [&, restarts = CrashRestarts(RestartLimits::from_config())](const ServiceStop&) mutable {
        while (crashes.next()) {
          auto wait = restarts.after_crash(CrashRestarts::Clock::now());
          if (!wait) {
            gave_up = true;
            stop.trigger();
            return;
          }
          if (!crashes.sleep(*wait)) return;
          if (auto reopened = window->open(true); !reopened) {
            std::fprintf(stderr, "Lumora: the main window could not be opened again: %s\n",
                         reopened.error().c_str());
            crashes.report();
          } else if (options.test_attach) {
            write_attach_port(*shell, *paths);
          }
        }
      },
      [&](std::thread::native_handle_type) { crashes.close(); });
  if (!restarter) return start_failure(restarter.error());

  if (!window_opened) {
    log_system_text("the main window", window_opened.error());
    return start_failure(std::string(kMainWindowNotOpenedText));
  }
  // The commands that came while the application opened run now, with
  // everything they may reach in place.
  dispatcher.manage(opened->state.get());
  main_window.set(window.get());
  if (options.test_attach) write_attach_port(*shell, *paths);

  // This thread only waits from here: the start's SQLite blocks go back.
  (void)db::give_back_kept_sqlite_blocks();
  stop.wait();
  close_in_order(true);
  if (gave_up) {
    const auto limits = RestartLimits::from_config();
    std::fprintf(stderr,
                 "Lumora: the main window's browser kept crashing (%d restarts within %lld s); the recovery copy "
                 "was written and the program stops.\n",
                 limits.restarts_per_period, static_cast<long long>(limits.period.count() / 1000));
    return 3;
  }
  return 0;
}

}  // namespace lumora::app
