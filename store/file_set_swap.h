// Putting a whole new file set in the place of the live one, so that a
// crash at any moment leaves either the old set or the new whole set under
// the live names LN.DAT, LN.K01, LN.K02 and LN.MEM. Repair and import use it.
//
// The steps, and what a crash after each leaves:
//  1. The caller clears the staged names (ClearStagedFiles), writes the new
//     set under them through StagedFileSystem (each live name with ".NEW"
//     added: LN.DAT.NEW, ...) and closes it, which syncs every file. Live
//     names untouched.
//  2. PutFileSetInPlace syncs the directory, then writes the swap record:
//     which staged files go in place and under which names the old files
//     are kept. It is written as LN.SWP.NEW, synced, renamed to LN.SWP, and
//     the directory synced: the commit point. Before it the live names
//     hold the old set (a crash leaves only staged files, which the next
//     swap removes); from it on the swap is finished, never undone.
//  3. For each name, LN.DAT last: the live file gets its kept name as a
//     second link, so that no live name is ever missing, then the staged
//     file is renamed over the live name. A crash here leaves a mix under
//     the live names, with LN.SWP beside it.
//  4. The directory synced, LN.SWP removed, the directory synced.
// FinishFileSetSwap, which every open of the set calls first, repeats step
// 3 for the names still staged and then step 4, so a crash after the
// commit point is finished by the next start; it can run any number of
// times. The live LN.DAT stays locked by the swapper throughout (the old
// one, then the new one), so a second program waits with 32.
#ifndef LINTEL_STORE_FILE_SET_SWAP_H_
#define LINTEL_STORE_FILE_SET_SWAP_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/base/file_system.h"
#include "store/base/file_system_wrapper.h"
#include "store/base/status.h"

namespace lintel::store {

inline constexpr char kStagedSuffix[] = ".NEW";
inline constexpr char kSwapRecordName[] = "LN.SWP";

// The four live names in the order a swap puts them in place: LN.DAT last,
// so that the moment the new LN.DAT can be opened the rest is in place.
inline constexpr const char* kSwapOrder[4] = {"LN.K01", "LN.K02", "LN.MEM",
                                              "LN.DAT"};

std::string StagedName(std::string_view live_name);

// The directory as the writer of a new set sees it: every name N is the
// staged name N.NEW, and files are created only as new ones (kCreate acts
// as kCreateNew). A DoorFile's Create on it writes the new set.
class StagedFileSystem final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;

  Status Open(std::string_view name, OpenMode mode,
              std::unique_ptr<File>* out) override;
  NameKind Kind(std::string_view name) override;
  NameKind KindNoFollow(std::string_view name) override;
  Status Remove(std::string_view name) override;
  Status Rename(std::string_view from, std::string_view to) override;
  Status Link(std::string_view from, std::string_view to) override;
};

// Removes what an earlier swap that never reached its commit point left
// under the staged names, and the temporary name a create through
// StagedFileSystem uses (regular files only; 41 for anything else, with
// *culprit the name). The caller holds LN.DAT's lock.
Status ClearStagedFiles(FileSystem& fs, std::string* culprit);

// Where an old file went: live name and kept name.
using KeptFiles = std::vector<std::pair<std::string, std::string>>;

// Steps 2 to 4 above, the caller holding LN.DAT's lock (when there is an
// LN.DAT) with the new set written under the staged names and closed. Only
// the staged names are put in place: a new LN.MEM alone (a conversion or
// compaction of the memo file) stages nothing else.
// With an empty `keep_stamp` the old files are replaced; otherwise each is
// kept as NAME.STAMP, or NAME.STAMP.2, .3, ... when a name of that stamp is
// taken for any of the four (*kept says which). Not ok before the commit
// point: nothing changed under the live names. Not ok after it (*committed
// true): the new set is in place only in part, and the next open finishes
// it. *culprit names the file of a 41.
Status PutFileSetInPlace(FileSystem& fs, std::string_view keep_stamp,
                         KeptFiles* kept, bool* committed,
                         std::string* culprit);

// Finishes a swap whose record LN.SWP is there (a crash after the commit
// point), under LN.DAT's lock; nothing to do otherwise. *finished says
// whether there was one. 32 when another program holds LN.DAT, 41 when
// LN.SWP is not a regular file, 36 when it is not a swap record while
// staged files are there (*culprit "LN.SWP" for both); a record that is
// not one with nothing staged is only removed.
Status FinishFileSetSwap(FileSystem& fs, bool* finished, std::string* culprit);

}  // namespace lintel::store

#endif  // LINTEL_STORE_FILE_SET_SWAP_H_
