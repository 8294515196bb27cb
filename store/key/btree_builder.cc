// The bulk builder of the key file: entries fed in order are packed into
// leaves as they come, and so is the first interior level over them, each of
// its nodes written just after the last leaf it leads to; the levels above
// it, a hundredth of its size, are built over its nodes' first entries at the
// end.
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
  size_t leaf_fill = 0;      // bytes of entries and slots a leaf takes
  size_t node_children = 0;  // children a first-level node takes
  Status failed;
  bool finished = false;
  uint64_t expected = 0;  // entries the owner said would come

  std::vector<uint8_t> leaf;  // the leaf being filled
  uint32_t leaf_no = 1;
  size_t leaf_used = 0;
  bool have_last = false;
  std::vector<uint8_t> last;  // last entry added: key and position

  // Pages not yet written, starting at page chunk_start.
  std::vector<uint8_t> chunk;
  uint32_t chunk_start = 1;
  uint32_t next_no = 1;
  // With KeepPages, full chunks wait here for the owner to write them, and
  // the buffers of those written come back to `spare`.
  bool keep = false;
  std::vector<Builder::Chunk> kept;
  std::vector<std::vector<uint8_t>> spare;

  // First entry and page number of every node of the level being built,
  // packed as interior entries: the first interior level's nodes while the
  // leaves come, each level's at the end.
  std::vector<uint8_t> level;

  // The first interior level's node being filled; its page number is given
  // when it is written.
  std::vector<uint8_t> node;
  size_t children = 0;
  std::vector<uint8_t> node_first;  // its first key and position
  uint32_t nodes_written = 0;

  // A leaf starts with `first` (key, position): its place in the node being
  // filled.
  void StartChild(const uint8_t* first, uint32_t leaf) {
    const uint32_t kl = layout.key_length;
    if (children == 0) {
      InitPage(node.data(), 0, kf::kInterior, 1);
      SetChild0(node.data(), leaf);
      std::memcpy(node_first.data(), first, kl + 4);
    } else {
      uint8_t* e = node.data() + kf::kPageHeaderSize +
                   (children - 1) * layout.interior_entry;
      std::memcpy(e, first, kl + 4);
      Put32(e + kl + 4, leaf);
      SetCount(node.data(), children);
    }
    ++children;
  }

  // Writes the node being filled as the next page.
  Status EmitNode() {
    const uint32_t kl = layout.key_length;
    const uint32_t no = next_no;
    Put32(node.data() + kf::kPgNumber, no);
    SealPage(node.data());
    LINTEL_RETURN_IF_ERROR(Emit(node.data()));
    size_t at = level.size();
    level.resize(at + layout.interior_entry);
    std::memcpy(level.data() + at, node_first.data(), kl + 4);
    Put32(level.data() + at + kl + 4, no);
    children = 0;
    ++nodes_written;
    return Status::Ok();
  }

  Status Fail(Status s) {
    if (failed.ok()) failed = s;
    return s;
  }

  Status Emit(const uint8_t* page) {
    if (next_no == UINT32_MAX) return Status(kDiskFull);
    chunk.insert(chunk.end(), page, page + kPageSize);
    ++next_no;
    if (chunk.size() >= kWriteChunkPages * kPageSize) return FlushChunk();
    return Status::Ok();
  }

  Status FlushChunk() {
    if (chunk.empty()) return Status::Ok();
    if (keep) {
      kept.push_back({uint64_t{chunk_start} * kPageSize, std::move(chunk)});
      chunk_start = next_no;
      if (spare.empty()) {
        chunk = std::vector<uint8_t>();
        chunk.reserve(kWriteChunkPages * kPageSize);
      } else {
        chunk = std::move(spare.back());
        spare.pop_back();
        chunk.clear();
      }
      return Status::Ok();
    }
    LINTEL_RETURN_IF_ERROR(
        file->Write(uint64_t{chunk_start} * kPageSize, chunk));
    file->StartWriteback(uint64_t{chunk_start} * kPageSize, chunk.size());
    chunk_start = next_no;
    chunk.clear();
    return Status::Ok();
  }

  void StartLeaf(uint32_t prev) {
    leaf_no = next_no;
    InitPage(leaf.data(), leaf_no, kf::kLeaf, 0);
    SetPrev(leaf.data(), prev);
    leaf_used = 0;
  }

  Status EmitLeaf(uint32_t next) {
    SetNext(leaf.data(), next);
    SealPage(leaf.data());
    return Emit(leaf.data());
  }

  // The leaf is full and another comes: a node that has all its children
  // goes between them.
  Status NextLeaf() {
    const bool node_done = children == node_children;
    const uint32_t prev = leaf_no;
    LINTEL_RETURN_IF_ERROR(EmitLeaf(leaf_no + (node_done ? 2 : 1)));
    if (node_done) LINTEL_RETURN_IF_ERROR(EmitNode());
    StartLeaf(prev);
    return Status::Ok();
  }

  // One level of interior nodes over the `level` entries; leaves the new
  // level's entries in `level`.
  Status BuildLevel(uint8_t height) {
    const size_t es = layout.interior_entry;
    const uint32_t kl = layout.key_length;
    size_t m = level.size() / es;
    size_t per = node_children;
    size_t nodes = (m + per - 1) / per;
    size_t base = m / nodes, extra = m % nodes;
    std::vector<uint8_t> up(nodes * es);
    std::vector<uint8_t> page(kPageSize);
    size_t k = 0;
    for (size_t j = 0; j < nodes; ++j) {
      size_t count = base + (j < extra ? 1 : 0);
      uint32_t no = next_no;
      InitPage(page.data(), no, kf::kInterior, height);
      const uint8_t* first = level.data() + k * es;
      SetChild0(page.data(), Get32(first + kl + 4));
      std::memcpy(page.data() + kf::kPageHeaderSize, first + es,
                  (count - 1) * es);
      SetCount(page.data(), count - 1);
      std::memcpy(up.data() + j * es, first, kl + 4);
      Put32(up.data() + j * es + kl + 4, no);
      k += count;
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
                           const FileSetId& file_set_id, uint64_t entries,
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
  st->leaf_fill = kf::kBuildLeafFill;
  st->node_children = std::max<size_t>(st->layout.interior_cap * 9 / 10, 2) + 1;
  st->expected = entries;
  st->leaf.resize(kPageSize);
  st->node.resize(kPageSize);
  st->node_first.resize(key_length + 4);
  st->last.resize(key_length + 4);
  st->next_no = 1;
  st->chunk_start = 1;
  st->StartLeaf(0);
  // A dirty header goes down first, so a build cut short by a crash reads
  // back as a file to rebuild.
  std::vector<uint8_t> page0(kPageSize, 0);
  EncodeHeader(st->hdr, page0.data());
  LINTEL_RETURN_IF_ERROR(st->file->Truncate(0));
  LINTEL_RETURN_IF_ERROR(st->file->Write(0, page0));
  LINTEL_RETURN_IF_ERROR(st->file->Sync());
  *out = std::unique_ptr<Builder>(new Builder(std::move(st)));
  return Status::Ok();
}

Status KeyFile::Builder::Add(std::span<const uint8_t> key, uint32_t position,
                             std::span<const uint8_t> payload) {
  State& s = *state_;
  LINTEL_RETURN_IF_ERROR(s.failed);
  if (s.finished) return Status(kInvalidKeyFile);
  const uint32_t kl = s.layout.key_length;
  if (key.size() != kl || payload.size() > s.layout.payload_length)
    return s.Fail(Status(kInvalidKeyFile));
  if (s.have_last) {
    int c = Compare(s.last.data(), key.data(), position, kl);
    if (c == 0) return s.Fail(Status(kDuplicateKey));
    if (c > 0) return s.Fail(Status(kInvalidKeyFile));
    if (s.hdr.unique && std::memcmp(s.last.data(), key.data(), kl) == 0)
      return s.Fail(Status(kDuplicateKey));
  }
  if (s.hdr.entry_count == s.expected) return s.Fail(Status(kInvalidKeyFile));
  const size_t size =
      kf::LeafEntrySize(StoredKeyLength(key), payload.size()) - kf::kSlotSize;
  size_t n = Count(s.leaf.data());
  if (n > 0 && s.leaf_used + size + kf::kSlotSize > s.leaf_fill) {
    Status st = s.NextLeaf();
    if (!st.ok()) return s.Fail(st);
    n = 0;
  }
  const size_t at = n == 0 ? kPageSize : SlotOf(s.leaf.data(), n - 1);
  EncodeLeafEntry(s.leaf.data() + at - size, key, position, payload);
  Put16(s.leaf.data() + kf::kPageHeaderSize + n * kf::kSlotSize,
        static_cast<uint16_t>(at - size));
  SetCount(s.leaf.data(), n + 1);
  s.leaf_used += size + kf::kSlotSize;
  std::memcpy(s.last.data(), key.data(), kl);
  Put32(s.last.data() + kl, position);
  if (n == 0) s.StartChild(s.last.data(), s.leaf_no);
  s.have_last = true;
  ++s.hdr.entry_count;
  return Status::Ok();
}

void KeyFile::Builder::KeepPages() { state_->keep = true; }

void KeyFile::Builder::TakeKept(std::vector<Chunk>* chunks) {
  State& s = *state_;
  for (Chunk& c : *chunks) s.spare.push_back(std::move(c.bytes));
  chunks->clear();
  chunks->swap(s.kept);
}

Status KeyFile::Builder::WriteKept(std::vector<Chunk>& chunks) {
  File& file = *state_->file;
  for (const Chunk& c : chunks) {
    LINTEL_RETURN_IF_ERROR(file.Write(c.offset, c.bytes));
    file.StartWriteback(c.offset, c.bytes.size());
  }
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
    if (s.keep) {
      std::vector<Chunk> left;
      TakeKept(&left);
      LINTEL_RETURN_IF_ERROR(WriteKept(left));
      s.keep = false;
    }
    // Fewer entries than the owner said.
    if (s.hdr.entry_count != s.expected) return Status(kInvalidKeyFile);
    const uint32_t last_leaf = s.leaf_no;
    LINTEL_RETURN_IF_ERROR(s.EmitLeaf(0));
    uint8_t height = 0;
    if (s.nodes_written > 0 || s.children > 1) {
      LINTEL_RETURN_IF_ERROR(s.EmitNode());
      height = 1;
      while (s.level.size() > s.layout.interior_entry) {
        LINTEL_RETURN_IF_ERROR(s.BuildLevel(++height));
      }
      s.hdr.root = Get32(s.level.data() + s.layout.key_length + 4);
    } else {
      // One leaf, perhaps empty, is the whole tree.
      s.hdr.root = last_leaf;
    }
    LINTEL_RETURN_IF_ERROR(s.FlushChunk());
    LINTEL_RETURN_IF_ERROR(s.file->Sync());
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
                                    unique, payload_length, file_set_id,
                                    sorted.size(), &b));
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
