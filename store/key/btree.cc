// The key file's opening, its header and durability marks, and the public
// face that hands each call to the Impl.
#include "store/key/btree.h"

#include <cstring>
#include <memory>
#include <utility>

#include "store/key/btree_internal.h"

namespace lintel::store {

using namespace btree_internal;

// Adds nothing to CursorState; it gives a body to the type the header only declares, so a Cursor
// can hand *state_ straight to the Impl's methods.
struct KeyFile::Cursor::State : CursorState {};

// Takes `h` as it is, with no check of its own: Open tests the fields first, while Adopt passes on
// the header of a finished build. The root and the free list live in members of their own, not in
// hdr_, so WriteHeader has to gather from both.
KeyFile::Impl::Impl(std::unique_ptr<File> file, const DiskHeader& h)
    : file_(std::move(file)),
      layout_(h.key_length, h.payload_length),
      root_(h.root),
      free_head_(h.free_head),
      free_count_(h.free_count),
      limit_pages_(kDefaultCacheBytes / kPageSize) {
  hdr_.key_number = h.key_number;
  hdr_.key_length = h.key_length;
  hdr_.unique = h.unique != 0;
  hdr_.payload_length = h.payload_length;
  hdr_.clean = h.clean != 0;
  hdr_.generation = h.generation;
  hdr_.file_set_id = h.file_set_id;
  hdr_.page_size = h.page_size;
  hdr_.height = h.height;
  hdr_.page_count = h.page_count;
  hdr_.entry_count = h.entry_count;
}

// --- header and durability ---

Status KeyFile::Impl::WriteHeader(bool clean, uint64_t generation) {
  // Only writes: each caller decides whether a sync must follow, and updates hdr_ itself once its
  // steps have succeeded.
  DiskHeader h;
  h.key_number = hdr_.key_number;
  h.key_length = hdr_.key_length;
  h.unique = hdr_.unique ? 1 : 0;
  h.payload_length = static_cast<uint16_t>(hdr_.payload_length);
  h.clean = clean ? 1 : 0;
  h.height = hdr_.height;
  h.generation = generation;
  h.file_set_id = hdr_.file_set_id;
  h.root = root_;
  h.page_count = hdr_.page_count;
  h.entry_count = hdr_.entry_count;
  h.free_head = free_head_;
  h.free_count = free_count_;
  uint8_t buf[kf::kHeaderSize];
  EncodeHeader(h, buf);
  return file_->Write(0, {buf, sizeof(buf)});
}

// The test for an already dirty file comes before the one for failed_, so a stopped tree still
// gets Ok when the disk needs no new mark. The sync must end before any page is changed, or a
// crash could leave changed pages under a header that still says clean.
Status KeyFile::Impl::MarkDirty() {
  if (!hdr_.clean) return Status::Ok();
  LINTEL_RETURN_IF_ERROR(failed_);
  Status s = WriteHeader(false, hdr_.generation);
  if (s.ok()) s = file_->Sync();
  if (!s.ok()) return Fail(s);
  hdr_.clean = false;
  return s;
}

// hdr_.clean keeps its value here even though the header written says dirty; stale_ carries the
// difference. Without it, a file clean at generation 7, marked stale and then given MarkClean(7),
// would take the shortcut there and stay dirty on disk.
Status KeyFile::Impl::MarkStale() {
  LINTEL_RETURN_IF_ERROR(failed_);
  if (stale_ || !hdr_.clean) {
    stale_ = true;
    return Status::Ok();
  }
  Status s = WriteHeader(false, hdr_.generation);
  if (!s.ok()) return Fail(s);
  stale_ = true;
  return s;
}

Status KeyFile::Impl::MarkClean(uint64_t generation) {
  LINTEL_RETURN_IF_ERROR(failed_);
  // Nothing changed since the file was last clean: write nothing, so a
  // file opened only for reading can be closed the same way.
  if (hdr_.clean && !stale_ && hdr_.generation == generation)
    return Status::Ok();
  // The pages are synced before the clean header is written, since the disk may otherwise store
  // the header first and a crash would leave a clean mark over missing pages. The second sync
  // makes the mark itself durable.
  Status s = FlushDirty();
  if (s.ok()) s = file_->Sync();
  if (s.ok()) s = WriteHeader(true, generation);
  if (s.ok()) s = file_->Sync();
  if (!s.ok()) return Fail(s);
  hdr_.clean = true;
  hdr_.generation = generation;
  stale_ = false;
  return s;
}

// --- opening ---

Status KeyFile::Open(std::unique_ptr<File> file, uint32_t key_number,
                     uint32_t key_length, bool unique, uint32_t payload_length,
                     std::unique_ptr<KeyFile>* out) {
  // Every failure below leaves *out null.
  out->reset();
  if (!LengthsOk(key_length, payload_length)) return Status(kInvalidKeyFile);
  uint8_t buf[kf::kHeaderSize];
  size_t n = 0;
  LINTEL_RETURN_IF_ERROR(file->Read(0, {buf, sizeof(buf)}, &n));
  // A header that never reached the disk (a crash while the file was being
  // created) is an unfinished file, not a foreign one.
  static constexpr uint8_t kZero[sizeof(kf::kMagic)] = {};
  // The length is tested first, so the comparison never looks at bytes the read did not fill.
  if (n < sizeof(kf::kMagic) || std::memcmp(buf, kZero, sizeof(kZero)) == 0)
    return Damaged();
  if (std::memcmp(buf + kf::kHdrMagic, kf::kMagic, sizeof(kf::kMagic)) != 0)
    return Status(kInvalidKeyFile);
  // Tested after the magic, so that a foreign file gives 38 and not a rebuild. The checksum covers
  // the bytes in front of its own field.
  if (n < sizeof(buf) || Get32(buf + kf::kHdrCrc) != Crc32c({buf, kf::kHdrCrc}))
    return Damaged();
  DiskHeader h;
  DecodeHeader(buf, &h);
  // An older layout of our own is derived data to rebuild.
  if (h.version < kf::kVersion) return Damaged();
  // A unique flag above 1 needs its own test: a stored 2 with `unique` false would pass the
  // comparison after it, as 2 == 1 is false too.
  if (h.version != kf::kVersion || h.page_size != kPageSize ||
      h.key_number != key_number || h.key_length != key_length ||
      h.unique > 1 || (h.unique == 1) != unique ||
      h.payload_length != payload_length)
    return Status(kInvalidKeyFile);
  if (h.clean != 1) return Damaged();
  // Page 0 is the header, so a tree needs at least two pages and a root other than 0: with
  // page_count 5 the root is 1 to 4. A free_head of 0 means an empty free list and must agree with
  // the count, so head 3 with count 0 is refused.
  if (h.height < 1 || h.height > kf::kMaxHeight || h.page_count < 2 ||
      h.root == 0 || h.root >= h.page_count || h.free_head >= h.page_count ||
      h.free_count >= h.page_count || (h.free_head == 0) != (h.free_count == 0))
    return Damaged();
  uint64_t size = 0;
  LINTEL_RETURN_IF_ERROR(file->Size(&size));
  // Widened to 64 bits before multiplying, so a large page count cannot wrap. A file longer than
  // its page count is accepted.
  if (size < uint64_t{h.page_count} * kPageSize) return Damaged();
  *out = std::unique_ptr<KeyFile>(
      new KeyFile(std::make_unique<Impl>(std::move(file), h)));
  return Status::Ok();
}

// --- the public face ---

KeyFile::KeyFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<KeyFile> KeyFile::Adopt(std::unique_ptr<File> file,
                                        const DiskHeader& h) {
  // Plain `new`, because the constructor is private and std::make_unique could not call it.
  return std::unique_ptr<KeyFile>(
      new KeyFile(std::make_unique<Impl>(std::move(file), h)));
}
KeyFile::~KeyFile() = default;

const KeyFile::Header& KeyFile::header() const { return impl_->header(); }
bool KeyFile::failed() const { return impl_->failed(); }
Status KeyFile::MarkDirty() { return impl_->MarkDirty(); }
Status KeyFile::MarkStale() { return impl_->MarkStale(); }
Status KeyFile::MarkClean(uint64_t generation) {
  return impl_->MarkClean(generation);
}
Status KeyFile::Insert(std::span<const uint8_t> key, uint32_t position,
                       std::span<const uint8_t> payload) {
  return impl_->Insert(key, position, payload);
}
Status KeyFile::SetPayload(std::span<const uint8_t> key, uint32_t position,
                           std::span<const uint8_t> payload) {
  return impl_->SetPayload(key, position, payload);
}
Status KeyFile::Erase(std::span<const uint8_t> key, uint32_t position) {
  return impl_->Erase(key, position);
}
Status KeyFile::Find(std::span<const uint8_t> key, uint32_t* position) {
  return impl_->Find(key, position);
}
void KeyFile::SetCacheLimit(size_t bytes) { impl_->SetCacheLimit(bytes); }
size_t KeyFile::CachedPages() const { return impl_->CachedPages(); }

KeyFile::Cursor KeyFile::NewCursor() { return Cursor(this); }

// The state is shared, so a copy of a Cursor stands on the same place and moves with it.
KeyFile::Cursor::Cursor(KeyFile* tree)
    : tree_(tree), state_(std::make_shared<State>()) {
  // Gives key() its full length, all zeros, even before the first seek.
  state_->key.assign(tree->impl_->layout().key_length, 0);
}

bool KeyFile::Cursor::Valid() const { return state_->valid; }
const std::vector<uint8_t>& KeyFile::Cursor::key() const { return state_->key; }
uint32_t KeyFile::Cursor::position() const { return state_->position; }
std::span<const uint8_t> KeyFile::Cursor::payload() const {
  return tree_->impl_->PayloadAt(*state_);
}
Status KeyFile::Cursor::Seek(std::span<const uint8_t> key, uint32_t position) {
  return tree_->impl_->Seek(*state_, key, position);
}
Status KeyFile::Cursor::SeekFirst() { return tree_->impl_->SeekFirst(*state_); }
Status KeyFile::Cursor::SeekLast() { return tree_->impl_->SeekLast(*state_); }
Status KeyFile::Cursor::Next() { return tree_->impl_->Next(*state_); }
Status KeyFile::Cursor::Prev() { return tree_->impl_->Prev(*state_); }

}  // namespace lintel::store
