/*
 * Runs the benchmark's operations on a SQLite table of doors and counts the syncs SQLite issues.
 * Connections are opened through a forwarding VFS, whose files pass calls on to the default VFS
 * and whose sync call also bumps one process-wide counter. The list queries read covering indexes,
 * and their prepared statements are cached per connection: Statement prepares one on first use,
 * Close finalizes them. Build leaves the file closed, so Open must come before paging, reading,
 * adding or rebuilding keys. Fixed-width fields are trimmed when bound and padded with blanks
 * again when read.
 */
#include "bench/sqlite_side.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <stdexcept>

namespace lintel::bench {
namespace {

// A VFS that forwards to the default one and counts xSync calls, so SQLite's
// syncs per add are counted the way our FileSystem decorator counts ours.
// SQLite's unix VFS folds a directory fsync into the xSync that needs it.
struct CountingVfs {
  sqlite3_vfs vfs;
  sqlite3_vfs* base;
  // Shared by all connections of the process and never reset, so the cost of one operation is the
  // difference between two readings.
  std::atomic<uint64_t> syncs{0};
};

// `file` must stay the first member: SQLite holds a pointer to it, and Real casts that pointer
// back to the whole struct.
struct CountingFile {
  sqlite3_file file;
  sqlite3_file* real;  // the base VFS's file, just after this struct
};

sqlite3_file* Real(sqlite3_file* f) {
  return reinterpret_cast<CountingFile*>(f)->real;
}

// Declared ahead because FileSync needs the counter, while the definition needs the forwarders
// below.
CountingVfs& Vfs();

int FileClose(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int FileRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return Real(f)->pMethods->xRead(Real(f), buf, n, off);
}
int FileWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  return Real(f)->pMethods->xWrite(Real(f), buf, n, off);
}
int FileTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int FileSync(sqlite3_file* f, int flags) {
  // Counted before the call is forwarded, so a sync that fails counts too. Relaxed order is enough
  // for a counter that guards no other data.
  Vfs().syncs.fetch_add(1, std::memory_order_relaxed);
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int FileLock(sqlite3_file* f, int level) {
  return Real(f)->pMethods->xLock(Real(f), level);
}
int FileUnlock(sqlite3_file* f, int level) {
  return Real(f)->pMethods->xUnlock(Real(f), level);
}
int FileCheckReserved(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int FileSectorSize(sqlite3_file* f) {
  return Real(f)->pMethods->xSectorSize(Real(f));
}
int FileDevice(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int FileShmMap(sqlite3_file* f, int page, int size, int extend,
               void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int FileShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void FileShmBarrier(sqlite3_file* f) {
  Real(f)->pMethods->xShmBarrier(Real(f));
}
int FileShmUnmap(sqlite3_file* f, int remove) {
  return Real(f)->pMethods->xShmUnmap(Real(f), remove);
}
int FileFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), off, n, out);
}
int FileUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), off, p);
}

// The entries are positional and must follow the order of sqlite3_io_methods. Version 3 tells
// SQLite that the shared-memory calls, which WAL mode uses, and the fetch calls for memory-mapped
// reads are present.
const sqlite3_io_methods kFileMethods = {
    3,
    FileClose,
    FileRead,
    FileWrite,
    FileTruncate,
    FileSync,
    FileSize,
    FileLock,
    FileUnlock,
    FileCheckReserved,
    FileControl,
    FileSectorSize,
    FileDevice,
    FileShmMap,
    FileShmLock,
    FileShmBarrier,
    FileShmUnmap,
    FileFetch,
    FileUnfetch,
};

int VfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags,
            int* out_flags) {
  sqlite3_vfs* base = static_cast<CountingVfs*>(vfs->pAppData)->base;
  auto* cf = reinterpret_cast<CountingFile*>(f);
  // SQLite allocates szOsFile bytes for each file, which Vfs sets to this struct plus the base's
  // own size, so the base file fits directly behind it with no allocation of its own.
  cf->real = reinterpret_cast<sqlite3_file*>(cf + 1);
  int rc = base->xOpen(base, name, cf->real, flags, out_flags);
  // The unix VFS's files are all of version 3, which the forwarders assume.
  f->pMethods = cf->real->pMethods ? &kFileMethods : nullptr;
  return rc;
}

