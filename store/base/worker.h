// Worker: a function run on a thread of its own, for work on memory inside
// one store operation. The thread blocks every signal, so that signals still
// reach the main thread's handlers; it must do no file operation but reads
// through File::ReaderForAnyThread, and touch no state but what its owner
// hands it. The owner waits for it (Wait) before the operation returns; the
// destructor waits for one not yet waited for. When no thread can be made,
// Start runs the function at once.
#ifndef LINTEL_STORE_BASE_WORKER_H_
#define LINTEL_STORE_BASE_WORKER_H_

#include <functional>
#include <thread>

namespace lintel::store {

class Worker {
 public:
  Worker() = default;
  ~Worker() { Wait(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `fn` on a new thread; a worker still running is waited for first.
  void Start(std::function<void()> fn);
  // Returns once the function has returned.
  void Wait();

 private:
  std::thread thread_;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_WORKER_H_
