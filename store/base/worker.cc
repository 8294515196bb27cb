#include "store/base/worker.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

namespace lintel::store {

Worker::~Worker() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Worker::Start(std::function<void()> fn) {
  Wait();
  if (!thread_.joinable()) {
    // A new thread takes its creator's signal mask: every signal is blocked
    // while it is made, and the creator's mask put back at once.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      // No thread to be had: the work is done here instead.
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      fn();
      return;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    fn_ = std::move(fn);
    busy_ = true;
  }
  cv_.notify_all();
}

void Worker::Wait() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return !busy_; });
}

void Worker::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return busy_ || stop_; });
    if (busy_) {
      std::function<void()> fn = std::move(fn_);
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    } else {
      return;
    }
  }
}

}  // namespace lintel::store