sqlite3_vfs* Base(sqlite3_vfs* vfs) {
  return static_cast<CountingVfs*>(vfs->pAppData)->base;
}
int VfsDelete(sqlite3_vfs* v, const char* name, int sync_dir) {
  return Base(v)->xDelete(Base(v), name, sync_dir);
}
int VfsAccess(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return Base(v)->xAccess(Base(v), name, flags, out);
}
int VfsFullPathname(sqlite3_vfs* v, const char* name, int n, char* out) {
  return Base(v)->xFullPathname(Base(v), name, n, out);
}
void* VfsDlOpen(sqlite3_vfs* v, const char* name) {
  return Base(v)->xDlOpen(Base(v), name);
}
void VfsDlError(sqlite3_vfs* v, int n, char* out) {
  Base(v)->xDlError(Base(v), n, out);
}
void (*VfsDlSym(sqlite3_vfs* v, void* h, const char* sym))(void) {
  return Base(v)->xDlSym(Base(v), h, sym);
}
void VfsDlClose(sqlite3_vfs* v, void* h) { Base(v)->xDlClose(Base(v), h); }
int VfsRandomness(sqlite3_vfs* v, int n, char* out) {
  return Base(v)->xRandomness(Base(v), n, out);
}
int VfsSleep(sqlite3_vfs* v, int us) { return Base(v)->xSleep(Base(v), us); }
int VfsCurrentTime(sqlite3_vfs* v, double* out) {
  return Base(v)->xCurrentTime(Base(v), out);
}
int VfsGetLastError(sqlite3_vfs* v, int n, char* out) {
  return Base(v)->xGetLastError(Base(v), n, out);
}
int VfsCurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* out) {
  return Base(v)->xCurrentTimeInt64(Base(v), out);
}

constexpr const char* kVfsName = "lintel-bench-counting";

// Built and registered on the first call; later calls return the same object. It is never deleted,
// because SQLite keeps the pointer for as long as the VFS is registered.
CountingVfs& Vfs() {
  static CountingVfs* counting = [] {
    auto* c = new CountingVfs;
    c->base = sqlite3_vfs_find(nullptr);
    sqlite3_vfs& v = c->vfs;
    // Clears only the embedded sqlite3_vfs, so `base` and `syncs` keep their values and the
    // callbacks not set below stay null.
    std::memset(&v, 0, sizeof v);
    // Version 2 covers xCurrentTimeInt64 but not the system-call overrides of version 3, which are
    // not forwarded.
    v.iVersion = 2;
    v.szOsFile = int(sizeof(CountingFile)) + c->base->szOsFile;
    v.mxPathname = c->base->mxPathname;
    v.zName = kVfsName;
    v.pAppData = c;
    v.xOpen = VfsOpen;
    v.xDelete = VfsDelete;
    v.xAccess = VfsAccess;
    v.xFullPathname = VfsFullPathname;
    v.xDlOpen = VfsDlOpen;
    v.xDlError = VfsDlError;
    v.xDlSym = VfsDlSym;
    v.xDlClose = VfsDlClose;
    v.xRandomness = VfsRandomness;
    v.xSleep = VfsSleep;
    v.xCurrentTime = VfsCurrentTime;
    v.xGetLastError = VfsGetLastError;
    v.xCurrentTimeInt64 = VfsCurrentTimeInt64;
    // The 0 keeps the platform's VFS as the default, so only connections that name kVfsName are
    // counted.
    sqlite3_vfs_register(&v, 0);
    return c;
  }();
  return *counting;
}

// The columns each list shows, which its covering index holds: the name list
// shows the name, version, date, registration number and fee; the author
// list the author, name, version and date. A page row reads these alone, as
// a list would; the rest of a record is read by position.
constexpr const char* kNameColumns =
    "pos, d_name, d_ver, d_date, d_regnum, d_cost";
constexpr const char* kAuthorColumns = "pos, d_author, d_name, d_ver, d_date";
constexpr const char* kAllColumns =
    "pos, d_name, d_ver, d_date, d_author, d_regnum, d_cost, d_bbs, dbbsphn";

std::string Select(const char* columns, const char* rest) {
  return std::string("SELECT ") + columns + " FROM doors " + rest;
}

// ?1 is a lower bound, not a pattern: a page runs on past the names that begin with a prefix when
// there are too few of them. The comparison uses the column's NOCASE collation, so ASCII case is
// ignored.
const std::string kNameRows =
    Select(kNameColumns, "WHERE d_name >= ?1 ORDER BY d_name LIMIT ?2");
// Descending order makes LIMIT keep the 17 names nearest the anchor; ascending order would keep
// the first 17 of the whole table. NamePageBefore turns the rows round again.
const std::string kPageBefore =
    Select(kNameColumns, "WHERE d_name < ?1 ORDER BY d_name DESC LIMIT 17");
