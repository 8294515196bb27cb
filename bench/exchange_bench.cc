// exchange_bench: a generated catalogue as CSV, imported into an empty
// folder and exported again, by our commands and by SQLite over the same
// file with the benchmark's schema (sqlite_side.h), in the same run. Prints
//   import-1M lintel <median> sqlite <median> ratio <lintel/sqlite>
//   export-1M lintel <median> sqlite <median> ratio <lintel/sqlite>
// (the name says the door count), the peak RSS of each side at a tenth of
// the doors and at all of them, then the targets with PASS or FAIL.
//
// Each run is a fresh process, so that its peak RSS is its own. SQLite's
// import reads the CSV with the same reader as ours and inserts every row in
// one transaction into the table and its indexes, made empty beforehand;
// its export walks the name index and writes the same CSV, into a new file
// beside the old one, synced and renamed into place as ours is. SQLite is
// opened with SQLITE_OPEN_NOMUTEX, synchronous=FULL and a 16 MiB cache.
//
// Usage: exchange_bench [--doors=N]   (or LINTEL_BENCH_DOORS=N; default
// 1000000)
// Internal: exchange_bench --child import|export lintel|sqlite DIR CSV runs
// one and prints its time in ns and its peak RSS in KiB.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/harness.h"
#include "bench/sqlite_side.h"
#include "exchange/csv.h"
#include "exchange/door_csv.h"
#include "report/printers.h"
#include "store/base/file_system.h"
#include "store/door_file.h"

namespace lintel::bench {
namespace {

constexpr uint64_t kSeed = 0x4c696e74656cull;
constexpr int kRounds = 3;
constexpr size_t kBlock = 1 << 20;

const char kHeader[] =
    "name,version,date,author,registration,cost,bbs,phone,comments\r\n";

// The memo's 8 rows of 40, each without its trailing blanks, trailing blank
// rows dropped, joined by LF: the comments column.
std::string CommentsOf(std::string_view memo) {
  std::vector<std::string_view> rows;
  for (size_t r = 0; r < 8; ++r) {
    rows.push_back(Trimmed(memo.substr(r * 40, 40)));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string s;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) s.push_back('\n');
    s.append(rows[r]);
  }
  return s;
}

// The catalogue's text is ASCII, which is its own UTF-8.
void WriteCsv(const Catalogue& catalogue, uint64_t doors,
              const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::string buffer = kHeader;
  for (uint64_t i = 0; i < doors; ++i) {
    const Door d = catalogue.Make(i);
    for (const Field f : kFields) {
      exchange::AppendCsvField(Trimmed(FieldOf(d.record, f)), &buffer);
      buffer.push_back(',');
    }
    exchange::AppendCsvField(
        CommentsOf(std::string_view(d.memo.data(), d.memo.size())), &buffer);
    buffer.append("\r\n");
    if (buffer.size() >= kBlock) {
      out.write(buffer.data(), std::streamsize(buffer.size()));
      buffer.clear();
    }
  }
  out.write(buffer.data(), std::streamsize(buffer.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

exchange::Output Quiet() {
  return {[](std::string_view) {},
          [](std::string_view line) {
            std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
          },
          [](std::string_view) {}};
}

exchange::CsvReader::Source FileSource(int fd) {
  return [fd](char* buffer, size_t n) -> std::ptrdiff_t {
    return read(fd, buffer, n);
  };
}

void LintelImport(const std::string& dir, const std::string& csv) {
  auto fs = store::NewPosixFileSystem(dir);
  const int fd = open(csv.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + csv);
  const int code = exchange::ImportDoors(
      *fs, csv, FileSource(fd), std::filesystem::file_size(csv), Quiet());
  close(fd);
  if (code != 0) throw std::runtime_error("lintel's import failed");
}

void LintelExport(const std::string& dir, const std::string& csv) {
  auto fs = store::NewPosixFileSystem(dir);
  auto to = report::NewFilePrinter(csv);
  if (exchange::ExportDoors(*fs, *to, Quiet()) != 0) {
    throw std::runtime_error("lintel's export failed");
  }
}

class Sqlite {
 public:
  explicit Sqlite(const std::string& dir) {
    const std::string path = dir + "/doors.db";
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path);
    }
    Exec("PRAGMA synchronous=FULL; PRAGMA cache_size=-16384");
  }
  ~Sqlite() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }
    statements_.push_back(s);
    return s;
  }
  void Step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) {
      throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(db_));
    }
    sqlite3_reset(s);
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

