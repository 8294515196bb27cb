// Worker: a function run on a thread of its own, for work on memory inside
// one store operation. The thread blocks every signal, so that signals still
// reach the main thread's handlers; it must do no file operation but reads
// through File::ReaderForAnyThread, and touch no state but what its owner
// hands it. The thread is made at the first Start and runs each function
// started after it in turn; the owner waits for the function (Wait) before
// the operation returns, and the destructor waits for one not yet waited for
// and ends the thread. When no thread can be made, Start runs the function
// at once.
#ifndef LINTEL_STORE_BASE_WORKER_H_
#define LINTEL_STORE_BASE_WORKER_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lintel::store {

class Worker {
 public:
  Worker() = default;
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `fn` on the worker's thread; a function still running is waited
  // for first.
  void Start(std::function<void()> fn);
  // Returns once the function has returned.
  void Wait();

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> fn_;  // the function to run, or running
  bool busy_ = false;         // fn_ is set and has not returned
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_WORKER_H_
