#include "platform/detached_work.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "common/system_error.h"

namespace lumora::platform {

DetachedWork::~DetachedWork() { wait_all(); }

Status DetachedWork::start(std::string name, std::function<void()> work) {
  MutexLock lock(mutex_);
  reap_done_locked();
  auto piece = pieces_.emplace(pieces_.end());
  try {
    // The thread marks its own piece done; the list node stays put until
    // joined, so the iterator it holds stays valid.
    piece->thread = std::thread([this, piece, name, work = std::move(work)] {
      // Nothing waits for an answer: a failure that escapes is said on
      // stderr, for whoever watches the process, and the piece still counts
      // as ended.
      try {
        work();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "lumora: the background work %s failed: %s\n", name.c_str(), error.what());
      } catch (...) {
        std::fprintf(stderr, "lumora: the background work %s failed\n", name.c_str());
      }
      MutexLock done_lock(mutex_);
      piece->done = true;
      ended_.notify_all();
    });
  } catch (const std::system_error& error) {
    pieces_.erase(piece);
    return fail("无法启动后台线程 " + name + ": " + error_code_text(error.code()));
  }
  pthread_setname_np(piece->thread.native_handle(), name.substr(0, 15).c_str());
  return {};
}

void DetachedWork::wait_all() {
  MutexLock lock(mutex_);
  while (any_running()) ended_.wait(mutex_);
  reap_done_locked();
}

std::size_t DetachedWork::running() const {
  MutexLock lock(mutex_);
  std::size_t count = 0;
  for (const Piece& piece : pieces_) count += piece.done ? 0 : 1;
  return count;
}

bool DetachedWork::any_running() const {
  for (const Piece& piece : pieces_) {
    if (!piece.done) return true;
  }
  return false;
}

void DetachedWork::reap_done_locked() {
  for (auto piece = pieces_.begin(); piece != pieces_.end();) {
    if (!piece->done) {
      ++piece;
      continue;
    }
    // A done piece has left its body and only returns from the thread
    // function: joining it is immediate.
    piece->thread.join();
    piece = pieces_.erase(piece);
  }
}

}  // namespace lumora::platform