// A row value (d_author, pos) >= (?, ?) searches on the author alone and
// filters the positions, which walks every door of a prolific author; the
// doors of the anchor's author from its position on, then those of the next
// authors, are two exact index ranges.
const std::string kAuthorPage = Select(
    kAuthorColumns, "WHERE d_author = ?1 AND pos >= ?2 ORDER BY pos LIMIT 17");
// The strict > leaves out the anchor's author, whose doors kAuthorPage has already given, so no
// door appears twice. The order is that of the by_author index, which spares a sort.
const std::string kAuthorsAfter = Select(
    kAuthorColumns, "WHERE d_author > ?1 ORDER BY d_author, pos LIMIT ?2");
const std::string kByPosition = std::string("SELECT ") + kAllColumns +
                                ", d_commts FROM doors WHERE pos = ?1";
const std::string kFirstPage = Select(kNameColumns, "ORDER BY d_name LIMIT 17");
const std::string kScanByName =
    "SELECT d_name, d_ver, d_date, d_regnum FROM doors ORDER BY d_name";
constexpr const char* kInsert =
    "INSERT INTO doors (pos, d_name, d_ver, d_date, d_author, d_regnum, "
    "d_cost, d_bbs, dbbsphn, d_commts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
    "?8, ?9, ?10)";

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must outlive the steps
// that use it. Callers bind again before each run, so a stale pointer from an earlier run is not
// read.
void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_STATIC);
}

// Binds the door's fields and memo to ?2 .. ?10 of kInsert.
void BindDoor(sqlite3_stmt* stmt, const Door& door) {
  // kFields must list the fields in the column order of kInsert, since field i goes to parameter i
  // + 2: the first to ?2, after the position in ?1.
  for (size_t i = 0; i < kFields.size(); ++i) {
    BindText(stmt, int(i) + 2, Trimmed(FieldOf(door.record, kFields[i])));
  }
  BindText(stmt, 10,
           Trimmed(std::string_view(door.memo.data(), door.memo.size())));
}

// Fills exactly `width` bytes: a two-byte text in a field of width 5 is followed by three blanks,
// and a longer text is cut. A NULL column has length 0 and gives all blanks. The text is fetched
// before its length because sqlite3_column_text may convert the value.
void ColumnInto(sqlite3_stmt* stmt, int column, char* out, int width) {
  const auto* text =
      reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  int n = std::min(sqlite3_column_bytes(stmt, column), width);
  if (text != nullptr) std::memcpy(out, text, n);
  std::memset(out + n, ' ', width - n);
}

// Reads the position and the `fields` the statement selects after it, in
// that order, into `entry`; the record's other fields are left blank.
void RowInto(sqlite3_stmt* stmt, std::span<const Field> fields, Entry& entry) {
  entry.position = uint32_t(sqlite3_column_int64(stmt, 0));
  entry.record.fill(' ');
  for (size_t i = 0; i < fields.size(); ++i) {
    ColumnInto(stmt, int(i) + 1, entry.record.data() + fields[i].offset,
               fields[i].width);
  }
}

}  // namespace

// Registers the counting VFS, which sqlite3_open_v2 later looks up by name; without it the open
// would fail.
SqliteSide::SqliteSide(std::string dir) : path_(dir + "/doors.db") { Vfs(); }

SqliteSide::~SqliteSide() { Close(); }

// Accepts the three codes that mean success, so it serves step results as well as plain calls.
// With no connection there is no message to ask for, and the text for the code is used instead.
void SqliteSide::Check(int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  throw std::runtime_error(std::string("sqlite: ") + what + ": " +
                           (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
}

void SqliteSide::Exec(const char* sql) {
  Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), sql);
}

// A filled slot is returned without looking at `sql`, so a slot must go with one query only; Build
// and Add share insert_ because both use kInsert. The statement belongs to the slot until Close
// finalizes it.
sqlite3_stmt* SqliteSide::Statement(sqlite3_stmt*& slot, const char* sql) {
  if (slot == nullptr) {
    Check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot,
                             nullptr),
          sql);
  }
  return slot;
}

