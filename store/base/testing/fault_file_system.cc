/*
 * Keeps files in memory and simulates failed writes, full disks and crashes. A node holds its
 * synced bytes, its current bytes and the changes between them, and names are held twice in the
 * same way, in dir_ and durable_dir_. Writes, truncations and syncs pass through Happen, which
 * numbers them and decides whether one goes ahead, fails or kills the system. Sync and SyncDir
 * make contents and names durable separately, and Crash rebuilds the files from what was durable
 * plus a choice of the pending changes.
 */
#include "store/base/testing/fault_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace lintel::store {

// Applying `unsynced` in order to `durable` gives `current`; whatever alters one must keep this
// true, since Crash replays the list. Directories and open files share the node, so an open file
// outlives the removal of its name.
struct FaultFileSystem::Node {
  struct Change {
    bool truncate = false;
    uint64_t offset = 0;  // truncate: the new size
    std::vector<uint8_t> bytes;
  };

  std::string name;  // last name it had, for the event log
  std::vector<uint8_t> durable;
  std::vector<uint8_t> current;
  std::vector<Change> unsynced;
  bool write_bit = true;
  bool writable = true;     // the system allows an open for writing
  bool not_a_file = false;  // a directory, FIFO, dangling link, ...
  const File* lock_owner = nullptr;

  // `bytes` may be less than the change holds, which is how Crash tears a write. A write past the
  // end fills the gap with zeros: 4 bytes at offset 20 of a 10-byte file give 24 bytes, with 10 to
  // 19 zero.
  static void Apply(const Change& c, std::vector<uint8_t>& content,
                    size_t bytes) {
    if (c.truncate) {
      content.resize(c.offset);
      return;
    }
    if (content.size() < c.offset + bytes) content.resize(c.offset + bytes);
    std::memcpy(content.data() + c.offset, c.bytes.data(), bytes);
  }
};

// An open handle. It keeps the epoch it was opened in, and KillOpenFiles moves the file system on
// to the next, so handles from before a crash can be told from later ones.
class FaultFile final : public File {
 public:
  FaultFile(FaultFileSystem* fs, std::shared_ptr<FaultFileSystem::Node> node,
            bool writable)
      : fs_(fs),
        node_(std::move(node)),
        writable_(writable),
        epoch_(fs->epoch_) {}
  ~FaultFile() override {
    // Closing a handle that does not hold the lock must leave another handle's lock in place.
    if (node_->lock_owner == this) node_->lock_owner = nullptr;
  }

