// Adding many doors at once, whole or not at all.
//
// The doors go into a new file set beside the live one, under the live names
// with ".ADD" added: a copy of the live LN.DAT and LN.MEM (the same file set,
// every door at its position), the new doors added to it with no sync per
// door, then both keys built once from the records and every file synced.
// PutInPlace then renames it over the live set. A crash at any moment leaves
// the live set as it was or the new set whole.
#ifndef LINTEL_STORE_BULK_ADD_H_
#define LINTEL_STORE_BULK_ADD_H_

#include <cstdint>
#include <memory>

#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/door_file.h"

namespace lintel::store {

class RecordFile;

class BulkAdd {
 public:
  // `live` is the door file open on `fs`; it holds LN.DAT's lock, so nobody
  // changes the live set meanwhile, and must stay open until Finish has
  // returned. Files left by an earlier run that did not finish are removed.
  static Status Start(FileSystem& fs, DoorFile& live,
                      std::unique_ptr<BulkAdd>* out);
  // Removes the new set's files unless Finish put them in place.
  ~BulkAdd();
  BulkAdd(const BulkAdd&) = delete;
  BulkAdd& operator=(const BulkAdd&) = delete;

  // Adds the 137-byte record and 320-byte memo to the new set. The caller
  // has checked that no two doors share a name; the key build refuses the
  // set (40) otherwise.
  Status Add(const uint8_t* record, const uint8_t* memo);
  // Builds the keys, syncs the new set whole and puts it in place. `live`
  // then holds the old files open, and its Close writes nothing.
  Status Finish();

  // Doors added so far.
  uint64_t added() const { return added_; }

 private:
  class Staged;
  explicit BulkAdd(FileSystem& fs);
  Status Begin();
  void RemoveStaged();

  FileSystem& fs_;
  std::unique_ptr<Staged> staged_;
  std::unique_ptr<FileSystem> quiet_;
  std::unique_ptr<RecordFile> records_;
  uint64_t added_ = 0;
  bool placed_ = false;
};

// Renames the new set (names with `suffix`) over the live one, each rename
// durable before the next: LN.MEM first, which holds every memo of the live
// set where the live LN.DAT looks for it, then LN.DAT, then the keys (which
// an LN.DAT newer than they are sends to a rebuild).
Status PutInPlace(FileSystem& fs, std::string_view suffix);

}  // namespace lintel::store

#endif  // LINTEL_STORE_BULK_ADD_H_
