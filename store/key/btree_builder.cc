// The bulk builder of the key file: entries fed in order are packed into
// leaves as they come, and the interior levels are built over the leaves'
// first entries at the end. The leaves are read back for the first level
// rather than kept, so the memory a build takes does not grow with the
// entries: only the levels above it, a hundredth of the leaves, are held.
#include <algorithm>
#include <cstring>
#include <vector>

#include "store/key/btree.h"
#include "store/key/btree_internal.h"

namespace lintel::store {

using namespace btree_internal;

// --- bulk build ---

struct KeyFile::Builder::State {
  std::unique_ptr<File> file;
  DiskHeader hdr;
  Layout layout{1, 0};
  size_t leaf_fill = 0;
  size_t interior_fill = 0;
  Status failed;
  bool finished = false;

  std::vector<uint8_t> leaf;  // the leaf being filled
  uint32_t leaf_no = 1;
  bool have_last = false;
  std::vector<uint8_t> last;  // last entry added

  // Pages not yet written, starting at page chunk_start.
  std::vector<uint8_t> chunk;
  uint32_t chunk_start = 1;
  uint32_t next_no = 1;

  // First entry and page number of every node of the level being built,
  // packed as interior entries; from the second level up.
  std::vector<uint8_t> level;
  // Leaf pages read back for the first level, starting at page
  // leaves_start.
  std::vector<uint8_t> leaves;
  uint32_t leaves_start = 0;

  Status Fail(Status s) {
    if (failed.ok()) failed = s;
    return s;
  }

  Status Emit(const uint8_t* page) {
    chunk.insert(chunk.end(), page, page + kPageSize);
    ++next_no;
    if (chunk.size() >= kWriteChunkPages * kPageSize) return FlushChunk();
    return Status::Ok();
  }

  Status FlushChunk() {
    if (chunk.empty()) return Status::Ok();
    LINTEL_RETURN_IF_ERROR(
        file->Write(uint64_t{chunk_start} * kPageSize, chunk));
    file->StartWriteback(uint64_t{chunk_start} * kPageSize, chunk.size());
    chunk_start = next_no;
    chunk.clear();
    return Status::Ok();
  }

  void StartLeaf(uint32_t prev) {
    InitPage(leaf.data(), leaf_no, kf::kLeaf, 0);
    SetPrev(leaf.data(), prev);
  }

  Status EmitLeaf(uint32_t next) {
    SetNext(leaf.data(), next);
    SealPage(leaf.data());
    return Emit(leaf.data());
  }

  // The interior entry for leaf page `no` (1 to leaf_no): its first entry
  // and its page number, read back from the file a chunk of pages at a
  // time, in order.
  Status LeafEntry(uint32_t no, uint8_t* entry) {
    const uint32_t kl = layout.key_length;
    if (leaves.empty() || no < leaves_start ||
        no >= leaves_start + leaves.size() / kPageSize) {
      const uint32_t pages = std::min<uint32_t>(
          static_cast<uint32_t>(kWriteChunkPages), leaf_no - no + 1);
      leaves.resize(size_t{pages} * kPageSize);
      size_t got = 0;
      LINTEL_RETURN_IF_ERROR(
          file->Read(uint64_t{no} * kPageSize, leaves, &got));
      if (got != leaves.size()) return Status(kDiskError);
      leaves_start = no;
    }
    const uint8_t* page = leaves.data() + size_t{no - leaves_start} * kPageSize;
    std::memcpy(entry, page + kf::kPageHeaderSize, kl + 4);
    Put32(entry + kl + 4, no);
    return Status::Ok();
  }

