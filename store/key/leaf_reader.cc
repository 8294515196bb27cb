#include <algorithm>
#include <cstring>
#include <thread>

#include "store/key/btree_internal.h"

namespace lintel::store::btree_internal {

LeafReader::LeafReader(File& file, uint32_t page_count, Check check,
                       uint32_t after, uint32_t first)
    : file_(file),
      page_count_(page_count),
      check_(std::move(check)),
      after_(after),
      first_(first),
      slots_(kSlots) {
  const std::thread::id owner = std::this_thread::get_id();
  worker_.Start([this, owner] {
    // Without a thread of its own the worker would run here and wait for
    // slots nobody frees: the owner then reads every page itself.
    if (std::this_thread::get_id() == owner) {
      done_ = true;
      return;
    }
    Run();
  });
}

LeafReader::~LeafReader() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  freed_.notify_one();
  worker_.Wait();
}

bool LeafReader::Front(uint32_t no, const uint8_t** data, Status* status) {
  std::unique_lock<std::mutex> lock(mu_);
  if (head_ == tail_ && !done_) {
    owner_waits_ = true;
    taken_.wait(lock, [this] { return head_ < tail_ || done_; });
    owner_waits_ = false;
  }
  if (head_ == tail_) return false;
  // The worker leaves a filled slot alone until it is popped.
  const Slot& slot = slots_[head_ % kSlots];
  if (slot.no != no) return false;
  *status = slot.status;
  *data = slot.data.data();
  return true;
}

void LeafReader::Pop() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++head_;
    wake = worker_waits_ && tail_ - head_ <= kSlots / 2;
  }
  if (wake) freed_.notify_one();
}

void LeafReader::Run() {
  uint32_t after = after_, no = first_;
  while (no != 0 && no < page_count_) {
    size_t at = 0;
    {
      // A full ring is filled again once half of it is free, so that the
      // two threads wake each other seldom.
      std::unique_lock<std::mutex> lock(mu_);
      if (!stop_ && tail_ - head_ == kSlots) {
        worker_waits_ = true;
        freed_.wait(lock,
                    [this] { return stop_ || tail_ - head_ <= kSlots / 2; });
        worker_waits_ = false;
      }
      if (stop_) break;
      at = tail_ % kSlots;
    }
    Slot& slot = slots_[at];
    ReadPage(after, no, slot);
    const bool go_on = slot.status.ok() && Kind(slot.data.data()) == kf::kLeaf;
    const uint32_t next = go_on ? NextOf(slot.data.data()) : 0;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++tail_;
      wake = owner_waits_;
    }
    if (wake) taken_.notify_one();
    if (!go_on) break;
    after = no;
    no = next;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
  }
  taken_.notify_one();
}

void LeafReader::ReadPage(uint32_t after, uint32_t no, Slot& slot) {
  slot.no = no;
  slot.status = Status::Ok();
  size_t n = 0;
  if (no >= run_first_ && no - run_first_ < run_pages_) {
    std::memcpy(slot.data.data(),
                run_.data() + size_t{no - run_first_} * kPageSize, kPageSize);
    n = kPageSize;
  } else if (no > after && no - after <= 2) {
    // Leaves laid out in order (as a build writes them, a node at most
    // between two): the ones after this are read with it.
    const size_t pages = std::min<size_t>(kRun, page_count_ - no);
    run_.resize(pages * kPageSize);
    run_pages_ = 0;
    slot.status = file_.Read(uint64_t{no} * kPageSize, run_, &n);
    if (slot.status.ok()) {
      run_first_ = no;
      run_pages_ = n / kPageSize;
      n = std::min<size_t>(n, kPageSize);
      std::memcpy(slot.data.data(), run_.data(), n);
    }
  } else {
    slot.status = file_.Read(uint64_t{no} * kPageSize, slot.data, &n);
  }
  if (slot.status.ok() && (n != kPageSize || !check_(slot.data.data(), no))) {
    slot.status = Damaged();
  }
}

}  // namespace lintel::store::btree_internal