void SqliteSide::Build(const Catalogue& catalogue, uint64_t count,
                       const std::function<void(uint64_t)>& progress) {
  Close();
  Check(sqlite3_open_v2(
            path_.c_str(), &db_,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            kVfsName),
        "create");
  // With no journal and no syncs the load is fast but cannot be rolled back or survive a crash
  // midway. Neither setting reaches the later work: the journal mode is changed below, and
  // synchronous holds for this connection only.
  Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  Exec(
      "CREATE TABLE doors (pos INTEGER PRIMARY KEY, d_name TEXT COLLATE "
      "NOCASE, d_ver TEXT, d_date "
      "TEXT, d_author TEXT COLLATE NOCASE, d_regnum TEXT, d_cost TEXT, d_bbs "
      "TEXT, dbbsphn TEXT, d_commts TEXT)");
  // One transaction around all the inserts; otherwise each would commit by itself.
  Exec("BEGIN");
  sqlite3_stmt* insert = Statement(insert_, kInsert);
  for (uint64_t i = 0; i < count; ++i) {
    Door door = catalogue.Make(i);
    // Positions start at 1: catalogue door 0 is stored at position 1, door 41 at 42.
    sqlite3_bind_int64(insert, 1, sqlite3_int64(i + 1));
    BindDoor(insert, door);
    Check(sqlite3_step(insert), "build insert");
    // A statement must be reset before its parameters can be bound again for the next door.
    sqlite3_reset(insert);
    // With 250000 doors this reports 100000 and 200000; the remainder is not reported.
    if (progress && (i + 1) % 100000 == 0) progress(i + 1);
  }
  Exec("COMMIT");
  // The indexes are made after the load, so each is built in one sorted pass. Two names that
  // differ only in ASCII case are equal here and make this step throw.
  Exec("CREATE UNIQUE INDEX by_name ON doors (d_name COLLATE NOCASE)");
  Exec(
      "CREATE INDEX name_list ON doors (d_name COLLATE NOCASE, d_ver, d_date, "
      "d_regnum, d_cost)");
  Exec(
      "CREATE INDEX by_author ON doors (d_author COLLATE NOCASE, pos, d_name, "
      "d_ver, d_date)");
  // WAL mode is recorded in the database file, so Open need not set it again.
  Exec("PRAGMA journal_mode=WAL");
  Close();
}

void SqliteSide::Open() {
  Close();
  Check(sqlite3_open_v2(path_.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, kVfsName),
        "open");
  // Both settings last only as long as the connection. FULL makes each commit in WAL mode sync the
  // log, which is what makes an add durable. A negative cache size is in KiB: 16384 KiB is 16 MiB.
  Exec("PRAGMA synchronous=FULL; PRAGMA cache_size=-16384");
}

// Statements are finalized before the connection, since sqlite3_close refuses to close one that
// still has them. Clearing the slots makes Statement prepare again on the next connection. Null
// slots and a null connection are harmless, so calling this twice is fine.
void SqliteSide::Close() {
  for (sqlite3_stmt** s :
       {&name_rows_, &page_before_, &author_page_, &authors_after_,
        &by_position_, &insert_, &first_page_}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

// Appends to `page` without clearing it, which lets AuthorPage fill one page from two statements.
void SqliteSide::ReadPage(sqlite3_stmt* stmt, std::span<const Field> fields,
                          Page& page) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    RowInto(stmt, fields, page.emplace_back());
  }
  // Reset before the check, so that a failed read also leaves the statement ready for reuse. A
  // statement left unreset could hold its read transaction open.
  sqlite3_reset(stmt);
  Check(rc, "page");
}

void SqliteSide::NameRows(std::string_view from, int rows, Page& page) {
  page.clear();
  sqlite3_stmt* stmt = Statement(name_rows_, kNameRows.c_str());
  BindText(stmt, 1, from);
  sqlite3_bind_int(stmt, 2, rows);
  ReadPage(stmt, kNameListFields, page);
}

void SqliteSide::NamePageBefore(const Entry& anchor, Page& page) {
  sqlite3_stmt* stmt = Statement(page_before_, kPageBefore.c_str());
  BindText(stmt, 1, Trimmed(FieldOf(anchor.record, kName)));
  page.clear();
  ReadPage(stmt, kNameListFields, page);
  // The rows come nearest first; the page is wanted in name order.
  std::reverse(page.begin(), page.end());
}

void SqliteSide::AuthorPage(const Entry& anchor, Page& page) {
  sqlite3_stmt* stmt = Statement(author_page_, kAuthorPage.c_str());
  std::string_view author = Trimmed(FieldOf(anchor.record, kAuthor));
  BindText(stmt, 1, author);
  sqlite3_bind_int64(stmt, 2, anchor.position);
  page.clear();
  ReadPage(stmt, kAuthorListFields, page);
  // A short first range means the anchor's author has run out. With 5 doors found, the second
  // query is asked for 17 - 5 = 12 and adds them after those.
  if (page.size() < size_t(kPageRows)) {
    stmt = Statement(authors_after_, kAuthorsAfter.c_str());
    BindText(stmt, 1, author);
    sqlite3_bind_int(stmt, 2, kPageRows - int(page.size()));
    ReadPage(stmt, kAuthorListFields, page);
  }
}