  // One level of interior nodes over `m` entries, entry i given by
  // entry_at(i, out) in order; leaves the new level's entries in `level`.
  template <typename EntryAt>
  Status BuildLevel(uint8_t height, size_t m, EntryAt entry_at) {
    const size_t es = layout.interior_entry;
    const uint32_t kl = layout.key_length;
    size_t per = interior_fill + 1;
    size_t nodes = (m + per - 1) / per;
    size_t base = m / nodes, extra = m % nodes;
    std::vector<uint8_t> up(nodes * es);
    std::vector<uint8_t> page(kPageSize);
    std::vector<uint8_t> first(es);
    size_t k = 0;
    for (size_t j = 0; j < nodes; ++j) {
      size_t children = base + (j < extra ? 1 : 0);
      uint32_t no = next_no;
      InitPage(page.data(), no, kf::kInterior, height);
      LINTEL_RETURN_IF_ERROR(entry_at(k, first.data()));
      SetChild0(page.data(), Get32(first.data() + kl + 4));
      for (size_t c = 1; c < children; ++c) {
        LINTEL_RETURN_IF_ERROR(
            entry_at(k + c, page.data() + kf::kPageHeaderSize + (c - 1) * es));
      }
      SetCount(page.data(), children - 1);
      std::memcpy(up.data() + j * es, first.data(), kl + 4);
      Put32(up.data() + j * es + kl + 4, no);
      k += children;
      SealPage(page.data());
      LINTEL_RETURN_IF_ERROR(Emit(page.data()));
    }
    level = std::move(up);
    return Status::Ok();
  }
};

KeyFile::Builder::Builder(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
KeyFile::Builder::~Builder() = default;

Status KeyFile::StartBuild(std::unique_ptr<File> file, uint32_t key_number,
                           uint32_t key_length, bool unique,
                           uint32_t payload_length,
                           const FileSetId& file_set_id,
                           std::unique_ptr<Builder>* out) {
  out->reset();
  if (!LengthsOk(key_length, payload_length)) return Status(kInvalidKeyFile);
  auto st = std::make_unique<Builder::State>();
  st->file = std::move(file);
  st->hdr.key_number = key_number;
  st->hdr.key_length = key_length;
  st->hdr.unique = unique ? 1 : 0;
  st->hdr.payload_length = static_cast<uint16_t>(payload_length);
  st->hdr.file_set_id = file_set_id;
  st->layout = Layout(key_length, payload_length);
  st->leaf_fill = std::max<size_t>(st->layout.leaf_cap * 9 / 10, 2);
  st->interior_fill = std::max<size_t>(st->layout.interior_cap * 9 / 10, 2);
  st->leaf.resize(kPageSize);
  st->last.resize(st->layout.leaf_entry);
  st->StartLeaf(0);
  // A dirty header goes down first, so a build cut short by a crash reads
  // back as a file to rebuild.
  std::vector<uint8_t> page0(kPageSize, 0);
  EncodeHeader(st->hdr, page0.data());
  LINTEL_RETURN_IF_ERROR(st->file->Truncate(0));
  LINTEL_RETURN_IF_ERROR(st->file->Write(0, page0));
  LINTEL_RETURN_IF_ERROR(st->file->Sync());
  st->next_no = 1;
  st->chunk_start = 1;
  *out = std::unique_ptr<Builder>(new Builder(std::move(st)));
  return Status::Ok();
}

Status KeyFile::Builder::Add(std::span<const uint8_t> key, uint32_t position,
                             std::span<const uint8_t> payload) {
  State& s = *state_;
  LINTEL_RETURN_IF_ERROR(s.failed);
  if (s.finished) return Status(kInvalidKeyFile);
  const uint32_t kl = s.layout.key_length;
  if (key.size() != kl || payload.size() != s.layout.payload_length)
    return s.Fail(Status(kInvalidKeyFile));
  if (s.have_last) {
    int c = Compare(s.last.data(), key.data(), position, kl);
    if (c == 0) return s.Fail(Status(kDuplicateKey));
    if (c > 0) return s.Fail(Status(kInvalidKeyFile));
    if (s.hdr.unique && std::memcmp(s.last.data(), key.data(), kl) == 0)
      return s.Fail(Status(kDuplicateKey));
  }
  size_t n = Count(s.leaf.data());
  if (n == s.leaf_fill) {
    uint32_t prev = s.leaf_no;
    ++s.leaf_no;
    Status st = s.EmitLeaf(s.leaf_no);
    if (!st.ok()) return s.Fail(st);
    s.StartLeaf(prev);
    n = 0;
  }
  uint8_t* e = s.leaf.data() + kf::kPageHeaderSize + n * s.layout.leaf_entry;
  std::memcpy(e, key.data(), kl);
  Put32(e + kl, position);
  if (!payload.empty()) std::memcpy(e + kl + 4, payload.data(), payload.size());
  SetCount(s.leaf.data(), n + 1);
  std::memcpy(s.last.data(), e, kl + 4);
  s.have_last = true;
  ++s.hdr.entry_count;
  return Status::Ok();
}

Status KeyFile::Builder::Finish(uint64_t generation,
                                std::unique_ptr<KeyFile>* out) {
  out->reset();
  State& s = *state_;
  LINTEL_RETURN_IF_ERROR(s.failed);
  if (s.finished) return Status(kInvalidKeyFile);
  s.finished = true;
  auto run = [&]() -> Status {
    LINTEL_RETURN_IF_ERROR(s.EmitLeaf(0));
    const size_t es = s.layout.interior_entry;
    uint8_t height = 0;
    if (s.leaf_no == 1) {
      // One leaf (an empty one for an empty tree) is the root.
      s.level.assign(es, 0);
      Put32(s.level.data() + s.layout.key_length + 4, 1);
    } else {
      // The leaves are pages 1 to leaf_no, all written before any other.
      LINTEL_RETURN_IF_ERROR(s.FlushChunk());
      LINTEL_RETURN_IF_ERROR(
          s.BuildLevel(++height, s.leaf_no, [&](size_t i, uint8_t* entry) {
            return s.LeafEntry(static_cast<uint32_t>(i + 1), entry);
          }));
      std::vector<uint8_t>().swap(s.leaves);
    }
    while (s.level.size() > es) {
      std::vector<uint8_t> below = std::move(s.level);
      LINTEL_RETURN_IF_ERROR(s.BuildLevel(
          ++height, below.size() / es, [&](size_t i, uint8_t* entry) {
            std::memcpy(entry, below.data() + i * es, es);
            return Status::Ok();
          }));
    }
    LINTEL_RETURN_IF_ERROR(s.FlushChunk());
    LINTEL_RETURN_IF_ERROR(s.file->Sync());
    s.hdr.root = Get32(s.level.data() + s.layout.key_length + 4);
    s.hdr.height = height + 1u;
    s.hdr.page_count = s.next_no;
    s.hdr.generation = generation;
    s.hdr.clean = 1;
    uint8_t buf[kf::kHeaderSize];
    EncodeHeader(s.hdr, buf);
    LINTEL_RETURN_IF_ERROR(s.file->Write(0, {buf, sizeof(buf)}));
    return s.file->Sync();
  };
  Status st = run();
  if (!st.ok()) return s.Fail(st);
  *out = Adopt(std::move(s.file), s.hdr);
  return Status::Ok();
}

Status KeyFile::Build(std::unique_ptr<File> file, uint32_t key_number,
                      uint32_t key_length, bool unique, uint32_t payload_length,
                      const FileSetId& file_set_id,
                      std::span<const KeyEntry> sorted, uint64_t generation,
                      std::unique_ptr<KeyFile>* out) {
  out->reset();
  std::unique_ptr<Builder> b;
  LINTEL_RETURN_IF_ERROR(StartBuild(std::move(file), key_number, key_length,
                                    unique, payload_length, file_set_id, &b));
  for (const KeyEntry& e : sorted)
    LINTEL_RETURN_IF_ERROR(b->Add(e.key, e.position, e.payload));
  return b->Finish(generation, out);
}

Status KeyFile::Build(std::unique_ptr<File> file, uint32_t key_number,
                      uint32_t key_length, bool unique, uint32_t payload_length,
                      std::span<const KeyEntry> sorted, uint64_t generation,
                      std::unique_ptr<KeyFile>* out) {
  return Build(std::move(file), key_number, key_length, unique, payload_length,
               FileSetId{}, sorted, generation, out);
}

}  // namespace lintel::store
