#include "app/command_dispatcher.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "common/json/writer.h"

namespace lumora::app {

struct CommandDispatcher::Pool {
  explicit Pool(unsigned workers) : threads(workers) {}
  boost::asio::thread_pool threads;
  std::mutex pending_mutex;  // guards `pending`
  std::condition_variable idle;
  std::size_t pending = 0;
};

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

CommandAnswer failure_answer(std::string_view text) {
  std::string body;
  json::write_string(body, text);
  return CommandAnswer{false, std::move(body)};
}

CommandDispatcher::CommandDispatcher(std::span<const CommandSpec> table, AppState* state,
                                     ApplicationHandle* handle, unsigned workers)
    : table_(table), state_(state), handle_(handle), pool_(std::make_unique<Pool>(workers)) {}

CommandDispatcher::~CommandDispatcher() {
  wait_idle();
  pool_->threads.join();
}

void CommandDispatcher::manage(AppState* state) { state_.store(state); }

const CommandSpec* CommandDispatcher::find(std::string_view name) const {
  // Exact, byte-for-byte; lengths first, so most names are passed over
  // without comparing their bytes.
  for (const auto& spec : table_) {
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  }
  return nullptr;
}

namespace {

CommandAnswer run_command(const CommandSpec& spec, AppState* state, ApplicationHandle* handle,
                          const json::Value& arguments, std::uint64_t task_id) {
  try {
    if (spec.needs_state && state == nullptr) {
      return failure_answer(fmt::format(
          "state not managed for field `state` on command `{}`. You must call `.manage()` before using this "
          "command",
          spec.name));
    }
    CommandContext context(state, handle);
    CommandCall call{spec.name, &arguments};
    auto result = spec.run(context, call);
    if (!result) return failure_answer(result.error());
    return CommandAnswer{true, std::move(*result)};
  } catch (const std::exception& error) {
    std::string message;
    json::write_string(message, error.what());
    return failure_answer(fmt::format("task {} panicked with message {}", task_id, message));
  } catch (...) {
    return failure_answer(fmt::format("task {} panicked", task_id));
  }
}

}  // namespace

bool CommandDispatcher::invoke(std::string_view name, json::Value arguments, ReplyHandle reply) {
  const CommandSpec* spec = find(name);
  if (spec == nullptr) return false;
  std::uint64_t task_id = next_task_id_.fetch_add(1);
  {
    std::lock_guard lock(pool_->pending_mutex);
    ++pool_->pending;
  }
  boost::asio::post(pool_->threads, [this, spec, task_id, arguments = std::move(arguments),
                                     reply = std::move(reply)]() mutable {
    CommandAnswer answer = run_command(*spec, state_.load(), handle_, arguments, task_id);
    try {
      reply(std::move(answer));
    } catch (...) {
      // The reply path belongs to the caller; its failure must not take the
      // worker down.
    }
    std::lock_guard lock(pool_->pending_mutex);
    if (--pool_->pending == 0) pool_->idle.notify_all();
  });
  return true;
}

CommandAnswer CommandDispatcher::invoke_and_wait(std::string_view name, json::Value arguments) {
  std::promise<CommandAnswer> answered;
  auto answer = answered.get_future();
  bool handled = invoke(name, std::move(arguments),
                        [&answered](CommandAnswer reply) { answered.set_value(std::move(reply)); });
  if (!handled) return failure_answer(not_found_text(name));
  return answer.get();
}

void CommandDispatcher::post(std::function<void()> work) {
  {
    std::lock_guard lock(pool_->pending_mutex);
    ++pool_->pending;
  }
  boost::asio::post(pool_->threads, [this, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      // Posted work answers for itself; a fault must not take the worker down.
    }
    std::lock_guard lock(pool_->pending_mutex);
    if (--pool_->pending == 0) pool_->idle.notify_all();
  });
}

void CommandDispatcher::wait_idle() {
  std::unique_lock lock(pool_->pending_mutex);
  pool_->idle.wait(lock, [this] { return pool_->pending == 0; });
}

}  // namespace lumora::app
