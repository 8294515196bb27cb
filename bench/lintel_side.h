// Our store under the benchmark's operations, used as the lists use it: a
// page is a seek and up to 17 reads with the at-end (at-start) test before
// each, paging back anchors on the page's first door by name and position,
// the author page seeks at (author, position). Every call checks the error
// code; a failure throws with the operation, the code and its text.
#ifndef LINTEL_BENCH_LINTEL_SIDE_H_
#define LINTEL_BENCH_LINTEL_SIDE_H_

#include <functional>
#include <memory>
#include <string>

#include "bench/catalogue.h"
#include "bench/counting_file_system.h"
#include "bench/side.h"
#include "store/door_file.h"

namespace lintel::bench {

class LintelSide : public Side {
 public:
  // The files live in `dir`.
  explicit LintelSide(std::string dir);
  ~LintelSide() override;

  // Creates the file set and adds doors [0, count) of `catalogue` through
  // Add, in one session with the syncs skipped (see counting_file_system.h).
  // Leaves the side closed.
  void Build(const Catalogue& catalogue, uint64_t count,
             const std::function<void(uint64_t)>& progress = {});

  std::string_view name() const override { return "lintel"; }
  void NameRows(std::string_view from, int rows, Page& page) override;
  void NamePageBefore(const Entry& anchor, Page& page) override;
  void AuthorPage(const Entry& anchor, Page& page) override;
  void ReadByPosition(uint32_t position, Door& door) override;
  void Add(const Door& door) override;
  uint64_t Syncs() const override;
  void RebuildKeys() override;
  // Opens with the syncs passed through and gives both keys the lists' cache
  // hint.
  void Open() override;
  void Close() override;
  void FirstPage(Page& page) override;

  // The files synced since the last call (counting_file_system.h).
  std::string TakeSyncLog();

 private:
  void Check(const char* operation);
  void ToEntry(Entry& entry);

  std::string dir_;
  std::unique_ptr<store::FileSystem> posix_;
  std::unique_ptr<CountingFileSystem> counting_;
  std::unique_ptr<store::DoorFile> file_;
  uint64_t syncs_of_closed_ = 0;
};

}  // namespace lintel::bench

#endif  // LINTEL_BENCH_LINTEL_SIDE_H_