void SqliteImport(const std::string& dir, const std::string& csv) {
  Sqlite db(dir);
  sqlite3_stmt* insert = db.Prepare(
      "INSERT INTO doors (d_name, d_ver, d_date, d_author, d_regnum, d_cost, "
      "d_bbs, dbbsphn, d_commts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  const int fd = open(csv.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + csv);
  exchange::CsvReader reader(FileSource(fd));
  db.Exec("BEGIN");
  if (reader.Next() != exchange::CsvReader::Result::kRow) {
    throw std::runtime_error("no header in " + csv);
  }
  while (reader.Next() == exchange::CsvReader::Result::kRow) {
    const std::vector<std::string>& f = reader.fields();
    for (int i = 0; i < 9; ++i) {
      sqlite3_bind_text(insert, i + 1, f[size_t(i)].data(),
                        int(f[size_t(i)].size()), SQLITE_STATIC);
    }
    db.Step(insert);
  }
  db.Exec("COMMIT");
  close(fd);
}

void SqliteExport(const std::string& dir, const std::string& csv) {
  Sqlite db(dir);
  sqlite3_stmt* scan = db.Prepare(
      "SELECT d_name, d_ver, d_date, d_author, d_regnum, d_cost, d_bbs, "
      "dbbsphn, d_commts FROM doors ORDER BY d_name COLLATE NOCASE");
  const std::string temp = csv + ".new";
  const int fd =
      open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + temp);
  std::string buffer = kHeader;
  auto flush = [&] {
    if (write(fd, buffer.data(), buffer.size()) != ssize_t(buffer.size())) {
      throw std::runtime_error("cannot write " + temp);
    }
    buffer.clear();
  };
  while (sqlite3_step(scan) == SQLITE_ROW) {
    for (int i = 0; i < 9; ++i) {
      const char* text =
          reinterpret_cast<const char*>(sqlite3_column_text(scan, i));
      const int n = sqlite3_column_bytes(scan, i);
      exchange::AppendCsvField(std::string_view(text ? text : "", size_t(n)),
                               &buffer);
      buffer.append(i < 8 ? "," : "\r\n");
    }
    if (buffer.size() >= kBlock) flush();
  }
  flush();
  if (fdatasync(fd) != 0 || close(fd) != 0 ||
      std::rename(temp.c_str(), csv.c_str()) != 0) {
    throw std::runtime_error("cannot finish " + csv);
  }
  // As our export's file back end makes the rename durable.
  SyncFolderOf(csv);
}

// Runs one side's command in this process: "ns peak-KiB".
void Child(std::string_view op, std::string_view side, const std::string& dir,
           const std::string& csv) {
  const double start = NowNs();
  if (op == "import") {
    side == "lintel" ? LintelImport(dir, csv) : SqliteImport(dir, csv);
  } else if (op == "export") {
    side == "lintel" ? LintelExport(dir, csv) : SqliteExport(dir, csv);
  } else {
    throw std::runtime_error("no operation " + std::string(op));
  }
  // What the command wrote reaches the disk in the time, as its own syncs
  // say it must; the rest of the folder is the same for both.
  const double took = NowNs() - start;
  std::printf("%.0f %lld\n", took,
              static_cast<long long>(ProcStatusKiB("VmHWM")));
}

struct Sample {
  double ns = 0;
  int64_t peak_kib = 0;
};

Sample RunChild(const char* op, const char* side, const std::string& dir,
                const std::string& csv) {
  Sample s;
  long long kib = 0;
  if (std::sscanf(RunSelf({"--child", op, side, dir, csv}).c_str(), "%lf %lld",
                  &s.ns, &kib) != 2) {
    throw std::runtime_error(std::string("the ") + op + " child of " + side +
                             " failed");
  }
  s.peak_kib = kib;
  return s;
}

// An empty folder for each side: nothing for ours, the schema and its
// indexes for SQLite's.
void EmptyStores(const std::string& lintel, const std::string& sqlite) {
  std::filesystem::remove_all(lintel);
  std::filesystem::remove_all(sqlite);
  std::filesystem::create_directory(lintel);
  std::filesystem::create_directory(sqlite);
  SqliteSide(sqlite).Build(Catalogue(kSeed), 0);
}

struct Measured {
  std::array<std::vector<double>, 2> import_ns, export_ns;
  std::array<int64_t, 2> import_peak{}, export_peak{};
  bool same = false;
};

