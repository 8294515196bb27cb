#include "store/base/worker.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

namespace lintel::store {

void Worker::Start(std::function<void()> fn) {
  Wait();
  // A new thread takes its creator's signal mask: every signal is blocked
  // while it is made, and the creator's mask put back at once.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    thread_ = std::thread(fn);
  } catch (const std::system_error&) {
    // No thread to be had: the work is done here instead.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    fn();
    return;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Worker::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace lintel::store
