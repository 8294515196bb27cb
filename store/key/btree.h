// KeyFile: one key of the door file as a B+tree in its own file (LN.K01,
// LN.K02). Entries are (key bytes, position) pairs ordered by the key bytes
// compared as unsigned bytes, then by position, so equal keys of a key that
// allows duplicates come in position order. The caller folds the case of the
// key bytes before it passes them; the tree compares bytes only. A pair is
// stored at most once. Each entry may carry a payload of its own length, up
// to a limit given when the file is built, which the tree stores beside it
// in the leaf and hands back with it. A leaf keeps each key without its
// closing blanks, so short keys and payloads take little room.
//
// Pages have a fixed size on disk; a bounded page cache keeps the hot ones.
// The tree makes no attempt to survive a crash in the middle of its own page
// writes: the header's clean mark and generation tell the opener whether the
// file can be trusted (see FORMAT.md); a file that cannot be is rebuilt from
// the data file. The first change after opening (or after MarkClean) marks
// the file dirty on disk before any page is written, unless the owner has
// said with MarkStale that its own newer generation already marks it.
//
// Errors: a damaged page met while reading (bad checksum, impossible page
// number, malformed content, short file) gives code 46. After a failed write
// or sync, or damage met in the middle of a change, the tree refuses every
// further call with that error (or 47) until it is reopened; the file on disk
// is then marked dirty and so is rebuilt.
//
// Not thread-safe; one KeyFile per file.
#ifndef LINTEL_STORE_KEY_BTREE_H_
#define LINTEL_STORE_KEY_BTREE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "store/base/endian.h"
#include "store/base/file_set_id.h"
#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/key/key_format.h"

namespace lintel::store {

namespace btree_internal {
struct DiskHeader;
struct Page;
struct CursorState;
}  // namespace btree_internal

struct KeyEntry {
  std::vector<uint8_t> key;  // exactly key_length bytes
  uint32_t position = 0;
  std::vector<uint8_t> payload{};  // at most payload_length bytes
};

class KeyFile {
 public:
  struct Header {
    uint32_t key_number = 0;  // 1 for LN.K01, 2 for LN.K02
    uint32_t key_length = 0;  // 30 or 25
    bool unique = false;
    uint32_t payload_length = 0;  // the most bytes an entry carries
    bool clean = false;           // written by MarkClean, cleared by MarkDirty
    uint64_t generation = 0;      // the data file generation it matches
    FileSetId file_set_id{};      // as given to Build
    uint32_t page_size = 0;
    uint32_t height = 0;       // levels; 1 when the root is a leaf
    uint32_t page_count = 0;   // pages in the file, the header page included
    uint64_t entry_count = 0;  // entries in the tree
  };

  // Opens an existing key file; reads only its header. Bad magic or a file of
  // another kind (version, page size, key number, key length, unique flag,
  // payload length):
  // code 38 (kInvalidKeyFile). Header checksum bad, file shorter than its
  // page count, not marked clean, or a header that cannot describe a tree:
  // code 46 (kKeyFileMustBeRebuilt). The caller compares generation and
  // file_set_id in header() with its own.
  static Status Open(std::unique_ptr<File> file, uint32_t key_number,
                     uint32_t key_length, bool unique, uint32_t payload_length,
                     std::unique_ptr<KeyFile>* out);

  // Writes a new tree from `sorted` entries (ascending, no pair twice; equal
  // keys in a unique tree give code 40), replacing what the file held:
  // synced, marked clean at `generation`. Entries out of order, with a key
  // of the wrong length or a payload longer than payload_length give code
  // 38.
  static Status Build(std::unique_ptr<File> file, uint32_t key_number,
                      uint32_t key_length, bool unique, uint32_t payload_length,
                      const FileSetId& file_set_id,
                      std::span<const KeyEntry> sorted, uint64_t generation,
                      std::unique_ptr<KeyFile>* out);
  // As above with a zero file-set id.
  static Status Build(std::unique_ptr<File> file, uint32_t key_number,
                      uint32_t key_length, bool unique, uint32_t payload_length,
                      std::span<const KeyEntry> sorted, uint64_t generation,
                      std::unique_ptr<KeyFile>* out);