Measured Measure(uint64_t doors, int rounds) {
  TempDir dir("exchange");
  const std::string csv = dir.path() + "/doors.csv";
  const std::array<std::string, 2> stores = {dir.path() + "/lintel",
                                             dir.path() + "/sqlite"};
  const std::array<std::string, 2> outs = {dir.path() + "/lintel.csv",
                                           dir.path() + "/sqlite.csv"};
  const char* names[2] = {"lintel", "sqlite"};
  Say("writing %llu doors as CSV", static_cast<unsigned long long>(doors));
  WriteCsv(Catalogue(kSeed), doors, csv);
  Say("  %.1f MB", double(std::filesystem::file_size(csv)) / 1e6);
  Measured m;
  for (int round = 0; round < rounds; ++round) {
    EmptyStores(stores[0], stores[1]);
    for (int turn = 0; turn < 2; ++turn) {
      const int s = (turn + round) % 2;
      const Sample in = RunChild("import", names[s], stores[size_t(s)], csv);
      const Sample out =
          RunChild("export", names[s], stores[size_t(s)], outs[size_t(s)]);
      Say("  round %d %s: import %s (%s), export %s (%s)", round, names[s],
          FormatDuration(in.ns).c_str(), FormatMiB(double(in.peak_kib)).c_str(),
          FormatDuration(out.ns).c_str(),
          FormatMiB(double(out.peak_kib)).c_str());
      m.import_ns[size_t(s)].push_back(in.ns);
      m.export_ns[size_t(s)].push_back(out.ns);
      m.import_peak[size_t(s)] =
          std::max(m.import_peak[size_t(s)], in.peak_kib);
      m.export_peak[size_t(s)] =
          std::max(m.export_peak[size_t(s)], out.peak_kib);
    }
  }
  m.same = SameBytes(outs[0], outs[1]);
  return m;
}

int Run(uint64_t doors) {
  const uint64_t small = std::max<uint64_t>(1000, doors / 10);
  Say("a tenth of the doors, for the memory comparison");
  const Measured tenth = Measure(small, 1);
  const Measured all = Measure(doors, kRounds);

  const std::string n = CountName(doors);
  auto line = [](const std::string& name,
                 const std::array<std::vector<double>, 2>& ns) {
    const double a = Median(ns[0]), b = Median(ns[1]);
    std::printf("%s\n", ResultLine(name, FormatDuration(a), FormatDuration(b),
                                   b > 0 ? a / b : 0)
                            .c_str());
    return b > 0 ? a / b : 0;
  };
  const double import_ratio = line("import-" + n, all.import_ns);
  const double export_ratio = line("export-" + n, all.export_ns);
  auto peak_line = [](const std::string& name,
                      const std::array<int64_t, 2>& kib) {
    std::printf(
        "%s\n",
        ResultLine(name, FormatMiB(double(kib[0])), FormatMiB(double(kib[1])),
                   kib[1] > 0 ? double(kib[0]) / double(kib[1]) : 0)
            .c_str());
  };
  peak_line("import-peak-rss-" + CountName(small), tenth.import_peak);
  peak_line("import-peak-rss-" + n, all.import_peak);
  peak_line("export-peak-rss-" + CountName(small), tenth.export_peak);
  peak_line("export-peak-rss-" + n, all.export_peak);

  char text[256];
  std::printf("targets (%llu doors):\n",
              static_cast<unsigned long long>(doors));
  Verdict(all.same && tenth.same, "both sides exported the same bytes");
  std::snprintf(text, sizeof text, "import at most SQLite's time: %.2f",
                import_ratio);
  Verdict(import_ratio <= 1.0, text);
  std::snprintf(text, sizeof text, "export at most SQLite's time: %.2f",
                export_ratio);
  Verdict(export_ratio <= 1.0, text);
  const int64_t limit = 64 * 1024;
  for (const auto& [what, peak, small_peak] :
       {std::tuple{"import", all.import_peak[0], tenth.import_peak[0]},
        std::tuple{"export", all.export_peak[0], tenth.export_peak[0]}}) {
    std::snprintf(text, sizeof text,
                  "%s peak RSS at most 64 MiB and not growing with the doors: "
                  "%s at %llu, %s at %llu%s",
                  what, FormatMiB(double(peak)).c_str(),
                  static_cast<unsigned long long>(doors),
                  FormatMiB(double(small_peak)).c_str(),
                  static_cast<unsigned long long>(small),
                  GrowthNote(small).c_str());
    Verdict(
        peak <= limit && (!GrowthJudged(small) || peak <= small_peak + 4096),
        text);
  }
  return 0;
}

}  // namespace
}  // namespace lintel::bench

int main(int argc, char** argv) {
  using namespace lintel::bench;
  try {
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
      Child(argv[2], argv[3], argv[4], argv[5]);
      return 0;
    }
    uint64_t doors = EnvCount("LINTEL_BENCH_DOORS", 1000000);
    for (int i = 1; i < argc; ++i) {
      if (!DoorsFlag(argv[i], &doors)) {
        std::fprintf(stderr, "usage: exchange_bench [--doors=N]\n");
        return 2;
      }
    }
    return Run(doors);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exchange_bench: %s\n", e.what());
    return 1;
  }
}
