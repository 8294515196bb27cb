// LeafReader: the leaves of a key file read along their next links on a
// worker thread, ahead of the walk that takes them, so that the walk's page
// reads overlap its work on the leaves before. Each page is checked as the
// cache checks a page it reads from the file (`check`), and the reader stops
// after the first page that fails to read, fails its checks or is no leaf.
// It holds kSlots pages and one run of leaves in order at a time.
//
// The file is read from the worker, so the reader is only for a file whose
// back end allows reads from any thread, and only while nothing writes it:
// its owner drops the reader (the destructor stops and waits for the
// worker) before a change can reach the file.
#ifndef LINTEL_STORE_KEY_LEAF_READER_INTERNAL_H_
#define LINTEL_STORE_KEY_LEAF_READER_INTERNAL_H_

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/base/worker.h"
#include "store/key/key_format.h"

namespace lintel::store::btree_internal {

class LeafReader {
 public:
  using Check = std::function<bool(const uint8_t* page, uint32_t no)>;

  // Reads from leaf `first` on, which follows leaf `after` (for the test
  // that they lie in order). Pages at or past `page_count` are not read.
  LeafReader(File& file, uint32_t page_count, Check check, uint32_t after,
             uint32_t first);
  ~LeafReader();
  LeafReader(const LeafReader&) = delete;
  LeafReader& operator=(const LeafReader&) = delete;

  // Waits for the next page read. False when there is none, or it is not
  // page `no` (the reader ended, or went another way than its owner): the
  // owner reads `no` itself. True with *status saying whether the page was
  // read and sound (the read's error, or 46 for a short or unsound page)
  // and, when it was, *data its bytes, valid until Pop.
  bool Front(uint32_t no, const uint8_t** data, Status* status);
  // Lets go of the page Front gave.
  void Pop();

 private:
  static constexpr size_t kSlots = 32;
  static constexpr uint32_t kPageSize = key_format::kPageSize;
  // Leaves that lie in order here are read this many pages at once, as the
  // cache reads them.
  static constexpr uint32_t kRun = 16;

  struct Slot {
    uint32_t no = 0;
    Status status;
    std::array<uint8_t, kPageSize> data;
  };

  void Run();
  // Page `no` into `slot`, from the last run or the file.
  void ReadPage(uint32_t after, uint32_t no, Slot& slot);

  File& file_;
  const uint32_t page_count_;
  const Check check_;
  const uint32_t after_, first_;

  std::mutex mu_;
  // Signalled when a slot is filled while the owner waits for one, and
  // when half the slots are free while the worker waits for room.
  std::condition_variable taken_, freed_;
  bool owner_waits_ = false, worker_waits_ = false;
  // Slots [head_, tail_) (modulo kSlots) hold pages read and not yet
  // popped; the worker fills the one at tail_.
  size_t head_ = 0, tail_ = 0;
  bool stop_ = false;  // set by the destructor
  bool done_ = false;  // the worker has read its last page
  std::vector<Slot> slots_;

  // The worker's own: the last run read, pages [run_first_, +run_pages_).
  std::vector<uint8_t> run_;
  uint32_t run_first_ = 0;
  size_t run_pages_ = 0;

  Worker worker_;
};

}  // namespace lintel::store::btree_internal

#endif  // LINTEL_STORE_KEY_LEAF_READER_INTERNAL_H_
