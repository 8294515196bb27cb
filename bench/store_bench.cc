// store_bench: our store against SQLite over one generated catalogue, in the
// same run. Prints one line per operation,
//   <operation> lintel <median> sqlite <median> ratio <lintel/sqlite>
// then the targets with PASS or FAIL. Progress and details go to stderr. The
// exit code says only whether the run itself worked, not whether the targets
// were met.
//
// Usage: store_bench [--doors=N]   (or LINTEL_BENCH_DOORS=N; default 1000000)
// Internal: store_bench --browse-child lintel|sqlite DIR DOORS browses the
// store in DIR in a fresh process and prints its peak RSS in KiB.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/harness.h"
#include "bench/lintel_side.h"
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
  int adds = 40;        // durable adds per side per round
  int opens = 20;       // open plus first page per side per round
  int rebuilds = 3;     // per side, in all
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

// The child's rebuild: opens the store and rebuilds both keys.
int RebuildChild(std::string_view which, const std::string& dir) {
  int64_t before = ProcStatusKiB("VmRSS");
  std::unique_ptr<Side> side = MakeSide(which, dir);
  side->Open();
  side->RebuildKeys();
  int64_t peak = ProcStatusKiB("VmHWM");
  side->Close();
  std::printf("%lld %lld\n", static_cast<long long>(peak),
              static_cast<long long>(before));
  return 0;
}

