// One store under test, seen through the operations the benchmark measures.
// Both stores implement it over the same catalogue, so the harness runs the
// same workload on each and can check that both give the same answers.
#ifndef LINTEL_BENCH_SIDE_H_
#define LINTEL_BENCH_SIDE_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/catalogue.h"

namespace lintel::bench {

// A row of a list page: the door's position in its store and its record.
struct Entry {
  uint32_t position = 0;
  Record record{};
};
// Up to 17 entries in key order; reused between calls. A page's records
// hold at least the fields its list shows; the rest may be blank.
using Page = std::vector<Entry>;

inline constexpr std::array<Field, 5> kNameListFields{kName, kVer, kDate,
                                                      kRegnum, kCost};
inline constexpr std::array<Field, 4> kAuthorListFields{kAuthor, kName, kVer,
                                                        kDate};
// `record` with only `fields` kept, the others blank.
Record Shown(const Record& record, std::span<const Field> fields);

class Side {
 public:
  virtual ~Side() = default;
  virtual std::string_view name() const = 0;

  // The first `rows` doors whose name is not below `from`, in name order.
  virtual void NameRows(std::string_view from, int rows, Page& page) = 0;
  // The first 17 doors whose name is not below `prefix`, in name order.
  void NamePage(std::string_view prefix, Page& page) {
    NameRows(prefix, kPageRows, page);
  }
  // The 17 doors just before `anchor` in name order (paging back), in name
  // order.
  virtual void NamePageBefore(const Entry& anchor, Page& page) = 0;
  // 17 doors in author order from `anchor` (its author and position) on,
  // `anchor` first.
  virtual void AuthorPage(const Entry& anchor, Page& page) = 0;
  // The record and memo at `position`.
  virtual void ReadByPosition(uint32_t position, Door& door) = 0;
  // Adds `door` durably.
  virtual void Add(const Door& door) = 0;
  // Syncs issued so far (fdatasync and directory fsync), over every open.
  virtual uint64_t Syncs() const = 0;
  // Rebuilds both keys from the records.
  virtual void RebuildKeys() = 0;
  // Opens the store afresh (a new file object or connection, as a starting
  // program would) and closes it. The other operations need it open.
  virtual void Open() = 0;
  virtual void Close() = 0;
  // The first 17 doors in name order.
  virtual void FirstPage(Page& page) = 0;
};

// The entry of `door` in `side`, found by its whole name: its position there
// and the door's whole record. Throws when the side does not hold it.
Entry FindDoor(Side& side, const Door& door);

// Whether two sides answer the same prefix searches, back pages, author pages
// and reads by position with the same doors (records and memos), for the
// workload steps [first, first + count) of `catalogue` with `doors` doors:
// each step searches its prefix and pages from its picked door. Positions
// are the stores' own and are not compared. Returns a description of each
// difference found (at most `max_reports`), empty when they agree.
std::vector<std::string> CompareSides(Side& a, Side& b,
                                      const Catalogue& catalogue,
                                      uint64_t doors, uint64_t first, int count,
                                      int max_reports = 5);

}  // namespace lintel::bench

#endif  // LINTEL_BENCH_SIDE_H_
