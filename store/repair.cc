#include "store/repair.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "store/base/file_system_wrapper.h"
#include "store/door_file.h"
#include "store/door_file_impl.h"
#include "store/record/record_file.h"

namespace lintel::store {
namespace {

constexpr uint64_t kProgressEvery = 65536;
constexpr const char* kSetNames[4] = {RecordFile::kDataName, "LN.K01", "LN.K02",
                                      RecordFile::kMemoName};

// Passes every call through but the syncs while `quiet`, so that the copy
// of a whole file set costs no sync per door; the door file's close then
// syncs everything it wrote.
class QuietSyncs final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  bool quiet = true;

  Status Open(std::string_view name, OpenMode mode,
              std::unique_ptr<File>* out) override {
    std::unique_ptr<File> file;
    Status s = FileSystemWrapper::Open(name, mode, &file);
    if (s.ok()) *out = std::make_unique<QuietFile>(std::move(file), quiet);
    return s;
  }

 private:
  class QuietFile final : public FileWrapper {
   public:
    QuietFile(std::unique_ptr<File> f, const bool& quiet)
        : FileWrapper(std::move(f)), quiet_(quiet) {}
    Status Sync() override {
      return quiet_ ? Status::Ok() : FileWrapper::Sync();
    }

   private:
    const bool& quiet_;
  };
};

}  // namespace

Status RepairFileSet(FileSystem& fs, std::string_view stamp, const SayFn& say,
                     const SayFn& progress) {
  // The old files are read through the descriptors opened here, which stay
  // valid under their kept names; LN.DAT's lock is held throughout.
  std::unique_ptr<RecordFile> old;
  Status s = RecordFile::Open(fs, /*read_only=*/true, &old);
  if (!s.ok()) return s;
  std::string suffix = ".";
  suffix += stamp;
  for (const char* name : kSetNames) {
    if (!fs.Exists(name)) continue;
    s = fs.Rename(name, name + suffix);
    if (!s.ok()) return s;
    say(std::string(name) + " kept as " + name + suffix);
  }
  s = fs.SyncDir();
  if (!s.ok()) return s;

  QuietSyncs quiet(fs);
  quiet.quiet = false;
  DoorFile now(quiet);
  now.SetFatalHandler([](std::string_view, int16_t, std::string_view) {});
  now.Create();
  if (now.ErrorCode() != 0) return Status(now.ErrorCode());
  quiet.quiet = true;
  now.CacheHint(Key::kByName, 1.0);
  now.CacheHint(Key::kByAuthor, 1.0);
  std::array<uint8_t, kRecordSize> record;
  std::array<uint8_t, kMemoSize> memo;
  const uint32_t high = old->state().high_water;
  uint64_t kept = 0, dropped = 0;
  for (uint32_t p = 1; p <= high; ++p) {
    if (p % kProgressEvery == 0) {
      progress("repairing: " + std::to_string(p) + " of " +
               std::to_string(high));
    }
    s = old->Read(p, record.data(), nullptr);
    if (s.code() == kBadPosition) continue;
    const std::string where = "position " + std::to_string(p);
    if (s.code() == kDamagedData) {
      ++dropped;
      say("not kept: the door at " + where +
          ": its record in LN.DAT is damaged");
      continue;
    }
    if (!s.ok()) return s;
    UnpackRecord(record.data(), now);
    const std::string door =
        "door '" +
        std::string(TrimmedText({now.D_NAME.data(), now.D_NAME.size()})) +
        "' (" + where + ")";
    s = old->ReadMemo(p, memo.data());
    if (s.code() == kDamagedMemo) {
      say("kept with a blank memo: " + door + ": its memo is damaged");
      memo.fill(' ');
    } else if (!s.ok()) {
      return s;
    }
    std::memcpy(now.D_COMMTS.data(), memo.data(), kMemoSize);
    now.Add();
    if (now.ErrorCode() == kDuplicateKey) {
      ++dropped;
      say("not kept: " + door + ": another door kept has the same name");
      continue;
    }
    if (now.ErrorCode() != 0) return Status(now.ErrorCode());
    ++kept;
  }
  quiet.quiet = false;
  now.Close();
  if (now.ErrorCode() != 0) return Status(now.ErrorCode());
  say("The new file set holds " + std::to_string(kept) + " doors; " +
      std::to_string(dropped) + (dropped == 1 ? " door was" : " doors were") +
      " not kept.");
  return Status::Ok();
}

}  // namespace lintel::store