// Peak RSS in KiB of a fresh process that browses the store in `dir` (or,
// with `flag` --rebuild-child, rebuilds its keys).
int64_t ChildPeakKiB(const char* what, const std::string& flag,
                     std::string_view which, const std::string& dir,
                     uint64_t doors) {
  const std::string side(which);
  const std::string out = RunSelf({flag, side, dir, std::to_string(doors)});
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
                       uint64_t doors) {
  return ChildPeakKiB("rebuild", "--rebuild-child", which, dir, doors);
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

int Run(const Config& config) {
  Catalogue catalogue(kSeed);
  std::vector<Line> lines;
  uint64_t small = std::max<uint64_t>(1000, config.doors / 10);

  // Peak RSS at a tenth of the doors, to see whether it grows with them.
  std::array<int64_t, 2> small_peak{};
  {
    Say("building %llu doors for the memory comparison",
        static_cast<unsigned long long>(small));
    TempDir lintel_dir("lintel"), sqlite_dir("sqlite");
    LintelSide lintel(lintel_dir.path());
    SqliteSide sqlite(sqlite_dir.path());
    BuildBoth(catalogue, small, lintel, lintel_dir.path(), sqlite,
              sqlite_dir.path());
    small_peak = {BrowsePeakKiB("lintel", lintel_dir.path(), small),
                  BrowsePeakKiB("sqlite", sqlite_dir.path(), small)};
  }

  Say("building %llu doors", static_cast<unsigned long long>(config.doors));
  TempDir lintel_dir("lintel"), sqlite_dir("sqlite");
  LintelSide lintel(lintel_dir.path());
  SqliteSide sqlite(sqlite_dir.path());
  BuildBoth(catalogue, config.doors, lintel, lintel_dir.path(), sqlite,
            sqlite_dir.path());
  lintel.Open();
  sqlite.Open();
  std::array<Side*, 2> sides{&lintel, &sqlite};

  std::string plans = sqlite.Plans();
  Say("sqlite query plans:\n%s", plans.c_str());

  Say("checking that both stores give the same answers");
  std::vector<std::string> differences =
      CompareSides(lintel, sqlite, catalogue, config.doors, 0, kCrossChecks);
  for (const std::string& d : differences) Say("DIFFERENCE %s", d.c_str());

  // The workload: per item a prefix and a random door, found in each side.
  std::vector<std::string> prefixes;
  std::array<std::vector<Entry>, 2> anchors;
  for (int i = 0; i < (config.rounds + 1) * config.page_ops; ++i) {
    prefixes.push_back(catalogue.Prefix(kWorkloadFirst + i, config.doors));
    Door door =
        catalogue.Make(catalogue.Pick(kWorkloadFirst + i, config.doors));
    anchors[0].push_back(FindDoor(lintel, door));
    anchors[1].push_back(FindDoor(sqlite, door));
  }
  Page page;
  Door door;
  auto add_times = [&](const char* operation, const SideSamples& s) {
    lines.push_back({operation, Median(s[0]), Median(s[1]), Unit::kTime});
    Say("%s: lintel %s, sqlite %s", operation,
        FormatDuration(Median(s[0])).c_str(),
        FormatDuration(Median(s[1])).c_str());
  };
  Say("measuring list pages and reads");
  add_times("name-page", Measure(config, config.page_ops, [&](int s, int i) {
              sides[s]->NamePage(prefixes[i], page);
            }));
  add_times("name-page-back",
            Measure(config, config.page_ops, [&](int s, int i) {
              sides[s]->NamePageBefore(anchors[s][i], page);
            }));
  add_times("author-page", Measure(config, config.page_ops, [&](int s, int i) {
              sides[s]->AuthorPage(anchors[s][i], page);
            }));
  add_times("read-by-position",
            Measure(config, config.page_ops, [&](int s, int i) {
              sides[s]->ReadByPosition(anchors[s][i].position, door);
            }));

  Say("measuring durable adds");
  std::array<std::vector<double>, 2> syncs_per_add;
  std::array<uint64_t, 2> next_add{config.doors + 1000, config.doors + 1000};
  // Which files each of our adds synced, by how often that sequence came.
  std::map<std::string, int> sync_patterns;
  std::string first_add_syncs;
  lintel.TakeSyncLog();
  SideSamples add_ns = Measure(config, config.adds, [&](int s, int) {
    Door fresh = catalogue.Make(next_add[s]++);
    uint64_t before = sides[s]->Syncs();
    sides[s]->Add(fresh);
    syncs_per_add[s].push_back(double(sides[s]->Syncs() - before));
    if (s == 0) {
      std::string log = lintel.TakeSyncLog();
      if (syncs_per_add[0].size() == 1) first_add_syncs = log;
      ++sync_patterns[log];
    }
  });
  // The work either side leaves for later: our key files' pages written and
  // synced at close, SQLite's checkpoint at close. Each add of the session
  // (the warm-up round's included) bears its share of the close.
  std::array<double, 2> close_ns{}, close_syncs{};
  for (int s = 0; s < 2; ++s) {
    uint64_t before = sides[s]->Syncs();
    double start = NowNs();
    sides[s]->Close();
    close_ns[s] = NowNs() - start;
    close_syncs[s] = double(sides[s]->Syncs() - before);
    sides[s]->Open();
  }
  // The warm-up round's adds count for the limit: every add must keep to it.
  double most_syncs =
      *std::max_element(syncs_per_add[0].begin(), syncs_per_add[0].end());
  double most_syncs_sqlite =
      *std::max_element(syncs_per_add[1].begin(), syncs_per_add[1].end());
  const std::vector<double> our_syncs = syncs_per_add[0];  // before the share
  for (int s = 0; s < 2; ++s) {
    const double adds = double(syncs_per_add[s].size());
    for (double& t : add_ns[s]) t += close_ns[s] / adds;
    for (double& n : syncs_per_add[s]) n += close_syncs[s] / adds;
    Say("%s close after %.0f adds: %s and %.0f syncs", sides[s]->name().data(),
        adds, FormatDuration(close_ns[s]).c_str(), close_syncs[s]);
  }
  add_times("durable-add", add_ns);
  lines.push_back(
      {"durable-add-mean", Mean(add_ns[0]), Mean(add_ns[1]), Unit::kTime});
  lines.push_back({"syncs-per-add", Median(syncs_per_add[0]),
                   Median(syncs_per_add[1]), Unit::kCount});
  lines.push_back({"syncs-per-add-mean", Mean(syncs_per_add[0]),
                   Mean(syncs_per_add[1]), Unit::kCount});
  Say("syncs per add, the close's share included: lintel median %.2f mean "
      "%.2f, sqlite median %.2f mean %.2f; most in one add: lintel %.0f, "
      "sqlite %.0f",
      Median(syncs_per_add[0]), Mean(syncs_per_add[0]),
      Median(syncs_per_add[1]), Mean(syncs_per_add[1]), most_syncs,
      most_syncs_sqlite);

  Say("our adds synced: first add after opening: %s", first_add_syncs.c_str());
  for (const auto& [log, count] : sync_patterns) {
    Say("  %4d adds: %s", count, log.c_str());
  }

  Say("measuring the rebuild of both keys");
  SideSamples rebuild;
  for (int r = 0; r < config.rebuilds; ++r) {
    for (int turn = 0; turn < 2; ++turn) {
      int s = (turn + r) % 2;
      double start = NowNs();
      sides[s]->RebuildKeys();
      rebuild[s].push_back(NowNs() - start);
    }
  }
  add_times("rebuild-keys", rebuild);
  // The rebuilt keys must still give the same answers.
  std::vector<std::string> after_rebuild =
      CompareSides(lintel, sqlite, catalogue, config.doors, kCrossChecks, 100);
  for (const std::string& d : after_rebuild) {
    Say("DIFFERENCE after rebuild %s", d.c_str());
  }
  differences.insert(differences.end(), after_rebuild.begin(),
                     after_rebuild.end());

  Say("measuring open plus first page");
  lintel.Close();
  sqlite.Close();
  add_times("open-first-page", [&] {
    SideSamples s;
    for (int round = -1; round < config.rounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        int k = (turn + std::max(round, 0)) % 2;
        for (int i = 0; i < config.opens; ++i) {
          double start = NowNs();
          sides[k]->Open();
          sides[k]->FirstPage(page);
          double took = NowNs() - start;
          sides[k]->Close();
          if (round >= 0) s[k].push_back(took);
        }
      }
    }
    return s;
  }());

  Say("measuring peak RSS while browsing %llu doors",
      static_cast<unsigned long long>(config.doors));
  std::array<int64_t, 2> peak{
      BrowsePeakKiB("lintel", lintel_dir.path(), config.doors),
      BrowsePeakKiB("sqlite", sqlite_dir.path(), config.doors)};
  std::string small_name = "browse-peak-rss-" + std::to_string(small);
  std::string full_name = "browse-peak-rss-" + std::to_string(config.doors);
  lines.push_back(
      {small_name, double(small_peak[0]), double(small_peak[1]), Unit::kKiB});
  lines.push_back({full_name, double(peak[0]), double(peak[1]), Unit::kKiB});

  Say("measuring peak RSS while rebuilding the keys of %llu doors",
      static_cast<unsigned long long>(config.doors));
  std::array<int64_t, 2> rebuild_peak{
      RebuildPeakKiB("lintel", lintel_dir.path(), config.doors),
      RebuildPeakKiB("sqlite", sqlite_dir.path(), config.doors)};
  lines.push_back({"rebuild-peak-rss", double(rebuild_peak[0]),
                   double(rebuild_peak[1]), Unit::kKiB});
  std::array<uint64_t, 2> sizes{DirectoryBytes(lintel_dir.path()),
                                DirectoryBytes(sqlite_dir.path())};
  lines.push_back(
      {"file-set-size", double(sizes[0]), double(sizes[1]), Unit::kMB});

  for (const Line& line : lines) {
    std::string lintel_text = Format(line, line.lintel);
    std::string sqlite_text = Format(line, line.sqlite);
    std::printf("%s\n", ResultLine(line.operation, lintel_text, sqlite_text,
                                   Ratio(line))
                            .c_str());
  }

  auto ratio_of = [&](std::string_view op) {
    for (const Line& line : lines) {
      if (line.operation == op) return Ratio(line);
    }
    return 0.0;
  };
  char text[256];
  std::printf("targets (%llu doors):\n",
              static_cast<unsigned long long>(config.doors));
  double np = ratio_of("name-page"), nb = ratio_of("name-page-back"),
         ap = ratio_of("author-page");
  std::snprintf(text, sizeof text,
                "a list page at most 1.0 of SQLite's time with its covering "
                "indexes: name-page %.2f, name-page-back %.2f, author-page "
                "%.2f",
                np, nb, ap);
  Verdict(std::max({np, nb, ap}) <= 1.0, text);
  double da = ratio_of("durable-add");
  std::snprintf(text, sizeof text,
                "a durable add, its share of the close included, at most 1.0 "
                "of SQLite's (WAL, synchronous FULL): %.2f",
                da);
  Verdict(da <= 1.0, text);
  double rk = ratio_of("rebuild-keys");
  std::snprintf(text, sizeof text,
                "rebuild of both keys at most 0.5 of SQLite's REINDEX: %.2f",
                rk);
  Verdict(rk <= 0.5, text);
  std::snprintf(text, sizeof text, "peak RSS of the rebuild at most 64 MiB: %s",
                FormatMiB(double(rebuild_peak[0])).c_str());
  Verdict(rebuild_peak[0] <= 64 * 1024, text);
  double most_after_first =
      *std::max_element(our_syncs.begin() + 1, our_syncs.end());
  std::snprintf(text, sizeof text,
                "a durable add with no more than two syncs: at most %.0f in "
                "%zu adds (the first after opening %.0f, the others at most "
                "%.0f)",
                most_syncs, our_syncs.size(), our_syncs[0], most_after_first);
  Verdict(most_syncs <= 2, text);
  double of = ratio_of("open-first-page");
  std::snprintf(text, sizeof text,
                "open plus first page no slower than SQLite: %.2f", of);
  Verdict(of <= 1.0, text);
  // "Not growing": within 1 MiB from a tenth of the doors to all of them.
  bool flat = peak[0] <= small_peak[0] + 1024;
  std::snprintf(text, sizeof text,
                "peak RSS while browsing at most 16 MiB and not growing with "
                "the doors: %s at %llu, %s at %llu",
                FormatMiB(double(peak[0])).c_str(),
                static_cast<unsigned long long>(config.doors),
                FormatMiB(double(small_peak[0])).c_str(),
                static_cast<unsigned long long>(small));
  Verdict(peak[0] <= 16 * 1024 && flat, text);
  std::snprintf(text, sizeof text,
                "both stores give the same pages and records: %zu "
                "differences (details on stderr)",
                differences.size());
  Verdict(differences.empty(), text);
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
      return RebuildChild(argv[2], argv[3]);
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
