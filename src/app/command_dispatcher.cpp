#include "app/command_dispatcher.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/program_answers.h"
#include "common/json/writer.h"
#include "common/mutex.h"
#include "db/sqlite_allocator.h"
#include "sessions/system_desktop_clients.h"

namespace lumora::app {

// How long a lane's thread waits for more work before it gives back the
// SQLite blocks it keeps: a burst of commands keeps them warm, an idle
// window does not hold them.
constexpr std::chrono::seconds kIdleBeforeGivingBack{1};

// A lane's threads: `fixed` start at once and stay; beyond them a thread is
// added whenever a work finds no idle thread, up to `cap`; past the cap
// works queue in arrival order. Added threads stay until the pool ends, so
// a busy lane keeps its threads for the next burst.
class CommandDispatcher::Pool {
 public:
  Pool(std::string name, unsigned fixed, unsigned cap) : name_(std::move(name)), cap_(std::max(cap, 1u)) {
    MutexLock lock(mutex_);
    for (unsigned i = 0; i < fixed && i < cap_; ++i) add_thread();
  }
  // Runs what is queued, then joins every thread.
  ~Pool() {
    std::vector<std::thread> threads;
    {
      MutexLock lock(mutex_);
      stopping_ = true;
      // No thread is added once stopping: a post now only queues.
      threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& thread : threads) thread.join();
  }

  void post(std::function<void()> work) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    queue_.push_back(std::move(work));
    // Each idle thread claims one queued work; more works than idle
    // threads need another thread while the cap allows.
    if (!stopping_ && queue_.size() > idle_ && threads_.size() < cap_) add_thread();
    ready_.notify_one();
  }

 private:
  void add_thread() REQUIRES(mutex_) {
    threads_.emplace_back([this] { work_loop(); });
    auto thread_name = fmt::format("{}-{}", name_, threads_.size()).substr(0, 15);
    pthread_setname_np(threads_.back().native_handle(), thread_name.c_str());
  }

  void work_loop() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      ++idle_;
      // A lane idle for a moment gives its SQLite blocks back once, then
      // sleeps until work comes.
      const auto give_back_at = std::chrono::steady_clock::now() + kIdleBeforeGivingBack;
      while (!stopping_ && queue_.empty() && std::chrono::steady_clock::now() < give_back_at) {
        (void)ready_.wait_until(mutex_, give_back_at);
      }
      if (!stopping_ && queue_.empty()) {
        lock.unlock();
        (void)db::give_back_kept_sqlite_blocks();
        lock.lock();
      }
      while (!stopping_ && queue_.empty()) ready_.wait(mutex_);
      --idle_;
      if (queue_.empty()) return;  // stopping, nothing left
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        work();
      } catch (...) {
        // Posted work answers for itself; a fault must not take the lane down.
      }
      work = nullptr;  // release what the work captured before waiting again
      lock.lock();
    }
  }

  const std::string name_;
  const std::size_t cap_;
  Mutex mutex_;
  CondVar ready_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  std::size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

// Work handed over and not yet finished, across all lanes.
struct CommandDispatcher::Pending {
  Mutex mutex;
  CondVar idle;
  std::size_t count GUARDED_BY(mutex) = 0;
};

// The first poll's read, from expect_first_poll() until take_first_load().
struct CommandDispatcher::FirstPoll {
  Mutex mutex;
  CondVar settled;
  // Expected or under way: a taker may wait.
  bool coming GUARDED_BY(mutex) = false;
  command::AppState* read GUARDED_BY(mutex) = nullptr;

  void settle(command::AppState* state) {
    MutexLock lock(mutex);
    coming = false;
    read = state;
    settled.notify_all();
  }
};

// Calls that came before the state, while hold_until_managed() holds them.
struct CommandDispatcher::Held {
  Mutex mutex;
  bool holding GUARDED_BY(mutex) = false;
  std::vector<std::pair<command::Lane, std::function<void()>>> calls GUARDED_BY(mutex);
};

CommandDispatcher::CommandDispatcher(std::span<const command::CommandEntry> table, platform::AppPaths paths, command::AppState* state,
                                     LaneSizes sizes)
    : table_(table), paths_(std::move(paths)), state_(state), answers_(std::make_unique<DesktopAnswers>()),
      first_poll_(std::make_unique<FirstPoll>()), held_(std::make_unique<Held>()), pending_(std::make_unique<Pending>()),
      interactive_(std::make_unique<Pool>("lane-interact", sizes.interactive, sizes.interactive)),
      short_(std::make_unique<Pool>("lane-short", sizes.short_commands, sizes.short_commands)),
      outside_(std::make_unique<Pool>("lane-outside", 0, sizes.outside_cap)) {}

namespace {
// Answers a dispatcher left to the process's end: still reachable, so that
// a leak check sees them kept on purpose.
command::ProgramAnswers* answers_left_to_exit = nullptr;
}  // namespace

CommandDispatcher::~CommandDispatcher() {
  wait_idle();
  // Bodies hand their replies to the interactive lane: it goes last.
  outside_.reset();
  short_.reset();
  interactive_.reset();
  if (leave_answers_) answers_left_to_exit = answers_.release();
}