  Status Read(uint64_t offset, std::span<uint8_t> out, size_t* n) override {
    *n = 0;
    if (fs_->Dead(epoch_)) return Status(kDiskError, EIO);
    ++fs_->reads_;
    // Counts down over reads of all files: at 2, the next two reads fail and the third works.
    // Reads are not events, so they do not shift the numbers that fail_at_ and kill_at_ refer to.
    if (fs_->fail_reads_ > 0) {
      --fs_->fail_reads_;
      return Status::FromErrno(fs_->fail_read_errno_);
    }
    const auto& c = node_->current;
    // Reading at or past the end succeeds with 0 bytes. A read across the end is short: 4 bytes
    // asked at offset 8 of a 10-byte file give 2.
    if (offset >= c.size()) return Status::Ok();
    *n = std::min<uint64_t>(out.size(), c.size() - offset);
    std::memcpy(out.data(), c.data() + offset, *n);
    return Status::Ok();
  }

  Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    if (fs_->Dead(epoch_)) return Status(kDiskError, EIO);
    if (!writable_) return Status::FromErrno(EBADF);
    FaultFileSystem::Node::Change change;
    change.offset = offset;
    change.bytes.assign(data.begin(), data.end());
    return Change(std::move(change), FaultFileSystem::Event::kWrite,
                  data.size());
  }

  Status Truncate(uint64_t size) override {
    if (fs_->Dead(epoch_)) return Status(kDiskError, EIO);
    if (!writable_) return Status::FromErrno(EBADF);
    FaultFileSystem::Node::Change change;
    change.truncate = true;
    change.offset = size;
    return Change(std::move(change), FaultFileSystem::Event::kTruncate, size);
  }

  Status Sync() override {
    if (fs_->Dead(epoch_)) return Status(kDiskError, EIO);
    int err = 0;
    switch (fs_->Happen({FaultFileSystem::Event::kSync, node_->name}, &err)) {
      case FaultFileSystem::Verdict::kGo:
        node_->durable = node_->current;
        node_->unsynced.clear();
        return Status::Ok();
      // A failed sync leaves the changes pending, so a later crash may still keep or lose them.
      case FaultFileSystem::Verdict::kFail:
        return Status::FromErrno(err);
      case FaultFileSystem::Verdict::kDie:
        break;
    }
    return Status(kDiskError, EIO);
  }

  Status Size(uint64_t* size) override {
    if (fs_->Dead(epoch_)) return Status(kDiskError, EIO);
    *size = node_->current.size();
    return Status::Ok();
  }

  bool read_only() const override { return !writable_; }

  // The lock belongs to the node, so handles opened through two linked names compete for it.
  // Locking again through the owning handle succeeds.
  Status Lock() override {
    if (fs_->Dead(epoch_)) return Status(kDiskError, EIO);
    if (node_->lock_owner != nullptr && node_->lock_owner != this) {
      return Status(kInUse, EWOULDBLOCK);
    }
    node_->lock_owner = this;
    return Status::Ok();
  }

 private:
  // The common path of Write and Truncate. A failed change leaves the file as it was, though its
  // event has been counted and logged.
  Status Change(FaultFileSystem::Node::Change change,
                FaultFileSystem::Event::Kind kind, uint64_t size) {
    int err = 0;
    const uint64_t end =
        change.truncate ? change.offset : change.offset + change.bytes.size();
    FaultFileSystem::Verdict v = fs_->Happen(
        {kind, node_->name, change.truncate ? 0 : change.offset, size}, &err);
    // A full disk refuses only growth: in a 100-byte file, 10 bytes at offset 90 still go in, but
    // at 91 they fail with ENOSPC.
    if (v == FaultFileSystem::Verdict::kGo && fs_->disk_full_ &&
        end > node_->current.size()) {
      v = FaultFileSystem::Verdict::kFail;
      err = ENOSPC;
    }
    if (v == FaultFileSystem::Verdict::kFail) return Status::FromErrno(err);
    FaultFileSystem::Node::Apply(change, node_->current, change.bytes.size());
    node_->unsynced.push_back(std::move(change));
    // The change the system dies in is applied and left pending before the error returns, so that
    // Crash can keep, drop or tear it.
    if (v == FaultFileSystem::Verdict::kDie) return Status(kDiskError, EIO);
    return Status::Ok();
  }

  FaultFileSystem* fs_;
  std::shared_ptr<FaultFileSystem::Node> node_;
  bool writable_;
  uint64_t epoch_;
};

FaultFileSystem::FaultFileSystem() = default;
FaultFileSystem::~FaultFileSystem() = default;

// An event's number is the log's length once it is added, so numbers start at 1 and a kill_at_ or
// fail_at_ of 0 matches none. With 3 events logged, a fail_at_ of 5 lets the next one pass and
// fails the one after. If both name the same event, the kill wins.
FaultFileSystem::Verdict FaultFileSystem::Happen(Event event, int* sys_errno) {
  if (event.kind == Event::kWrite || event.kind == Event::kTruncate) {
    ++writes_;
  } else {
    ++syncs_;
  }
  log_.push_back(std::move(event));
  const uint64_t n = log_.size();
  if (n == kill_at_) {
    killed_ = true;
    return Verdict::kDie;
  }
  if (n == fail_at_) {
    *sys_errno = fail_errno_;
    return Verdict::kFail;
  }
  return Verdict::kGo;
}

