#include "store/bulk_add.h"

#include <array>
#include <string>
#include <vector>

#include "store/base/file_system_wrapper.h"
#include "store/quiet_syncs_internal.h"
#include "store/record/record_file.h"

namespace lintel::store {
namespace {

constexpr std::string_view kSuffix = ".ADD";
// Every name the new set's files take, the door file's scratch names
// included.
constexpr std::array<std::string_view, 7> kStagedNames = {
    RecordFile::kDataName, RecordFile::kMemoName, kDoorKeys[0].file,
    kDoorKeys[1].file,     "LN.DAT.NEW",          "LN.K01.SRT",
    "LN.K02.SRT"};
constexpr std::array<std::string_view, 4> kSetNames = {
    RecordFile::kMemoName, RecordFile::kDataName, kDoorKeys[0].file,
    kDoorKeys[1].file};
constexpr size_t kCopyBlock = 1 << 20;

std::string WithSuffix(std::string_view name) {
  std::string s(name);
  s += kSuffix;
  return s;
}

Status CopyFile(FileSystem& fs, std::string_view from, std::string_view to) {
  std::unique_ptr<File> in, out;
  Status s = fs.Open(from, OpenMode::kReadOnly, &in);
  if (s.ok()) s = fs.Open(to, OpenMode::kCreate, &out);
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

Status SyncFile(FileSystem& fs, std::string_view name) {
  std::unique_ptr<File> file;
  Status s = fs.Open(name, OpenMode::kReadWrite, &file);
  if (s.ok()) s = file->Sync();
  return s;
}

}  // namespace

// The new set's names: every name the door file and record file use, with
// the suffix added.
class BulkAdd::Staged final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  Status Open(std::string_view name, OpenMode mode,
              std::unique_ptr<File>* out) override {
    return FileSystemWrapper::Open(WithSuffix(name), mode, out);
  }
  NameKind Kind(std::string_view name) override {
    return FileSystemWrapper::Kind(WithSuffix(name));
  }
  bool Writable(std::string_view name) override {
    return FileSystemWrapper::Writable(WithSuffix(name));
  }
  Status Remove(std::string_view name) override {
    return FileSystemWrapper::Remove(WithSuffix(name));
  }
  Status Rename(std::string_view from, std::string_view to) override {
    return FileSystemWrapper::Rename(WithSuffix(from), WithSuffix(to));
  }
};

BulkAdd::BulkAdd(FileSystem& fs)
    : fs_(fs), staged_(std::make_unique<Staged>(fs)) {}

BulkAdd::~BulkAdd() {
  records_.reset();
  if (!placed_) RemoveStaged();
}

void BulkAdd::RemoveStaged() {
  for (std::string_view name : kStagedNames) {
    if (staged_->Exists(name)) (void)staged_->Remove(name);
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
  // The names are ours: what an earlier run left there goes, and the new
  // files are made afresh, never through what was there.
  RemoveStaged();
  for (std::string_view name : {RecordFile::kDataName, RecordFile::kMemoName}) {
    Status s = CopyFile(fs_, name, WithSuffix(name));
    if (!s.ok()) return s;
  }
  quiet_ = std::make_unique<QuietSyncs>(*staged_);
  Status s = RecordFile::Open(*quiet_, /*read_only=*/false, &records_);
  if (s.ok()) s = records_->Replay();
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
  records_.reset();
  // The keys, from the records, in one build; then every file of the new
  // set durable, the build's own syncs having been real ones or not.
  static_cast<QuietSyncs&>(*quiet_).quiet = false;
  {
    DoorFile keys(*staged_);
    keys.SetFatalHandler([](std::string_view, int16_t, std::string_view) {});
    keys.RebuildKeys();
    if (keys.ErrorCode() != 0) return Status(keys.ErrorCode());
    keys.Close();
    if (keys.ErrorCode() != 0) return Status(keys.ErrorCode());
  }
  for (std::string_view name : kSetNames) {
    Status s = SyncFile(*staged_, name);
    if (!s.ok()) return s;
  }
  Status s = fs_.SyncDir();
  if (!s.ok()) return s;
  s = PutInPlace(fs_, kSuffix);
  // Once LN.DAT is renamed the new set is the live one, whatever failed
  // after it; before, the live set is whole and the new one goes.
  placed_ = !fs_.Exists(WithSuffix(RecordFile::kDataName));
  return s;
}

Status PutInPlace(FileSystem& fs, std::string_view suffix) {
  for (std::string_view name : kSetNames) {
    std::string from(name);
    from += suffix;
    Status s = fs.Rename(from, name);
    if (s.ok() && name != kSetNames.back()) s = fs.SyncDir();
    if (!s.ok()) return s;
  }
  return fs.SyncDir();
}

}  // namespace lintel::store