  // The streaming form of Build: entries are fed in order and written as
  // pages fill, so memory stays small whatever the count (the levels above
  // the first interior one, a node for some 10,000 entries, are held).
  class Builder {
   public:
    ~Builder();
    // Same rules as Build for the entries.
    Status Add(std::span<const uint8_t> key, uint32_t position,
               std::span<const uint8_t> payload = {});
    // Writes the upper levels and the header (clean at `generation`), syncs,
    // and opens the tree in *out. The builder is spent afterwards.
    Status Finish(uint64_t generation, std::unique_ptr<KeyFile>* out);

    // For an owner that adds on one thread and writes on another: after
    // KeepPages, Add writes nothing, and the pages it fills are kept, a
    // chunk at a time. TakeKept, while no Add runs, hands them over (and
    // takes back the buffers of those handed over before); WriteKept then
    // writes them, in the order and at the places Add would have, and may
    // run while Add does. Finish writes what is still kept first.
    struct Chunk {
      uint64_t offset = 0;
      std::vector<uint8_t> bytes;
    };
    void KeepPages();
    void TakeKept(std::vector<Chunk>* chunks);
    Status WriteKept(std::vector<Chunk>& chunks);

   private:
    friend class KeyFile;
    struct State;
    explicit Builder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };
  // `entries` is how many entries will be added: the tree's shape is
  // planned from it, and Add and Finish fail with 38 when another number
  // comes.
  static Status StartBuild(std::unique_ptr<File> file, uint32_t key_number,
                           uint32_t key_length, bool unique,
                           uint32_t payload_length,
                           const FileSetId& file_set_id, uint64_t entries,
                           std::unique_ptr<Builder>* out);

  ~KeyFile();
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  // The header as this tree sees it now (counts include unsynced changes).
  const Header& header() const;
  // True once a failed write or sync, or damage met in a change, has
  // stopped the tree: every further call fails.
  bool failed() const;

  // Marks the file dirty on disk (written and synced) before the first change
  // after opening or after MarkClean; no-op when already dirty. Insert and
  // Erase call it themselves. After damage was met it marks the file for a
  // rebuild; on a tree stopped by an error it succeeds only when the header
  // on disk already says dirty.
  Status MarkDirty();
  // For an owner that has already made durable a generation newer than
  // header().generation: the stale generation alone sends the file to a
  // rebuild after a crash, so Insert and Erase no longer mark it dirty and
  // sync. The dirty header is written but not synced. MarkClean ends this.
  Status MarkStale();
  // Writes every changed page, syncs, then writes the header clean at
  // `generation` and syncs: the file is then a complete tree. Writes nothing
  // when the file is clean at `generation` already.
  Status MarkClean(uint64_t generation);

  // Adds (key, position) with its payload. The pair already present, or in a
  // unique tree any entry with this key: code 40, nothing changed. A key of
  // the wrong length or a payload longer than payload_length: code 38.
  Status Insert(std::span<const uint8_t> key, uint32_t position,
                std::span<const uint8_t> payload = {});
  // Replaces the payload of (key, position), which must be present (absent:
  // code 46, as the file is then out of step with its owner). A payload of
  // another length may move the entry to a new leaf, as an insert does.
  Status SetPayload(std::span<const uint8_t> key, uint32_t position,
                    std::span<const uint8_t> payload);
  // Removes exactly (key, position); absent is not an error.
  Status Erase(std::span<const uint8_t> key, uint32_t position);
  // Any entry with this key (the one with the lowest position): its position
  // in *position, else 0 (so an entry stored at position 0 reads as absent).
  Status Find(std::span<const uint8_t> key, uint32_t* position);

  // Limits the page cache to `bytes` (never below a few pages). Pages a
  // cursor or a change holds stay resident beyond the limit until released.
  void SetCacheLimit(size_t bytes);
  // Pages now held in memory by the cache.
  size_t CachedPages() const;

