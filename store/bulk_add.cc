#include "store/bulk_add.h"

#include <string>
#include <vector>

#include "store/file_set_swap.h"
#include "store/quiet_syncs_internal.h"
#include "store/record/record_file.h"

namespace lintel::store {
namespace {

constexpr size_t kCopyBlock = 1 << 20;

// `name` of `from` copied to a new file of that name in `to`.
Status CopyFile(FileSystem& from, FileSystem& to, std::string_view name) {
  std::unique_ptr<File> in, out;
  Status s = from.Open(name, OpenMode::kReadOnly, &in);
  if (s.ok()) s = to.Open(name, OpenMode::kCreate, &out);
  std::vector<uint8_t> block(kCopyBlock);
  for (uint64_t at = 0; s.ok();) {
    size_t n = 0;
    s = in->Read(at, block, &n);
    if (!s.ok() || n == 0) break;
    s = out->Write(at, {block.data(), n});
    at += n;
  }
  return s;
}

}  // namespace

BulkAdd::BulkAdd(FileSystem& fs)
    : fs_(fs), staged_(std::make_unique<StagedFileSystem>(fs)) {}

BulkAdd::~BulkAdd() {
  records_.reset();
  if (!committed_) {
    std::string ignored;
    (void)ClearStagedFiles(fs_, &ignored);
  }
}

Status BulkAdd::Start(FileSystem& fs, DoorFile& live,
                      std::unique_ptr<BulkAdd>* out) {
  if (live.ErrorCode() != 0) return Status(live.ErrorCode());
  std::unique_ptr<BulkAdd> add(new BulkAdd(fs));
  Status s = add->Begin();
  if (!s.ok()) return s;
  *out = std::move(add);
  return Status::Ok();
}

Status BulkAdd::Begin() {
  std::string culprit;
  Status s = ClearStagedFiles(fs_, &culprit);
  for (std::string_view name : {RecordFile::kDataName, RecordFile::kMemoName}) {
    if (s.ok()) s = CopyFile(fs_, *staged_, name);
  }
  if (!s.ok()) return s;
  quiet_ = std::make_unique<QuietSyncs>(*staged_);
  s = RecordFile::Open(*quiet_, /*read_only=*/false, &records_);
  if (s.ok()) s = records_->Replay();
  // Its syncs are left out until the whole set is synced: carrying memos
  // in the redo slots would save none.
  if (s.ok()) records_->set_carry_memos(false);
  return s;
}

Status BulkAdd::Add(const uint8_t* record, const uint8_t* memo) {
  uint32_t position = 0;
  bool committed = false;
  Status s = records_->Add(record, memo, &position, &committed);
  if (s.ok()) ++added_;
  return s;
}

Status BulkAdd::Finish() {
  // As a close does: the memos the redo slot carries made void once LN.MEM
  // holds them, and the zeros LN.DAT grew by given back.
  Status s = records_->Flush();
  records_.reset();
  if (!s.ok()) return s;
  // The keys, from the records, in one build; then every file whose syncs
  // were left out, so that the whole new set is durable before the swap.
  quiet_->quiet = false;
  {
    DoorFile keys(*quiet_);
    keys.SetFatalHandler([](std::string_view, int16_t, std::string_view) {});
    keys.RebuildKeys();
    if (keys.ErrorCode() != 0) return Status(keys.ErrorCode());
    keys.Close();
    if (keys.ErrorCode() != 0) return Status(keys.ErrorCode());
  }
  s = quiet_->SyncQuieted();
  if (!s.ok()) return s;
  KeptFiles kept;
  std::string culprit;
  return PutFileSetInPlace(fs_, /*keep_stamp=*/"", &kept, &committed_,
                           &culprit);
}

}  // namespace lintel::store