void SqliteSide::ReadByPosition(uint32_t position, Door& door) {
  sqlite3_stmt* stmt = Statement(by_position_, kByPosition.c_str());
  sqlite3_bind_int64(stmt, 1, position);
  int rc = sqlite3_step(stmt);
  // The position is the primary key, so one step gives the only row there can be. With no row,
  // `door` is left unchanged and the call throws below.
  if (rc == SQLITE_ROW) {
    Entry entry;
    RowInto(stmt, kFields, entry);
    door.record = entry.record;
    // Column 0 is the position and 1 to 8 are the record's fields, so the memo is column 9.
    ColumnInto(stmt, 9, door.memo.data(), kMemoBytes);
  }
  sqlite3_reset(stmt);
  if (rc == SQLITE_DONE) {
    throw std::runtime_error("sqlite: no door at position " +
                             std::to_string(position));
  }
  Check(rc, "read by position");
}

void SqliteSide::Add(const Door& door) {
  sqlite3_stmt* stmt = Statement(insert_, kInsert);
  // A null INTEGER PRIMARY KEY makes SQLite choose the position, normally one above the largest in
  // use.
  sqlite3_bind_null(stmt, 1);
  BindDoor(stmt, door);
  // With no BEGIN before it, the insert is a transaction of its own and has committed by the time
  // the step returns SQLITE_DONE. A name already held breaks the unique index and throws.
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  Check(rc, "add");
}

uint64_t SqliteSide::Syncs() const {
  return Vfs().syncs.load(std::memory_order_relaxed);
}

// Rebuilds with no helper threads, SQLite's usual default.
void SqliteSide::RebuildKeys() { RebuildKeys(0); }

void SqliteSide::RebuildKeys(int threads) {
  // `threads` is the number of helper threads SQLite may start for a statement, chiefly for
  // sorting. It is a connection setting, so it is put back to 0 afterwards.
  const std::string set = "PRAGMA threads=" + std::to_string(threads);
  Exec(set.c_str());
  // One transaction makes the three rebuilt indexes take effect in a single commit.
  Exec("BEGIN; REINDEX by_name; REINDEX name_list; REINDEX by_author; COMMIT;");
  Exec("PRAGMA threads=0");
}

void SqliteSide::FirstPage(Page& page) {
  page.clear();
  ReadPage(Statement(first_page_, kFirstPage.c_str()), kNameListFields, page);
}

// The same record is overwritten for each row, so the callback must copy what it wants to keep.
// Fields outside the four that are read stay blank.
void SqliteSide::ScanByName(const std::function<void(const Record&)>& row) {
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db_, kScanByName.c_str(), -1, &stmt, nullptr),
        "prepare");
  Record record;
  record.fill(' ');
  // Must match the column order of kScanByName, which selects no position, so the fields start at
  // column 0.
  constexpr Field kRead[] = {kName, kVer, kDate, kRegnum};
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int i = 0; i < 4; ++i) {
      ColumnInto(stmt, i, record.data() + kRead[i].offset, kRead[i].width);
    }
    row(record);
  }
  sqlite3_finalize(stmt);
  Check(rc, "scan by name");
}

// Gives one line per query, its plan steps joined by "; ", so a reader can see which index each
// one uses. The store must be open.
std::string SqliteSide::Plans() {
  std::string out;
  for (const std::string* sql :
       {&kNameRows, &kPageBefore, &kAuthorPage, &kAuthorsAfter, &kByPosition,
        &kFirstPage, &kScanByName}) {
    sqlite3_stmt* stmt = nullptr;
    // EXPLAIN QUERY PLAN describes the query without running it, so its parameters can stay
    // unbound.
    std::string explain = "EXPLAIN QUERY PLAN " + *sql;
    Check(sqlite3_prepare_v2(db_, explain.c_str(), -1, &stmt, nullptr),
          "explain");
    std::string line;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (!line.empty()) line += "; ";
      // Column 3 of a plan row is the readable detail; the ones before it are numbers.
      line += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    }
    sqlite3_finalize(stmt);
    out += line + "\n";
  }
  return out;
}

}  // namespace lintel::bench