  // A position in the ordered entries. Invalid past either end; Next and Prev
  // on an invalid cursor leave it invalid.
  //
  // Insert and Erase invalidate the place of every cursor: the door file
  // re-seeks after a change. A cursor stepped after a change without a seek
  // finds its way again from the entry it holds (the next entry above it, or
  // the previous one below it), so it never reads freed or moved pages.
  // A cursor must not outlive its KeyFile.
  class Cursor {
   public:
    bool Valid() const;
    // The current entry; valid until the cursor moves.
    const std::vector<uint8_t>& key() const;
    uint32_t position() const;
    // The current entry's payload, valid until the cursor moves or the tree
    // changes.
    std::span<const uint8_t> payload() const;
    // First entry not below (key, position).
    Status Seek(std::span<const uint8_t> key, uint32_t position);
    Status SeekFirst();
    Status SeekLast();
    Status Next();
    Status Prev();

   private:
    friend class KeyFile;
    explicit Cursor(KeyFile* tree);
    KeyFile* tree_;
    struct State;
    std::shared_ptr<State> state_;
  };
  Cursor NewCursor();

  // Every entry in order from the first, a leaf at a time: the way to read
  // the whole tree. Each leaf is checked as a cursor's step checks it (linked
  // back, its first entry above the last before it).
  //
  // The leaf's entries stay as they are until Next. A change to the tree
  // between two calls of Next moves the walk on from the entry after the
  // leaf's last, so it never reads freed or moved pages.
  //
  // Where the file allows it, the leaves ahead are read on a worker thread
  // while the walk's owner works on the leaf in hand, from the start or,
  // when the cache holds changed pages then, once the walk has written them
  // out; the worker is stopped when the walk ends or is destroyed, or the
  // tree changes. A walk must not
  // outlive its KeyFile.
  class Walk {
   public:
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    struct Entry {
      std::span<const uint8_t> key;  // closing blanks left out
      uint32_t position = 0;
      std::span<const uint8_t> payload;
    };
    // The next leaf with entries left to read, or *more false past the
    // last. Its entries are [begin(), end()).
    Status Next(bool* more);
    size_t begin() const { return begin_; }
    size_t end() const { return end_; }
    // Entry i of the leaf (key_format.h has the layout), i in [begin, end).
    Entry At(size_t i) const {
      namespace kf = key_format;
      const uint8_t* slots = data_ + kf::kPageHeaderSize;
      const size_t at = Get16(slots + i * kf::kSlotSize);
      const size_t end =
          i == 0 ? kf::kPageSize : Get16(slots + (i - 1) * kf::kSlotSize);
      const uint8_t* e = data_ + at;
      const size_t stored = e[0];
      return {{e + 1, stored},
              Get32(e + 1 + stored),
              {e + 5 + stored, end - at - 5 - stored}};
    }

   private:
    friend class KeyFile;
    explicit Walk(KeyFile* tree);
    // Stands on the leaf and index a cursor stands on (none when it is not
    // valid), noting the leaf's last entry.
    void Take(btree_internal::CursorState& at);
    KeyFile* tree_;
    std::shared_ptr<btree_internal::Page> leaf_;
    const uint8_t* data_ = nullptr;  // the leaf's bytes
    size_t begin_ = 0, end_ = 0;
    bool started_ = false;
    uint32_t leaves_ = 0;  // stepped to from the one before
    uint64_t epoch_ = 0;
    // The leaf's last entry: its whole key (and room for the position
    // after it), and its position.
    std::vector<uint8_t> last_key_;
    uint32_t last_position_ = 0;
  };
  Walk NewWalk();

 private:
  class Impl;
  explicit KeyFile(std::unique_ptr<Impl> impl);
  // The tree a finished build wrote, opened on its header.
  static std::unique_ptr<KeyFile> Adopt(std::unique_ptr<File> file,
                                        const btree_internal::DiskHeader& h);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_KEY_BTREE_H_