Status FaultFileSystem::Open(std::string_view name, OpenMode mode,
                             std::unique_ptr<File>* out) {
  if (killed_) return Status(kDiskError, EIO);
  auto it = dir_.find(name);
  std::shared_ptr<Node> node;
  if (it != dir_.end()) node = it->second;
  // Tested before not_a_file, so kCreateNew reports a taken name as EEXIST whatever holds it.
  if (node != nullptr && mode == OpenMode::kCreateNew) {
    return Status::FromErrno(EEXIST);
  }
  if (node != nullptr && node->not_a_file) return Status(kNotAFile);
  if (node == nullptr) {
    if (mode == OpenMode::kReadOnly || mode == OpenMode::kReadWrite ||
        mode == OpenMode::kReadWriteIfWritable) {
      return Status::FromErrno(ENOENT);
    }
    node = std::make_shared<Node>();
    node->name = std::string(name);
    // The new name enters dir_ alone; until SyncDir, a crash that drops unsynced state loses the
    // file, even if its contents were synced.
    dir_.emplace(std::string(name), node);
  }
  // kReadWriteIfWritable falls back to a read-only handle, not an error, when either flag is off.
  const bool writable = mode == OpenMode::kReadWriteIfWritable
                            ? node->write_bit && node->writable
                            : mode != OpenMode::kReadOnly;
  auto file = std::make_unique<FaultFile>(this, node, writable);
  // Emptying an existing file goes through Truncate and so is an event that can fail or be undone
  // by a crash. Creating a file, or opening an empty one, adds no event.
  if (mode == OpenMode::kCreate && !node->current.empty()) {
    Status s = file->Truncate(0);
    if (!s.ok()) return s;
  }
  *out = std::move(file);
  return Status::Ok();
}

NameKind FaultFileSystem::Kind(std::string_view name) {
  auto it = dir_.find(name);
  if (it == dir_.end()) return NameKind::kMissing;
  return it->second->not_a_file ? NameKind::kOther : NameKind::kFile;
}

// Takes away the name only. If durable_dir_ still has it, a crash with kDropUnsynced brings the
// file back.
Status FaultFileSystem::Remove(std::string_view name) {
  if (killed_) return Status(kDiskError, EIO);
  auto it = dir_.find(name);
  if (it == dir_.end()) return Status::FromErrno(ENOENT);
  dir_.erase(it);
  return Status::Ok();
}

Status FaultFileSystem::Rename(std::string_view from, std::string_view to) {
  if (killed_) return Status(kDiskError, EIO);
  auto it = dir_.find(from);
  if (it == dir_.end()) return Status::FromErrno(ENOENT);
  // Holds the node while its entry is erased, which could otherwise free it. An existing file
  // under `to` is replaced.
  std::shared_ptr<Node> node = it->second;
  dir_.erase(it);
  node->name = std::string(to);
  dir_[std::string(to)] = std::move(node);
  return Status::Ok();
}

Status FaultFileSystem::Link(std::string_view from, std::string_view to) {
  if (killed_) return Status(kDiskError, EIO);
  auto it = dir_.find(from);
  if (it == dir_.end()) return Status::FromErrno(ENOENT);
  if (dir_.find(to) != dir_.end()) return Status::FromErrno(EEXIST);
  dir_[std::string(to)] = it->second;
  return Status::Ok();
}

// Copies names, not contents: a file whose name is synced but whose bytes never were comes back
// empty from kDropUnsynced.
Status FaultFileSystem::SyncDir() {
  if (killed_) return Status(kDiskError, EIO);
  int err = 0;
  switch (Happen({Event::kSyncDir, ""}, &err)) {
    case Verdict::kGo:
      durable_dir_ = dir_;
      return Status::Ok();
    case Verdict::kFail:
      return Status::FromErrno(err);
    case Verdict::kDie:
      break;
  }
  return Status(kDiskError, EIO);
}