void CommandDispatcher::manage(command::AppState* state) {
  state_.store(state);
  MutexLock lock(held_->mutex);
  held_->holding = false;
  // Posted under the lock, so a call that comes meanwhile queues behind them.
  for (auto& [lane, work] : held_->calls) post(lane, std::move(work));
  held_->calls.clear();
}

void CommandDispatcher::hold_until_managed() {
  MutexLock lock(held_->mutex);
  held_->holding = state_.load() == nullptr;
}

void CommandDispatcher::attach(desktop::DesktopAccess* handle) { handle_.store(handle); }

void CommandDispatcher::expect_first_poll() {
  MutexLock lock(first_poll_->mutex);
  first_poll_->coming = true;
}

void CommandDispatcher::give_up_first_poll() { first_poll_->settle(nullptr); }

void CommandDispatcher::prepare_first_poll(command::AppState& state) {
  expect_first_poll();
  post(command::Lane::kOutside, [this, &state] {
    const bool read = answers_->poll(state, std::nullopt).has_value();
    first_poll_->settle(read ? &state : nullptr);
  });
}

const command::CommandEntry* CommandDispatcher::find(std::string_view name) const {
  // Exact, byte-for-byte; lengths first, so most names are passed over
  // without comparing their bytes.
  for (const auto& spec : table_) {
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  }
  return nullptr;
}

namespace {

command::CommandAnswer run_command(const command::CommandEntry& spec, command::CommandContext& context, const json::Value& arguments,
                          std::uint64_t task_id) {
  try {
    command::CommandCall call{spec.name, &arguments};
    auto result = spec.run(context, call);
    if (!result) return command::failure_answer(result.error());
    return command::CommandAnswer{true, std::move(*result)};
  } catch (const std::exception& error) {
    std::string message;
    json::write_string(message, error.what());
    return command::failure_answer(fmt::format("task {} panicked with message {}", task_id, message));
  } catch (...) {
    return command::failure_answer(fmt::format("task {} panicked", task_id));
  }
}

}  // namespace

std::optional<std::string> CommandDispatcher::take_first_load(std::chrono::milliseconds wait) {
  command::AppState* state = nullptr;
  {
    MutexLock lock(first_poll_->mutex);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (first_poll_->coming && first_poll_->settled.wait_until(first_poll_->mutex, deadline)) {
    }
    state = std::exchange(first_poll_->read, nullptr);
  }
  const command::CommandEntry* spec = find("poll_platform_sessions");
  if (state == nullptr || spec == nullptr) return std::nullopt;
  command::CommandContext context(paths_, state, handle_.load(), answers_.get(), &sessions::system_desktop_clients());
  const json::Value arguments = json::Value::object();
  command::CommandAnswer answer = run_command(*spec, context, arguments, next_task_id_.fetch_add(1));
  if (!answer.ok) return std::nullopt;
  return std::move(answer.body);
}

bool CommandDispatcher::invoke(std::string_view name, json::Value arguments, ReplyHandle reply,
                               std::optional<std::string> held_app_revision) {
  const command::CommandEntry* spec = find(name);
  if (spec == nullptr) return false;
  std::uint64_t task_id = next_task_id_.fetch_add(1);
  std::function<void()> work = [this, spec, task_id, arguments = std::move(arguments), reply = std::move(reply),
                                 held_app_revision = std::move(held_app_revision)]() mutable {
    command::CommandContext context(paths_, state_.load(), handle_.load(), answers_.get(),
                                   &sessions::system_desktop_clients());
    context.set_held_app_revision(std::move(held_app_revision));
    command::CommandAnswer answer = run_command(*spec, context, arguments, task_id);
    // Posted before this work ends, so the call stays pending until answered.
    post(command::Lane::kInteractive, [reply = std::move(reply), answer = std::move(answer)]() mutable {
      reply(std::move(answer));
    });
  };
  {
    MutexLock lock(held_->mutex);
    if (held_->holding) {
      held_->calls.emplace_back(command::lane_of(*spec), std::move(work));
      return true;
    }
  }
  post(command::lane_of(*spec), std::move(work));
  return true;
}

command::CommandAnswer CommandDispatcher::invoke_and_wait(std::string_view name, json::Value arguments) {
  std::promise<command::CommandAnswer> answered;
  auto answer = answered.get_future();
  bool handled = invoke(name, std::move(arguments),
                        [&answered](command::CommandAnswer reply) { answered.set_value(std::move(reply)); });
  if (!handled) return command::failure_answer(command::not_found_text(name));
  return answer.get();
}

void CommandDispatcher::post(command::Lane lane, std::function<void()> work) {
  {
    MutexLock lock(pending_->mutex);
    ++pending_->count;
  }
  run_on(lane, [this, work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
      // Posted work answers for itself; a fault must not end the count.
    }
    work = nullptr;
    MutexLock lock(pending_->mutex);
    if (--pending_->count == 0) pending_->idle.notify_all();
  });
}

void CommandDispatcher::run_on(command::Lane lane, std::function<void()> work) {
  switch (lane) {
    case command::Lane::kInteractive:
      return interactive_->post(std::move(work));
    case command::Lane::kShort:
      return short_->post(std::move(work));
    case command::Lane::kOutside:
      return outside_->post(std::move(work));
  }
}

void CommandDispatcher::wait_idle() {
  MutexLock lock(pending_->mutex);
  while (pending_->count != 0) pending_->idle.wait(pending_->mutex);
}

}  // namespace lumora::app
