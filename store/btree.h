// KeyFile: one key of the door file as a B+tree in its own file (LN.K01,
// LN.K02). Entries are (key bytes, position) pairs ordered by the key bytes
// compared as unsigned bytes, then by position, so equal keys of a key that
// allows duplicates come in position order. The caller folds the case of the
// key bytes before it passes them; the tree compares bytes only.
//
// Pages have a fixed size on disk; a bounded page cache keeps the hot ones.
// The tree makes no attempt to survive a crash in the middle of its own page
// writes: the header's clean mark and generation tell the opener whether the
// file can be trusted (see FORMAT.md); a file that cannot be is rebuilt from
// the data file.
#ifndef LINTEL_STORE_BTREE_H_
#define LINTEL_STORE_BTREE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "store/file_system.h"
#include "store/status.h"

namespace lintel::store {

struct KeyEntry {
  std::vector<uint8_t> key;  // exactly key_length bytes
  uint32_t position = 0;
};

class KeyFile {
 public:
  struct Header {
    uint32_t key_number = 0;  // 1 for LN.K01, 2 for LN.K02
    uint32_t key_length = 0;  // 30 or 25
    bool unique = false;
    bool clean = false;       // written by MarkClean, cleared by MarkDirty
    uint64_t generation = 0;  // the data file generation it matches
  };

  // Opens an existing key file. Bad magic, wrong kind, key number or length,
  // bad header checksum: code 38 (kInvalidKeyFile). Truncated or otherwise
  // damaged in a way a crash can cause: code 46.
  static Status Open(std::unique_ptr<File> file, uint32_t key_number,
                     uint32_t key_length, bool unique,
                     std::unique_ptr<KeyFile>* out);
  // Writes a new tree from `sorted` entries (already in key order), synced,
  // marked clean at `generation`.
  static Status Build(std::unique_ptr<File> file, uint32_t key_number,
                      uint32_t key_length, bool unique,
                      std::span<const KeyEntry> sorted, uint64_t generation,
                      std::unique_ptr<KeyFile>* out);

  ~KeyFile();

  const Header& header() const;

  // Marks the file dirty on disk (written and synced) before the first change
  // after opening or after MarkClean; no-op when already dirty.
  Status MarkDirty();
  // Syncs every page and marks the file clean at `generation`.
  Status MarkClean(uint64_t generation);

  Status Insert(std::span<const uint8_t> key, uint32_t position);
  // Removes exactly (key, position); absent is not an error.
  Status Erase(std::span<const uint8_t> key, uint32_t position);
  // Any entry with this key: its position in *position, else 0.
  Status Find(std::span<const uint8_t> key, uint32_t* position);

  // Limits the page cache to `bytes` (at least a few pages).
  void SetCacheLimit(size_t bytes);

  // A position in the ordered entries. Invalid past either end.
  class Cursor {
   public:
    bool Valid() const;
    const std::vector<uint8_t>& key() const;
    uint32_t position() const;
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

 private:
  class Impl;
  explicit KeyFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_BTREE_H_
