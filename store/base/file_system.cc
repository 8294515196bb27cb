#include "store/base/file_system.h"

namespace lintel::store {

Status RemoveStaleOwnFile(FileSystem& fs, std::string_view name) {
  switch (fs.KindNoFollow(name)) {
    case NameKind::kMissing:
      return Status::Ok();
    case NameKind::kOther:
      return Status(kNotAFile);
    case NameKind::kFile:
      break;
  }
  // A regular file: ours from a run that ended early, unless a live run
  // still holds it (a creator's lock goes with the file).
  std::unique_ptr<File> stale;
  Status s = fs.Open(name, OpenMode::kReadOnly, &stale);
  if (s.code() == kFileNotFound) return Status::Ok();
  if (s.ok()) s = stale->Lock();
  if (s.ok()) s = fs.Remove(name);
  if (s.code() == kFileNotFound) return Status::Ok();
  return s;
}

Status CreateOwnFile(FileSystem& fs, std::string_view name,
                     std::unique_ptr<File>* out) {
  std::unique_ptr<File> file;
  Status s = fs.Open(name, OpenMode::kCreateNew, &file);
  if (s.code() == kFileExists) {
    s = RemoveStaleOwnFile(fs, name);
    if (s.ok()) s = fs.Open(name, OpenMode::kCreateNew, &file);
  }
  if (s.ok()) s = file->Lock();
  if (!s.ok()) return s;
  *out = std::move(file);
  return Status::Ok();
}

}  // namespace lintel::store
