// Writing the memo file again: converting a version-1 LN.MEM at open and
// compacting a version-2 one at close, each through the staged swap so that
// a crash at any moment leaves the old or the new LN.MEM whole. And the
// read-ahead of memo directory entries for a scan in key order.
#include <algorithm>
#include <memory>
#include <vector>

#include "store/door_file_impl.h"
#include "store/file_set_swap.h"

namespace lintel::store {

using namespace door_internal;

Status DoorFile::Impl::RewriteMemoFile() {
  // Nothing may be left to replay into the old file: every held image in
  // place and synced, the carried memos void. The new file starts at this
  // generation, so no redo slot names a place in it.
  Status s = records_->Flush();
  if (!s.ok()) return s;
  s = ClearStagedFiles(fs_, &odd_file_);
  if (!s.ok()) return s;
  StagedFileSystem staged(fs_);
  {
    std::unique_ptr<File> out;
    s = staged.Open(RecordFile::kMemoName, OpenMode::kCreate, &out);
    if (!s.ok()) return OwnFileFailed(StagedName(RecordFile::kMemoName), s);
    s = records_->WriteMemoCopy(*out);
  }
  if (!s.ok()) {
    std::string culprit;
    (void)ClearStagedFiles(fs_, &culprit);
    return s;
  }
  KeptFiles kept;
  bool committed = false;
  s = PutFileSetInPlace(fs_, "", &kept, &committed, &odd_file_);
  if (!s.ok()) {
    if (!committed) {
      std::string culprit;
      (void)ClearStagedFiles(fs_, &culprit);
      return s;
    }
    // Past the commit point the next open finishes the swap; until then
    // nothing more is written through the old LN.MEM.
    DropAll();
    return s;
  }
  std::unique_ptr<File> memo;
  s = fs_.Open(RecordFile::kMemoName, OpenMode::kReadWrite, &memo);
  if (s.ok()) s = records_->AdoptMemoFile(std::move(memo));
  if (!s.ok()) DropAll();
  return s;
}

Status DoorFile::Impl::ConvertOldMemoFile() {
  if (records_ == nullptr || records_->read_only() ||
      records_->memo_version() != memo_format::kVersion) {
    return Status::Ok();
  }
  Status s = RewriteMemoFile();
  if (s.ok()) memo_converted_ = true;
  return s;
}

void DoorFile::Impl::ReadMemosAheadInScan() {
  // A run this long is a scan (an export, a listing with memos) and not a
  // person paging; the read-ahead then doubles up to the heap's limit.
  constexpr uint32_t kRunBeforeReadAhead = 16;
  constexpr size_t kFirstReadAhead = 1024;
  const bool follows =
      memo_direction_ != 0 && memo_direction_ == run_direction_ &&
      memo_key_ == run_key_ && records_read_ == run_read_ + 1 &&
      memo_position_ == current_;
  run_length_ = follows ? std::min(run_length_ + 1, kRunBeforeReadAhead) : 0;
  run_direction_ = memo_direction_;
  run_key_ = memo_key_;
  run_read_ = records_read_;
  if (run_length_ == 0) {
    ahead_batch_ = kFirstReadAhead;
    ahead_left_ = 0;
  }
  if (ahead_left_ > 0) --ahead_left_;
  if (run_length_ < kRunBeforeReadAhead ||
      !records_->MemoWantsReadAhead(memo_position_)) {
    return;
  }
  const auto k = static_cast<size_t>(memo_key_);
  if (keys_failed_ || keys_[k] == nullptr) return;
  // A scan that left the last read-ahead before its end (records added or
  // moved ahead of it) starts small again.
  if (ahead_left_ > 0) ahead_batch_ = kFirstReadAhead;
  // The positions from the current record on, in the run's direction, by a
  // cursor of its own: the sequence's walk stays where it is. What this
  // cannot read is left for the reads to meet in their turn.
  KeyFile::Cursor c = keys_[k]->NewCursor();
  const KeyBytes key = KeyOfRecord(memo_key_, current_record_.data());
  std::vector<uint32_t> positions;
  positions.reserve(ahead_batch_);
  Status s = c.Seek({key.data(), kDoorKeys[k].width()}, current_);
  while (s.ok() && c.Valid() && positions.size() < ahead_batch_) {
    positions.push_back(c.position());
    s = run_direction_ > 0 ? c.Next() : c.Prev();
  }
  ahead_left_ = positions.empty() ? 0 : positions.size() - 1;
  records_->ReadMemosAhead(std::move(positions));
  ahead_batch_ = std::min(ahead_batch_ * 2, MemoHeap::kReadAheadLimit);
}

}  // namespace lintel::store
