// Adding many doors at once, whole or not at all.
//
// The doors go into a new file set under the staged names
// (file_set_swap.h): a copy of the live LN.DAT and LN.MEM (the same file
// set, every door at its position), the new doors added to it with no sync
// per door, then both keys built once from the records and every file
// synced. The swap then puts it in place of the live set, as repair's new
// set is: a crash at any moment leaves the live set as it was or the new
// set whole.
#ifndef LINTEL_STORE_BULK_ADD_H_
#define LINTEL_STORE_BULK_ADD_H_

#include <cstdint>
#include <memory>

#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/door_file.h"

namespace lintel::store {

class QuietSyncs;
class RecordFile;
class StagedFileSystem;

class BulkAdd {
 public:
  // `live` is the door file open on `fs`; it holds LN.DAT's lock, so nobody
  // changes the live set meanwhile, and must stay open until Finish has
  // returned. What an earlier run left under the staged names is removed.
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
  // Builds the keys, syncs the new set whole and puts it in place. Not ok
  // with the live set as it was, unless the swap failed after its commit
  // point: the next open then finishes putting the new set in place.
  // `live` then holds the old files open, and its Close writes nothing.
  Status Finish();

  // Doors added so far.
  uint64_t added() const { return added_; }

 private:
  explicit BulkAdd(FileSystem& fs);
  Status Begin();

  FileSystem& fs_;
  std::unique_ptr<StagedFileSystem> staged_;
  std::unique_ptr<QuietSyncs> quiet_;
  std::unique_ptr<RecordFile> records_;
  uint64_t added_ = 0;
  bool committed_ = false;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_BULK_ADD_H_
