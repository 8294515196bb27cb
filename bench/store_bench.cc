// store_bench: our store against SQLite over one generated catalogue, in the
// same run. Prints one line per operation,
//   <operation> lintel <median> sqlite <median> ratio <lintel/sqlite>
// then the targets with PASS or FAIL. Progress and details go to stderr. The
// exit code says only whether the run itself worked, not whether the targets
// were met.
//
// Usage: store_bench [--doors=N]   (or LINTEL_BENCH_DOORS=N; default 1000000)
// Internal: store_bench --browse-child lintel|sqlite DIR DOORS browses the
// store in DIR in a fresh process and prints its peak RSS in KiB;
// store_bench --rebuild-child lintel|sqlite DIR THREADS does so for a
// rebuild of the keys (SQLite's with THREADS sorter threads).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/harness.h"
#include "bench/lintel_side.h"
#include "bench/rebuild_floor.h"
#include "bench/side.h"
#include "bench/sqlite_side.h"

namespace lintel::bench {
namespace {

constexpr uint64_t kSeed = 0x4c696e74656cull;
// Workload prefixes are numbered from here, apart from the cross-check's.
constexpr uint64_t kWorkloadFirst = 1000000;
constexpr int kCrossChecks = 500;
constexpr int kBrowseSteps = 3000;

struct Config {
  uint64_t doors = 1000000;
  int rounds = 5;       // each timed operation alternates sides this often
  int page_ops = 1000;  // list pages and reads per side per round
  // Durable adds per side per round: enough that SQLite's checkpoints (one
  // in about 200 commits) show in the mean and the 99th percentile.
  int adds = 100;
  int opens = 20;    // open plus first page per side per round
  int rebuilds = 5;  // per side, in all
};

std::unique_ptr<Side> MakeSide(std::string_view which, const std::string& dir) {
  if (which == "lintel") return std::make_unique<LintelSide>(dir);
  if (which == "sqlite") return std::make_unique<SqliteSide>(dir);
  throw std::runtime_error("no side named " + std::string(which));
}

// The child's browsing: prefix searches, and pages back, author pages and
// reading by position from random doors, like an operator at the lists.
int BrowseChild(std::string_view which, const std::string& dir,
                uint64_t doors) {
  Catalogue catalogue(kSeed);
  int64_t before = ProcStatusKiB("VmRSS");
  std::unique_ptr<Side> side = MakeSide(which, dir);
  side->Open();
  Page page;
  Door door;
  for (int i = 0; i < kBrowseSteps; ++i) {
    side->NamePage(catalogue.Prefix(kWorkloadFirst + i, doors), page);
    Entry anchor = FindDoor(
        *side, catalogue.Make(catalogue.Pick(kWorkloadFirst + i, doors)));
    side->NamePageBefore(anchor, page);
    side->AuthorPage(anchor, page);
    side->ReadByPosition(anchor.position, door);
  }
  int64_t peak = ProcStatusKiB("VmHWM");
  side->Close();
  std::printf("%lld %lld\n", static_cast<long long>(peak),
              static_cast<long long>(before));
  return 0;
}

// The child's rebuild: opens the store and rebuilds both keys (SQLite's
// with `threads` sorter threads).
int RebuildChild(std::string_view which, const std::string& dir, int threads) {
  int64_t before = ProcStatusKiB("VmRSS");
  std::unique_ptr<Side> side = MakeSide(which, dir);
  side->Open();
  if (which == "sqlite") {
    static_cast<SqliteSide&>(*side).RebuildKeys(threads);
  } else {
    side->RebuildKeys();
  }
  int64_t peak = ProcStatusKiB("VmHWM");
  side->Close();
  std::printf("%lld %lld\n", static_cast<long long>(peak),
              static_cast<long long>(before));
  return 0;
}

// Peak RSS in KiB of a fresh process that browses the store in `dir` (or,
// with `flag` --rebuild-child, rebuilds its keys); `count` the doors to
// browse or SQLite's sorter threads.
int64_t ChildPeakKiB(const char* what, const std::string& flag,
                     std::string_view which, const std::string& dir,
                     uint64_t count) {
  const std::string side(which);
  const std::string out = RunSelf({flag, side, dir, std::to_string(count)});
  long long peak = -1, before = -1;
  if (std::sscanf(out.c_str(), "%lld %lld", &peak, &before) != 2) {
    throw std::runtime_error(std::string("the ") + what + " child for " + side +
                             " failed");
  }
  Say("  %s %s: peak RSS %s (%s before opening)", side.c_str(), what,
      FormatMiB(double(peak)).c_str(), FormatMiB(double(before)).c_str());
  return peak;
}

int64_t BrowsePeakKiB(std::string_view which, const std::string& dir,
                      uint64_t doors) {
  return ChildPeakKiB("browsing", "--browse-child", which, dir, doors);
}

int64_t RebuildPeakKiB(std::string_view which, const std::string& dir,
                       int threads) {
  return ChildPeakKiB(threads > 0 ? "rebuild with sorter threads" : "rebuild",
                      "--rebuild-child", which, dir, uint64_t(threads));
}

// Flushes what the builds left dirty, so that writeback does not land in the
// middle of the measured syncs.
void SyncFileSystem(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

void BuildBoth(const Catalogue& catalogue, uint64_t doors, LintelSide& lintel,
               const std::string& lintel_dir, SqliteSide& sqlite,
               const std::string& sqlite_dir) {
  double start = NowNs();
  lintel.Build(catalogue, doors, [&](uint64_t done) {
    Say("  lintel: %llu doors added (%s)",
        static_cast<unsigned long long>(done),
        FormatDuration(NowNs() - start).c_str());
  });
  double lintel_ns = NowNs() - start;
  start = NowNs();
  sqlite.Build(catalogue, doors);
  double sqlite_ns = NowNs() - start;
  start = NowNs();
  SyncFileSystem(lintel_dir);
  Say("built %llu doors: lintel %s (%.1f MB), sqlite %s (%.1f MB); synced "
      "in %s",
      static_cast<unsigned long long>(doors), FormatDuration(lintel_ns).c_str(),
      DirectoryBytes(lintel_dir) / 1e6, FormatDuration(sqlite_ns).c_str(),
      DirectoryBytes(sqlite_dir) / 1e6,
      FormatDuration(NowNs() - start).c_str());
}

using SideSamples = std::array<std::vector<double>, 2>;

// Times `op(side, item)` on both sides in rounds of `per_round` items,
// alternating which side goes first. The first round warms up untimed, and
// every round takes new items (up to (rounds + 1) * per_round), so that no
// round finds its pages cached by the round before.
SideSamples Measure(const Config& config, int per_round,
                    const std::function<void(int, int)>& op) {
  SideSamples samples;
  for (int round = -1; round < config.rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      int s = (turn + std::max(round, 0)) % 2;
      for (int item = 0; item < per_round; ++item) {
        double start = NowNs();
        op(s, (round + 1) * per_round + item);
        double took = NowNs() - start;
        if (round >= 0) samples[s].push_back(took);
      }
    }
  }
  return samples;
}

enum class Unit { kTime, kKiB, kCount, kMB };

struct Line {
  std::string operation;
  double lintel;
  double sqlite;
  Unit unit;  // kTime: nanoseconds
};

std::string Format(const Line& line, double value) {
  char text[32];
  switch (line.unit) {
    case Unit::kTime:
      return FormatDuration(value);
    case Unit::kKiB:
      std::snprintf(text, sizeof text, "%.1f", value / 1024);
      return text;
    case Unit::kCount:
      std::snprintf(text, sizeof text, "%.2f", value);
      return text;
    case Unit::kMB:
      std::snprintf(text, sizeof text, "%.1f", value / 1e6);
      return text;
  }
  return "";
}

double Ratio(const Line& line) {
  return line.sqlite > 0 ? line.lintel / line.sqlite : 0;
}

// One run of the benchmark, in named steps that each add their lines.
class StoreBench {
 public:
  explicit StoreBench(const Config& config)
      : config_(config),
        catalogue_(kSeed),
        small_(std::max<uint64_t>(1000, config.doors / 10)),
        lintel_(lintel_dir_.path()),
        sqlite_(sqlite_dir_.path()) {}