namespace {

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// kDropUnsynced also takes the names back to the last SyncDir; the other modes keep the current
// names and make them durable. A node with two names is visited twice, but the second visit finds
// nothing pending and changes nothing.
void FaultFileSystem::Crash(CrashMode mode, uint64_t seed) {
  if (mode == CrashMode::kDropUnsynced) {
    dir_ = durable_dir_;
  } else {
    durable_dir_ = dir_;
  }
  for (auto& [name, node] : dir_) {
    // Mixing in the name gives files different choices under one seed, while the same seed and
    // name repeat theirs.
    uint64_t rng = seed ^ std::hash<std::string>{}(name);
    const size_t pending = node->unsynced.size();
    std::vector<uint8_t> content = node->durable;
    size_t apply = 0;
    switch (mode) {
      case CrashMode::kDropUnsynced:
        break;
      case CrashMode::kApplyAll:
        apply = pending;
        break;
      case CrashMode::kApplyPrefix:
        apply = SplitMix(rng) % (pending + 1);
        break;
      case CrashMode::kTearLast:
        // Picks the change to tear: with 3 pending, 0, 1 or 2. Those before it are kept whole and
        // those after it are lost.
        apply = pending == 0 ? 0 : SplitMix(rng) % pending;
        break;
      case CrashMode::kApplySubset:
        break;
    }
    for (size_t i = 0; i < pending; ++i) {
      // kApplySubset draws for each change by itself, so a later write can survive where an
      // earlier one is lost.
      const bool kept = mode == CrashMode::kApplySubset
                            ? (SplitMix(rng) & 1) != 0
                            : i < apply;
      if (kept) {
        Node::Apply(node->unsynced[i], content, node->unsynced[i].bytes.size());
      }
    }
    if (mode == CrashMode::kTearLast && apply < pending) {
      const Node::Change& torn = node->unsynced[apply];
      if (!torn.truncate && torn.bytes.size() > 1) {
        // Keeps at least one byte and never all: 1 to 7 of an 8-byte write. Truncations and
        // one-byte writes cannot be torn and are dropped.
        Node::Apply(torn, content, 1 + SplitMix(rng) % (torn.bytes.size() - 1));
      }
    }
    node->durable = content;
    node->current = std::move(content);
    node->unsynced.clear();
  }
  KillOpenFiles();
}

// Unlike Crash, leaves contents, names and pending changes alone: open handles and locks go, as
// when a program ends but the system stays up.
void FaultFileSystem::Restart() { KillOpenFiles(); }

// Both directories are walked because a removed or renamed file may be found only in the durable
// one. Armed failures are cleared too, but the log and the event counts carry on.
void FaultFileSystem::KillOpenFiles() {
  for (auto& [name, node] : dir_) node->lock_owner = nullptr;
  for (auto& [name, node] : durable_dir_) node->lock_owner = nullptr;
  ++epoch_;
  killed_ = false;
  kill_at_ = 0;
  fail_at_ = 0;
  fail_reads_ = 0;
}

bool FaultFileSystem::Contents(std::string_view name,
                               std::vector<uint8_t>* out) const {
  auto it = dir_.find(name);
  if (it == dir_.end()) return false;
  *out = it->second->current;
  return true;
}

// Enters the name in both directories without an event, so files set up this way survive any crash
// and leave the event numbers alone. An existing node is reused, and handles open on it see the
// change.
FaultFileSystem::Node& FaultFileSystem::DurableNode(std::string_view name) {
  auto it = dir_.find(name);
  std::shared_ptr<Node> node;
  if (it != dir_.end()) {
    node = it->second;
  } else {
    node = std::make_shared<Node>();
    node->name = std::string(name);
    dir_.emplace(std::string(name), node);
  }
  durable_dir_[std::string(name)] = node;
  return *node;
}

void FaultFileSystem::SetContents(std::string_view name,
                                  std::vector<uint8_t> bytes) {
  Node* node = &DurableNode(name);
  node->durable = bytes;
  node->current = std::move(bytes);
  node->unsynced.clear();
}

void FaultFileSystem::SetWriteBit(std::string_view name, bool on) {
  auto it = dir_.find(name);
  if (it != dir_.end()) it->second->write_bit = on;
}

void FaultFileSystem::SetWritable(std::string_view name, bool on) {
  auto it = dir_.find(name);
  if (it != dir_.end()) it->second->writable = on;
}

void FaultFileSystem::MakeNotAFile(std::string_view name) {
  DurableNode(name).not_a_file = true;
}

std::vector<std::string> FaultFileSystem::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, node] : dir_) names.push_back(name);
  return names;
}

// `copies` maps each node to one copy, so names that shared a node still do, across both
// directories as well; otherwise a sync in the clone would not reach its durable entry. Pending
// changes are copied, while locks, the log and armed failures are not.
std::unique_ptr<FaultFileSystem> FaultFileSystem::Clone() const {
  auto copy = std::make_unique<FaultFileSystem>();
  std::map<const Node*, std::shared_ptr<Node>> copies;
  auto copy_of = [&](const std::shared_ptr<Node>& node) {
    auto& c = copies[node.get()];
    if (c == nullptr) {
      c = std::make_shared<Node>(*node);
      c->lock_owner = nullptr;
    }
    return c;
  };
  for (const auto& [name, node] : dir_) copy->dir_[name] = copy_of(node);
  for (const auto& [name, node] : durable_dir_) {
    copy->durable_dir_[name] = copy_of(node);
  }
  return copy;
}

}  // namespace lintel::store
