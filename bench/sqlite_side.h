// The comparison store: the same catalogue in SQLite, measured at its best
// within the same durability and memory: opened without its own locking
// (SQLITE_OPEN_NOMUTEX: one thread uses a connection, as ours is used),
// prepared statements kept and reused,
// a page cache of 16 MiB (the most our store may use while browsing), WAL
// with synchronous=FULL (every committed add is on disk when the call
// returns, as ours is).
//
// Schema: one table `doors` whose integer primary key `pos` is the position,
// the eight fields and the memo as TEXT without their trailing blanks (the
// record buffer is blank-padded again on reading), all COLLATE NOCASE on the
// keys: a unique index on the name; covering indexes for the two lists, on
// (name, version, date, registration number, fee) and on (author, pos, name,
// version, date), so that a list page reads one index alone, as our name key
// with its record copies does; (author, pos) orders equal authors as our key
// orders them by position. A page row carries only the columns its list
// shows (side.h).
#ifndef LINTEL_BENCH_SQLITE_SIDE_H_
#define LINTEL_BENCH_SQLITE_SIDE_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "bench/catalogue.h"
#include "bench/side.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lintel::bench {

class SqliteSide : public Side {
 public:
  // The database is `dir`/doors.db.
  explicit SqliteSide(std::string dir);
  ~SqliteSide() override;
  SqliteSide(const SqliteSide&) = delete;
  SqliteSide& operator=(const SqliteSide&) = delete;

  // Creates the database with doors [0, count) of `catalogue` as rowids 1 to
  // count, in one transaction without a journal (the build is not measured),
  // then switches it to WAL. `progress` is called now and then with the
  // number of doors stored. Leaves the side closed.
  void Build(const Catalogue& catalogue, uint64_t count,
             const std::function<void(uint64_t)>& progress = {});

  std::string_view name() const override { return "sqlite"; }
  void NameRows(std::string_view from, int rows, Page& page) override;
  void NamePageBefore(const Entry& anchor, Page& page) override;
  void AuthorPage(const Entry& anchor, Page& page) override;
  void ReadByPosition(uint32_t position, Door& door) override;
  void Add(const Door& door) override;
  uint64_t Syncs() const override;
  // REINDEX of the three indexes in one transaction, with SQLite's own
  // default of no sorter threads.
  void RebuildKeys() override;
  // The same with `threads` sorter threads (PRAGMA threads).
  void RebuildKeys(int threads);
  void Open() override;
  void Close() override;
  void FirstPage(Page& page) override;

  // The query plans of the browsing statements and the scan by name, one
  // line each (for checking that every one walks an index and none sorts).
  std::string Plans();

  // Every door in name order through the name index: `row` gets a record
  // with the name, version, date and registration number (the other fields
  // blank). The statement is prepared for the call, as a report's would be.
  void ScanByName(const std::function<void(const Record&)>& row);

 private:
  void Exec(const char* sql);
  // The statement in `slot`, prepared on first use and kept.
  sqlite3_stmt* Statement(sqlite3_stmt*& slot, const char* sql);
  void Check(int rc, const char* what);
  // Appends the statement's rows, each the position and `fields`, to `page`.
  void ReadPage(sqlite3_stmt* stmt, std::span<const Field> fields, Page& page);

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* name_rows_ = nullptr;
  sqlite3_stmt* page_before_ = nullptr;
  sqlite3_stmt* author_page_ = nullptr;
  sqlite3_stmt* authors_after_ = nullptr;
  sqlite3_stmt* by_position_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* first_page_ = nullptr;
};

}  // namespace lintel::bench

#endif  // LINTEL_BENCH_SQLITE_SIDE_H_