  void MeasureSmallBrowse();
  void BuildAndOpen();
  void CrossCheck();
  void MeasurePages();
  void MeasureAdds();
  void MeasureRebuild();
  void MeasureOpen();
  void MeasureMemory();
  void PrintLines() const;
  void PrintTargets() const;

 private:
  void AddTimes(const char* operation, const SideSamples& s) {
    lines_.push_back({operation, Median(s[0]), Median(s[1]), Unit::kTime});
    Say("%s: lintel %s, sqlite %s", operation,
        FormatDuration(Median(s[0])).c_str(),
        FormatDuration(Median(s[1])).c_str());
  }
  // The line of `operation`; every step has added its lines by the time
  // they are printed.
  const Line* LineOf(std::string_view operation) const {
    for (const Line& line : lines_) {
      if (line.operation == operation) return &line;
    }
    throw std::logic_error("no line " + std::string(operation));
  }
  double RatioOf(std::string_view operation) const {
    return Ratio(*LineOf(operation));
  }
  double LintelOf(std::string_view operation) const {
    return LineOf(operation)->lintel;
  }

  const Config& config_;
  Catalogue catalogue_;
  uint64_t small_;  // doors of the memory comparison
  TempDir lintel_dir_{"lintel"}, sqlite_dir_{"sqlite"};
  LintelSide lintel_;
  SqliteSide sqlite_;
  std::array<Side*, 2> sides_{&lintel_, &sqlite_};
  std::vector<Line> lines_;
  std::vector<std::string> differences_;
  // The workload: per item a prefix and a random door, found in each side.
  std::vector<std::string> prefixes_;
  std::array<std::vector<Entry>, 2> anchors_;
  // Syncs of each of our adds, before the close's share; the most in one add.
  std::vector<double> our_syncs_;
  std::array<double, 2> most_syncs_{};
  std::array<int64_t, 2> small_peak_{}, peak_{};
  std::array<int64_t, 2> rebuild_peak_{}, rebuild_peak_threads_{};
  int64_t small_rebuild_peak_ = 0;  // ours, at a tenth of the doors
  double rebuild_floor_ = 0;
};

// Peak RSS at a tenth of the doors, to see whether it grows with them.
void StoreBench::MeasureSmallBrowse() {
  Say("building %llu doors for the memory comparison",
      static_cast<unsigned long long>(small_));
  TempDir lintel_dir("lintel"), sqlite_dir("sqlite");
  LintelSide lintel(lintel_dir.path());
  SqliteSide sqlite(sqlite_dir.path());
  BuildBoth(catalogue_, small_, lintel, lintel_dir.path(), sqlite,
            sqlite_dir.path());
  small_peak_ = {BrowsePeakKiB("lintel", lintel_dir.path(), small_),
                 BrowsePeakKiB("sqlite", sqlite_dir.path(), small_)};
  small_rebuild_peak_ = RebuildPeakKiB("lintel", lintel_dir.path(), 0);
}

void StoreBench::BuildAndOpen() {
  Say("building %llu doors", static_cast<unsigned long long>(config_.doors));
  BuildBoth(catalogue_, config_.doors, lintel_, lintel_dir_.path(), sqlite_,
            sqlite_dir_.path());
  lintel_.Open();
  sqlite_.Open();
  std::string plans = sqlite_.Plans();
  Say("sqlite query plans:\n%s", plans.c_str());
  for (int i = 0; i < (config_.rounds + 1) * config_.page_ops; ++i) {
    prefixes_.push_back(catalogue_.Prefix(kWorkloadFirst + i, config_.doors));
    Door door =
        catalogue_.Make(catalogue_.Pick(kWorkloadFirst + i, config_.doors));
    anchors_[0].push_back(FindDoor(lintel_, door));
    anchors_[1].push_back(FindDoor(sqlite_, door));
  }
}

void StoreBench::CrossCheck() {
  Say("checking that both stores give the same answers");
  differences_ = CompareSides(lintel_, sqlite_, catalogue_, config_.doors, 0,
                              kCrossChecks);
  for (const std::string& d : differences_) Say("DIFFERENCE %s", d.c_str());
}

void StoreBench::MeasurePages() {
  Say("measuring list pages and reads");
  Page page;
  Door door;
  AddTimes("name-page", Measure(config_, config_.page_ops, [&](int s, int i) {
             sides_[s]->NamePage(prefixes_[i], page);
           }));
  AddTimes("name-page-back",
           Measure(config_, config_.page_ops, [&](int s, int i) {
             sides_[s]->NamePageBefore(anchors_[s][i], page);
           }));
  AddTimes("author-page", Measure(config_, config_.page_ops, [&](int s, int i) {
             sides_[s]->AuthorPage(anchors_[s][i], page);
           }));
  AddTimes("read-by-position",
           Measure(config_, config_.page_ops, [&](int s, int i) {
             sides_[s]->ReadByPosition(anchors_[s][i].position, door);
           }));
}

void StoreBench::MeasureAdds() {
  Say("measuring durable adds");
  std::array<std::vector<double>, 2> syncs_per_add;
  std::array<uint64_t, 2> next_add{config_.doors + 1000, config_.doors + 1000};
  // Which files each of our adds synced, by how often that sequence came.
  std::map<std::string, int> sync_patterns;
  std::string first_add_syncs;
  lintel_.TakeSyncLog();
  SideSamples add_ns = Measure(config_, config_.adds, [&](int s, int) {
    Door fresh = catalogue_.Make(next_add[s]++);
    uint64_t before = sides_[s]->Syncs();
    sides_[s]->Add(fresh);
    syncs_per_add[s].push_back(double(sides_[s]->Syncs() - before));
    if (s == 0) {
      std::string log = lintel_.TakeSyncLog();
      if (syncs_per_add[0].size() == 1) first_add_syncs = log;
      ++sync_patterns[log];
    }
  });
  // The work either side leaves for later: our key files' pages written and
  // synced at close, SQLite's checkpoint at close. Each add of the session
  // (the warm-up round's included) bears its share of the close.
  std::array<double, 2> close_ns{}, close_syncs{};
  for (int s = 0; s < 2; ++s) {
    uint64_t before = sides_[s]->Syncs();
    double start = NowNs();
    sides_[s]->Close();
    close_ns[s] = NowNs() - start;
    close_syncs[s] = double(sides_[s]->Syncs() - before);
    sides_[s]->Open();
  }
  // The warm-up round's adds count for the limit: every add must keep to it.
  for (int s = 0; s < 2; ++s) {
    most_syncs_[s] =
        *std::max_element(syncs_per_add[s].begin(), syncs_per_add[s].end());
  }
  our_syncs_ = syncs_per_add[0];
  for (int s = 0; s < 2; ++s) {
    const double adds = double(syncs_per_add[s].size());
    for (double& t : add_ns[s]) t += close_ns[s] / adds;
    for (double& n : syncs_per_add[s]) n += close_syncs[s] / adds;
    Say("%s close after %.0f adds: %s and %.0f syncs", sides_[s]->name().data(),
        adds, FormatDuration(close_ns[s]).c_str(), close_syncs[s]);
  }
  AddTimes("durable-add", add_ns);
  lines_.push_back(
      {"durable-add-mean", Mean(add_ns[0]), Mean(add_ns[1]), Unit::kTime});
  lines_.push_back({"durable-add-p99", Percentile(add_ns[0], 0.99),
                    Percentile(add_ns[1], 0.99), Unit::kTime});
  lines_.push_back({"syncs-per-add", Median(syncs_per_add[0]),
                    Median(syncs_per_add[1]), Unit::kCount});
  lines_.push_back({"syncs-per-add-mean", Mean(syncs_per_add[0]),
                    Mean(syncs_per_add[1]), Unit::kCount});
  Say("durable add, the close's share included: lintel p25 %s p75 %s, "
      "sqlite p25 %s p75 %s",
      FormatDuration(Percentile(add_ns[0], 0.25)).c_str(),
      FormatDuration(Percentile(add_ns[0], 0.75)).c_str(),
      FormatDuration(Percentile(add_ns[1], 0.25)).c_str(),
      FormatDuration(Percentile(add_ns[1], 0.75)).c_str());
  Say("syncs per add, the close's share included: lintel median %.2f mean "
      "%.2f, sqlite median %.2f mean %.2f; most in one add: lintel %.0f, "
      "sqlite %.0f",
      Median(syncs_per_add[0]), Mean(syncs_per_add[0]),
      Median(syncs_per_add[1]), Mean(syncs_per_add[1]), most_syncs_[0],
      most_syncs_[1]);
  Say("our adds synced: first add after opening: %s", first_add_syncs.c_str());
  for (const auto& [log, count] : sync_patterns) {
    Say("  %4d adds: %s", count, log.c_str());
  }
}

// Our rebuild of both keys against SQLite's REINDEX, with its default of no
// sorter threads and with four, and against the floor of this machine, in
// turns, so that all three see the same machine. Our rebuild and the floor
// run back to back, so that both meet the same moment of a shared disk.
void StoreBench::MeasureRebuild() {
  Say("measuring the rebuild of both keys");
  // One rebuild first, untimed: the floor writes as much as a rebuild
  // leaves in the key files.
  lintel_.RebuildKeys();
  const std::array<uint64_t, 2> key_bytes = {
      std::filesystem::file_size(lintel_dir_.path() + "/LN.K01"),
      std::filesystem::file_size(lintel_dir_.path() + "/LN.K02")};
  SideSamples rebuild, threads;
  std::vector<double> floor;
  std::vector<FloorTimes> floor_steps;
  auto timed = [&](const std::function<void()>& op) {
    // No step inherits the writeback of the one before it.
    SyncFileSystem(lintel_dir_.path());
    const double start = NowNs();
    op();
    return NowNs() - start;
  };
  for (int r = 0; r < config_.rebuilds; ++r) {
    for (int turn = 0; turn < 3; ++turn) {
      switch ((turn + r) % 3) {
        case 0:
          for (int pair = 0; pair < 2; ++pair) {
            if ((pair + r) % 2 == 0) {
              rebuild[0].push_back(timed([&] { lintel_.RebuildKeys(); }));
            } else {
              SyncFileSystem(lintel_dir_.path());
              floor_steps.push_back(
                  RebuildFloor(lintel_dir_.path(), key_bytes));
              floor.push_back(floor_steps.back().total());
            }
          }
          break;
        case 1:
          rebuild[1].push_back(timed([&] { sqlite_.RebuildKeys(); }));
          break;
        case 2:
          threads[1].push_back(timed([&] { sqlite_.RebuildKeys(4); }));
          break;
      }
    }
  }
  threads[0] = rebuild[0];
  rebuild_floor_ = Median(floor);
  AddTimes("rebuild-keys", rebuild);
  AddTimes("rebuild-keys-threads4", threads);
  Say("rebuild floor (read LN.DAT, sort both keys in memory, write and sync "
      "%.1f MB): %s",
      double(key_bytes[0] + key_bytes[1]) / 1e6,
      FormatDuration(rebuild_floor_).c_str());
  for (const FloorTimes& f : floor_steps) {
    Say("  floor steps: read %s, sort %s, write %s, sync %s",
        FormatDuration(f.read).c_str(), FormatDuration(f.sort).c_str(),
        FormatDuration(f.write).c_str(), FormatDuration(f.sync).c_str());
  }
  // The rebuilt keys must still give the same answers.
  std::vector<std::string> after = CompareSides(
      lintel_, sqlite_, catalogue_, config_.doors, kCrossChecks, 100);
  for (const std::string& d : after)
    Say("DIFFERENCE after rebuild %s", d.c_str());
  differences_.insert(differences_.end(), after.begin(), after.end());
}

void StoreBench::MeasureOpen() {
  Say("measuring open plus first page");
  lintel_.Close();
  sqlite_.Close();
  Page page;
  SideSamples s;
  for (int round = -1; round < config_.rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      int k = (turn + std::max(round, 0)) % 2;
      for (int i = 0; i < config_.opens; ++i) {
        double start = NowNs();
        sides_[k]->Open();
        sides_[k]->FirstPage(page);
        double took = NowNs() - start;
        sides_[k]->Close();
        if (round >= 0) s[k].push_back(took);
      }
    }
  }
  AddTimes("open-first-page", s);
}

void StoreBench::MeasureMemory() {
  Say("measuring peak RSS while browsing %llu doors",
      static_cast<unsigned long long>(config_.doors));
  peak_ = {BrowsePeakKiB("lintel", lintel_dir_.path(), config_.doors),
           BrowsePeakKiB("sqlite", sqlite_dir_.path(), config_.doors)};
  lines_.push_back({"browse-peak-rss-" + std::to_string(small_),
                    double(small_peak_[0]), double(small_peak_[1]),
                    Unit::kKiB});
  lines_.push_back({"browse-peak-rss-" + std::to_string(config_.doors),
                    double(peak_[0]), double(peak_[1]), Unit::kKiB});

  Say("measuring peak RSS while rebuilding the keys of %llu doors",
      static_cast<unsigned long long>(config_.doors));
  rebuild_peak_ = {RebuildPeakKiB("lintel", lintel_dir_.path(), 0),
                   RebuildPeakKiB("sqlite", sqlite_dir_.path(), 0)};
  rebuild_peak_threads_ = {rebuild_peak_[0],
                           RebuildPeakKiB("sqlite", sqlite_dir_.path(), 4)};
  lines_.push_back({"rebuild-peak-rss", double(rebuild_peak_[0]),
                    double(rebuild_peak_[1]), Unit::kKiB});
  lines_.push_back({"rebuild-peak-rss-threads4",
                    double(rebuild_peak_threads_[0]),
                    double(rebuild_peak_threads_[1]), Unit::kKiB});
  for (const char* name : {"LN.DAT", "LN.K01", "LN.K02", "LN.MEM"}) {
    const auto bytes =
        std::filesystem::file_size(lintel_dir_.path() + "/" + name);
    Say("  %s: %.1f bytes a door", name,
        double(bytes) / double(std::max<uint64_t>(config_.doors, 1)));
  }
  lines_.push_back({"file-set-size", double(DirectoryBytes(lintel_dir_.path())),
                    double(DirectoryBytes(sqlite_dir_.path())), Unit::kMB});
}

void StoreBench::PrintLines() const {
  for (const Line& line : lines_) {
    std::printf("%s\n", ResultLine(line.operation, Format(line, line.lintel),
                                   Format(line, line.sqlite), Ratio(line))
                            .c_str());
  }
  const double rebuild = LintelOf("rebuild-keys");
  std::printf("rebuild-floor lintel %s floor %s ratio %.2f\n",
              FormatDuration(rebuild).c_str(),
              FormatDuration(rebuild_floor_).c_str(),
              rebuild_floor_ > 0 ? rebuild / rebuild_floor_ : 0);
}

void StoreBench::PrintTargets() const {
  char text[256];
  std::printf("targets (%llu doors):\n",
              static_cast<unsigned long long>(config_.doors));
  double np = RatioOf("name-page"), nb = RatioOf("name-page-back"),
         ap = RatioOf("author-page");
  std::snprintf(text, sizeof text,
                "a list page at most 1.0 of SQLite's time with its covering "
                "indexes: name-page %.2f, name-page-back %.2f, author-page "
                "%.2f",
                np, nb, ap);
  Verdict(std::max({np, nb, ap}) <= 1.0, text);
  double da = RatioOf("durable-add"), dm = RatioOf("durable-add-mean"),
         dp = RatioOf("durable-add-p99");
  std::snprintf(text, sizeof text,
                "a durable add, its share of the close included, against "
                "SQLite's (WAL, synchronous FULL): median %.2f (at most 1.0), "
                "mean %.2f (at most 0.7), p99 %.2f (at most 0.5)",
                da, dm, dp);
  Verdict(da <= 1.0 && dm <= 0.7 && dp <= 0.5, text);
  const Line* syncs = LineOf("syncs-per-add-mean");
  std::snprintf(text, sizeof text,
                "syncs-per-add-mean lintel %.2f (at most 1.1) sqlite %.2f",
                syncs->lintel, syncs->sqlite);
  Verdict(syncs->lintel <= 1.1, text);
  double rk = RatioOf("rebuild-keys");
  const double rebuild = LintelOf("rebuild-keys");
  const double rf = rebuild_floor_ > 0 ? rebuild / rebuild_floor_ : 0;
  std::snprintf(text, sizeof text,
                "rebuild of both keys at most 0.25 of SQLite's default "
                "REINDEX (%.2f) and at most 2 of the floor (%.2f)",
                rk, rf);
  Verdict(rk <= 0.25 && rf <= 2.0, text);
  // "Not growing": within 4 MiB from a tenth of the doors to all of them
  // (a builder that grows 5 MiB a million doors fails from 1M on).
  std::snprintf(text, sizeof text,
                "peak RSS of the rebuild at most 64 MiB and not growing with "
                "the doors: %s at %llu, %s at %llu%s",
                FormatMiB(double(rebuild_peak_[0])).c_str(),
                static_cast<unsigned long long>(config_.doors),
                FormatMiB(double(small_rebuild_peak_)).c_str(),
                static_cast<unsigned long long>(small_),
                GrowthNote(small_).c_str());
  Verdict(rebuild_peak_[0] <= 64 * 1024 &&
              (!GrowthJudged(small_) ||
               rebuild_peak_[0] <= small_rebuild_peak_ + 4 * 1024),
          text);
  double most_after_first =
      *std::max_element(our_syncs_.begin() + 1, our_syncs_.end());
  std::snprintf(text, sizeof text,
                "a durable add with no more than two syncs: at most %.0f in "
                "%zu adds (the first after opening %.0f, the others at most "
                "%.0f)",
                most_syncs_[0], our_syncs_.size(), our_syncs_[0],
                most_after_first);
  Verdict(most_syncs_[0] <= 2, text);
  double of = RatioOf("open-first-page");
  std::snprintf(text, sizeof text,
                "open plus first page at most 0.3 of SQLite's: %.2f", of);
  Verdict(of <= 0.3, text);
  // "Not growing": within 1 MiB from a tenth of the doors to all of them.
  bool flat = !GrowthJudged(small_) || peak_[0] <= small_peak_[0] + 1024;
  std::snprintf(text, sizeof text,
                "peak RSS while browsing at most 16 MiB and not growing with "
                "the doors: %s at %llu, %s at %llu%s",
                FormatMiB(double(peak_[0])).c_str(),
                static_cast<unsigned long long>(config_.doors),
                FormatMiB(double(small_peak_[0])).c_str(),
                static_cast<unsigned long long>(small_),
                GrowthNote(small_).c_str());
  Verdict(peak_[0] <= 16 * 1024 && flat, text);
  const double fs = RatioOf("file-set-size");
  std::snprintf(text, sizeof text,
                "file-set-size at most 1.3 of SQLite's: %.2f", fs);
  Verdict(fs <= 1.3, text);
  std::snprintf(text, sizeof text,
                "both stores give the same pages and records: %zu "
                "differences (details on stderr)",
                differences_.size());
  Verdict(differences_.empty(), text);
}

int Run(const Config& config) {
  StoreBench bench(config);
  bench.MeasureSmallBrowse();
  bench.BuildAndOpen();
  bench.CrossCheck();
  bench.MeasurePages();
  bench.MeasureAdds();
  bench.MeasureRebuild();
  bench.MeasureOpen();
  bench.MeasureMemory();
  bench.PrintLines();
  bench.PrintTargets();
  return 0;
}

}  // namespace
}  // namespace lintel::bench

int main(int argc, char** argv) {
  using namespace lintel::bench;
  try {
    if (argc == 5 && std::strcmp(argv[1], "--browse-child") == 0) {
      return BrowseChild(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    }
    if (argc == 5 && std::strcmp(argv[1], "--rebuild-child") == 0) {
      return RebuildChild(argv[2], argv[3], std::atoi(argv[4]));
    }
    Config config;
    config.doors = EnvCount("LINTEL_BENCH_DOORS", config.doors);
    for (int i = 1; i < argc; ++i) {
      if (DoorsFlag(argv[i], &config.doors)) continue;
      std::fprintf(stderr, "usage: store_bench [--doors=N]\n");
      return 2;
    }
    if (config.doors > kMostDoors) {
      std::fprintf(stderr, "store_bench: at most %llu doors\n",
                   static_cast<unsigned long long>(kMostDoors));
      return 2;
    }
    return Run(config);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "store_bench: %s\n", e.what());
    return 1;
  }
}
