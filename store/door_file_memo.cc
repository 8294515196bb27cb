// Writing the memo file again: converting a version-1 LN.MEM at open and
// compacting a version-2 one at close, each through the staged swap so that
// a crash at any moment leaves the old or the new LN.MEM whole.
#include <memory>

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

}  // namespace lintel::store
