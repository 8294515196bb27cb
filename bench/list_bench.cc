// list_bench: the door list by name over a generated catalogue (1,000,000
// doors with memos by default), the real list procedure driven key by key
// through a scripted terminal whose output goes through the real ANSI writer
// (16 colours), with a fake clock so that the typing pause costs no time.
// For each key it prints
//   list-<key> lintel <median> sqlite-page <median> ratio <r> bytes <n> reads
//   <k>
//   list-store-<key> lintel <median> sqlite <median> ratio <r>
// where lintel on the first line is the whole keystroke (the list's work,
// the screen and the writer's bytes, from the key being read to the next key
// being asked for), sqlite-page is SQLite reading the rows the key brought
// on the screen (a seek on the first of them by name and the row after row:
// one for a one-row scroll, 17 for a page; prepared statement, warm cache)
// in the same run, bytes the median of what the writer sent for that key and
// reads the most door records the store read for it. The second line sets
// our store alone reading the same rows the same way (a seek by name and the
// rows) against the same SQLite figure; both read every round's rows after
// the rounds, key by key in turn, each through one connection kept open.
// Then the targets with PASS or FAIL. Details go to stderr; the exit code
// says only whether the run itself worked.
//
// Usage: list_bench [--doors=N] [--dir=DIR]
//   --dir keeps the built catalogues in DIR/lintel and DIR/sqlite and reuses
//   them on the next run with the same N.
// Internal: list_bench --rss-child DIR DOORS runs the list once over the
// catalogue in DIR and prints its peak RSS in KiB.
//
// Under callgrind (valgrind --tool=callgrind --collect-atstart=no) only the
// measured keys are counted, every kind or the one LINTEL_BENCH_COLLECT
// names (pgdn, locate-char, ...), or with sqlite- before the name
// SQLite's reads of the same rows, or with store- before it our store's;
// the number of keys counted goes to stderr, so that the total divided by
// it is the instructions of one key.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/counting_file_system.h"
#include "bench/harness.h"
#include "bench/lintel_side.h"
#include "bench/sqlite_side.h"
#include "lists/lists.h"
#include "program/program.h"
#include "screen/terminal/ansi_writer.h"
#include "screen/terminal/keys.h"
#include "screen/terminal/testing/fake_clock.h"
#include "store/base/file_system.h"
#include "store/base/status.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace lintel::bench {
namespace {

namespace key = screen::key;

constexpr uint64_t kSeed = 0x4c696e74656cull;
// Workload prefixes are numbered from here.
constexpr uint64_t kWorkloadFirst = 2000000;
constexpr int kRounds = 5;         // measured rounds, after one warm-up
constexpr int kJumpsPerKind = 60;  // per round
constexpr int kRepeats = 4;  // measured keys after each jump (scrolls, pages)
constexpr int32_t kQuiet = 60;  // hundredths: longer than the typing pause

enum Kind : int {
  kDown17,
  kUp1,
  kPgDn,
  kPgUp,
  kCtrlPgDn,
  kCtrlPgUp,
  kLocateChar,
  kBackspace,
  kKinds,
  kUnmeasured = -1,
};
constexpr const char* kKindNames[kKinds] = {
    "down-row-17", "up-row-1",  "pgdn",        "pgup",
    "ctrl-pgdn",   "ctrl-pgup", "locate-char", "backspace"};
// A one-row scroll or a page, for the byte targets and the rows SQLite
// reads.
constexpr bool kIsScroll[kKinds] = {true,  true,  false, false,
                                    false, false, false, false};
// The list row (from 0) that a key brings on the screen first: the bottom
// row for a scroll down, the top row for everything else.
constexpr int kFirstNewRow[kKinds] = {kPageRows - 1, 0, 0, 0, 0, 0, 0, 0};
// The screen row and columns of the list's first row's name.
constexpr int kListTop = 5;
constexpr int kNameFirstColumn = 2, kNameEndColumn = 32;

struct Step {
  int16_t code = 0;
  int32_t idle = 0;  // above 0: no key for this many hundredths
  int kind = kUnmeasured;
};

struct Sample {
  double ns = 0;
  double writer_ns = 0;  // of which the ANSI writer
  uint64_t bytes = 0;
  uint64_t reads = 0;
  uint64_t file_reads = 0;  // reads of the files: key pages, mostly
  uint64_t frames = 0;      // flushes of the screen
  // The first row the key brought on the screen: its name, trimmed, and
  // how many rows it brought.
  std::string first_name;
  int rows = 0;
};

// What is counted under callgrind: the keys of every kind (kKinds) or of
// the one LINTEL_BENCH_COLLECT names, of the whole keystroke, SQLite's
// reads of its rows or our store's; keys counted so far.
enum class Counted { kKeystroke, kSqlite, kStore };
int collect_kind = kKinds;
Counted collect_what = Counted::kKeystroke;
uint64_t collected = 0;

bool Collected(int kind, Counted what) {
  return RUNNING_ON_VALGRIND && kind != kUnmeasured && what == collect_what &&
         (collect_kind == kKinds || collect_kind == kind);
}

// The terminal the list runs on: replays the script, sends every frame
// through the ANSI writer and counts its bytes, and times each measured key
// from its reading to the next key being asked for.
class BenchTerminal final : public screen::Terminal {
 public:
  explicit BenchTerminal(screen::FakeClock& clock)
      : clock_(clock), writer_(screen::TermTraits{}) {}

  void Load(std::vector<Step> script) {
    script_.assign(script.begin(), script.end());
  }
  void Watch(const store::DoorFile* file, const CountingFileSystem* fs) {
    file_ = file;
    fs_ = fs;
  }
  std::array<std::vector<Sample>, kKinds>& samples() { return samples_; }
  uint64_t total_bytes() const { return bytes_; }

  void Show(const screen::Grid& grid, const screen::Cursor& cursor) override {
    const double start = NowNs();
    bytes_ += writer_.Update(grid, cursor).size();
    writer_ns_ += NowNs() - start;
    ++frames_;
    // The screen's own grid: it still holds this frame when the next key is
    // asked for, and a copy would be counted in the key's time.
    grid_ = &grid;
  }

  int16_t ReadKey() override {
    EndMeasure();
    PassIdle(-1);
    if (script_.empty()) throw std::runtime_error("the key script ran out");
    const Step step = script_.front();
    script_.pop_front();
    if (step.kind != kUnmeasured) {
      measuring_ = step.kind;
      start_bytes_ = bytes_;
      start_writer_ns_ = writer_ns_;
      start_frames_ = frames_;
      start_reads_ = file_ != nullptr ? file_->RecordsRead() : 0;
      start_file_reads_ = fs_ != nullptr ? fs_->reads() : 0;
      start_ns_ = NowNs();
      if (Collected(measuring_, Counted::kKeystroke)) {
        CALLGRIND_TOGGLE_COLLECT;
        ++collected;
      }
    }
    return step.code;
  }

  int16_t PeekKey() override {
    if (script_.empty() || script_.front().idle > 0) return 0;
    return script_.front().code;
  }

  bool WaitForKey(int32_t hundredths) override {
    const int32_t left = PassIdle(hundredths);
    if (!script_.empty()) return script_.front().idle == 0;
    if (left > 0) clock_.Advance(left);
    return false;
  }

  void Beep(int, int) override {}
  bool TakeBreak() override { return false; }

 private:
  int32_t PassIdle(int32_t hundredths) {
    while (!script_.empty() && script_.front().idle > 0 && hundredths != 0) {
      Step& quiet = script_.front();
      const int32_t step =
          hundredths < 0 ? quiet.idle : std::min(hundredths, quiet.idle);
      clock_.Advance(step);
      quiet.idle -= step;
      if (hundredths > 0) hundredths -= step;
      if (quiet.idle == 0) script_.pop_front();
    }
    return hundredths;
  }

  void EndMeasure() {
    if (measuring_ == kUnmeasured) return;
    if (Collected(measuring_, Counted::kKeystroke)) CALLGRIND_TOGGLE_COLLECT;
    Sample s;
    s.ns = NowNs() - start_ns_;
    s.writer_ns = writer_ns_ - start_writer_ns_;
    s.bytes = bytes_ - start_bytes_;
    s.frames = frames_ - start_frames_;
    s.reads = (file_ != nullptr ? file_->RecordsRead() : 0) - start_reads_;
    s.file_reads = (fs_ != nullptr ? fs_->reads() : 0) - start_file_reads_;
    std::string name;
    const int row = kListTop + kFirstNewRow[measuring_];
    for (int c = kNameFirstColumn; c < kNameEndColumn && grid_ != nullptr;
         ++c) {
      name.push_back(char((*grid_)[row][c].ch));
    }
    s.first_name = std::string(Trimmed(name));
    s.rows = kIsScroll[measuring_] ? 1 : kPageRows;
    samples_[measuring_].push_back(std::move(s));
    measuring_ = kUnmeasured;
  }

  screen::FakeClock& clock_;
  screen::AnsiWriter writer_;
  const store::DoorFile* file_ = nullptr;
  const CountingFileSystem* fs_ = nullptr;
  std::deque<Step> script_;
  const screen::Grid* grid_ = nullptr;
  uint64_t bytes_ = 0;
  double writer_ns_ = 0;
  uint64_t frames_ = 0;
  int measuring_ = kUnmeasured;
  double start_ns_ = 0;
  uint64_t start_bytes_ = 0;
  double start_writer_ns_ = 0;
  uint64_t start_frames_ = 0;
  uint64_t start_reads_ = 0;
  uint64_t start_file_reads_ = 0;
  std::array<std::vector<Sample>, kKinds> samples_;
};

// One round's keys: for each kind, jumps to random names (typed prefixes)
// followed by the measured keys.
std::vector<Step> Script(const Catalogue& catalogue, uint64_t doors,
                         uint64_t first) {
  std::vector<Step> s;
  auto push = [&](int16_t code, int kind = kUnmeasured) {
    s.push_back({code, 0, kind});
  };
  auto quiet = [&] { s.push_back({0, kQuiet, kUnmeasured}); };
  uint64_t n = first;
  for (int j = 0; j < kJumpsPerKind; ++j) {
    for (int kind = 0; kind < kKinds; ++kind) {
      const std::string prefix = catalogue.Prefix(n++, doors);
      push(key::kCtrlPgUp);  // blanks the locate text
      if (kind == kLocateChar) {
        for (std::size_t i = 0; i + 1 < prefix.size(); ++i) push(prefix[i]);
        push(static_cast<uint8_t>(prefix.back()), kind);
        quiet();
        continue;
      }
      for (char c : prefix) push(static_cast<uint8_t>(c));
      quiet();
      switch (kind) {
        case kDown17:
          for (int i = 0; i < 16; ++i) push(key::kDown);
          for (int i = 0; i < kRepeats; ++i) push(key::kDown, kind);
          break;
        case kUp1:
          push(key::kHome);
          for (int i = 0; i < kRepeats; ++i) push(key::kUp, kind);
          break;
        case kPgDn:
          for (int i = 0; i < kRepeats; ++i) push(key::kPgDn, kind);
          break;
        case kPgUp:
          for (int i = 0; i < kRepeats; ++i) push(key::kPgUp, kind);
          break;
        case kCtrlPgDn:
          push(key::kCtrlPgDn, kind);
          break;
        case kCtrlPgUp:
          push(key::kCtrlPgUp, kind);
          break;
        case kBackspace:
          push(key::kBackspace, kind);
          quiet();
          break;
      }
    }
  }
  push(key::kCtrlEsc);
  return s;
}

void Fatal(std::string_view operation, int16_t code, std::string_view text) {
  throw std::runtime_error(store::FatalReport(operation, code, text));
}

// Runs the list by name over the catalogue in `dir` with `script`; the
// samples of its measured keys.
std::array<std::vector<Sample>, kKinds> RunList(const std::string& dir,
                                                std::vector<Step> script) {
  screen::FakeClock clock;
  BenchTerminal term(clock);
  std::unique_ptr<store::FileSystem> posix = store::NewPosixFileSystem(dir);
  CountingFileSystem fs(*posix, /*skip_syncs=*/false);
  program::Program p(term, clock, fs);
  p.LN.SetFatalHandler(Fatal);
  p.LN.Open();
  if (p.LN.ErrorCode() != 0) {
    throw std::runtime_error("lintel: open: " + std::string(p.LN.ErrorText()));
  }
  term.Watch(&p.LN, &fs);
  term.Load(std::move(script));
  lists::SHO_D_NAME(p);
  p.LN.Close();
  return std::move(term.samples());
}

int RssChild(const std::string& dir, uint64_t doors) {
  Catalogue catalogue(kSeed);
  RunList(dir, Script(catalogue, doors, kWorkloadFirst));
  std::printf("%lld\n", static_cast<long long>(ProcStatusKiB("VmHWM")));
  return 0;
}

// Peak RSS in KiB of a fresh process that runs one round of the list over
// the catalogue in `dir`.
int64_t ListPeakKiB(const std::string& dir, uint64_t doors) {
  const std::string out = RunSelf({"--rss-child", dir, std::to_string(doors)});
  long long peak = -1;
  if (std::sscanf(out.c_str(), "%lld", &peak) != 1) {
    throw std::runtime_error("the list child printed no peak");
  }
  return peak;
}

// The catalogue of `doors` doors in `dir`/lintel and `dir`/sqlite, built
// unless a build of the same size is there.
void Build(const Catalogue& catalogue, uint64_t doors, const std::string& dir) {
  const std::string lintel_dir = dir + "/lintel", sqlite_dir = dir + "/sqlite";
  const std::string marker = dir + "/built-" + std::to_string(doors);
  if (std::filesystem::exists(marker)) {
    Say("reusing the catalogues of %llu doors in %s",
        static_cast<unsigned long long>(doors), dir.c_str());
    return;
  }
  std::filesystem::remove_all(lintel_dir);
  std::filesystem::remove_all(sqlite_dir);
  std::filesystem::create_directories(lintel_dir);
  std::filesystem::create_directories(sqlite_dir);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("built-")) {
      std::filesystem::remove(entry.path());
    }
  }
  double start = NowNs();
  LintelSide lintel(lintel_dir);
  lintel.Build(catalogue, doors, [&](uint64_t done) {
    Say("  lintel: %llu doors added (%s)",
        static_cast<unsigned long long>(done),
        FormatDuration(NowNs() - start).c_str());
  });
  SqliteSide sqlite(sqlite_dir);
  sqlite.Build(catalogue, doors);
  Say("built %llu doors in %s", static_cast<unsigned long long>(doors),
      FormatDuration(NowNs() - start).c_str());
  std::ofstream(marker) << doors << "\n";
}

// Reads every file in `dir` once, so that both catalogues start the
// measured rounds in the system's page cache, as a catalogue in daily use
// is: a page read from the disk for the first time would otherwise cost
// whichever side happens to read it first.
void WarmFiles(const std::string& dir) {
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) ||
           in.gcount() > 0) {
    }
  }
}

int Run(uint64_t doors, const std::string& keep_dir) {
  Catalogue catalogue(kSeed);
  std::unique_ptr<TempDir> temp;
  std::string dir = keep_dir;
  if (dir.empty()) {
    temp = std::make_unique<TempDir>("lists");
    dir = temp->path();
  }
  Build(catalogue, doors, dir);
  const std::string lintel_dir = dir + "/lintel";
  WarmFiles(lintel_dir);
  WarmFiles(dir + "/sqlite");
  if (const char* kind = std::getenv("LINTEL_BENCH_COLLECT")) {
    if (std::string_view(kind).starts_with("sqlite-")) {
      collect_what = Counted::kSqlite;
      kind += 7;
    } else if (std::string_view(kind).starts_with("store-")) {
      collect_what = Counted::kStore;
      kind += 6;
    }
    collect_kind = static_cast<int>(
        std::find_if(
            std::begin(kKindNames), std::end(kKindNames),
            [kind](const char* n) { return std::strcmp(n, kind) == 0; }) -
        std::begin(kKindNames));
    if (collect_kind == kKinds) {
      throw std::runtime_error(std::string("no such kind of key: ") + kind);
    }
  }

  SqliteSide sqlite(dir + "/sqlite");
  sqlite.Open();
  std::array<std::vector<double>, kKinds> ours, theirs, store, bytes, writer,
      file_reads;
  std::array<uint64_t, kKinds> most_reads{}, most_bytes{}, frames{};
  int mismatches = 0;
  Page page;
  // One read of the rows a key brought, timed, by our store or SQLite.
  auto read_rows = [&](Side& side, const Sample& s, int kind, Counted what) {
    const bool counted = Collected(kind, what);
    if (counted) {
      CALLGRIND_TOGGLE_COLLECT;
      ++collected;
    }
    const double start = NowNs();
    side.NameRows(s.first_name, s.rows, page);
    const double took = NowNs() - start;
    if (counted) CALLGRIND_TOGGLE_COLLECT;
    if (page.empty() || Trimmed(FieldOf(page[0].record, kName)) !=
                            std::string_view(s.first_name)) {
      ++mismatches;
    }
    return took;
  };
  const int per_round = kJumpsPerKind * kKinds * 2;
  std::vector<std::array<std::vector<Sample>, kKinds>> rounds;
  for (int round = -1; round < kRounds; ++round) {
    const uint64_t first = kWorkloadFirst + uint64_t(round + 1) * per_round;
    rounds.push_back(RunList(lintel_dir, Script(catalogue, doors, first)));
  }
  // The rows of every round's keys read again by our store and by SQLite,
  // each through one connection kept open over all the rounds, so that
  // both read them with the caches the rounds before left (the list holds
  // the lock on the files while it runs, hence after it).
  LintelSide lintel(lintel_dir);
  lintel.Open();
  for (size_t r = 0; r < rounds.size(); ++r) {
    const bool warm_up = r == 0;
    for (int k = 0; k < kKinds; ++k) {
      for (const Sample& s : rounds[r][k]) {
        // Each side goes first for half the keys.
        const bool lintel_first = theirs[k].size() % 2 == 0;
        double alone = 0;
        if (lintel_first) alone = read_rows(lintel, s, k, Counted::kStore);
        const double took = read_rows(sqlite, s, k, Counted::kSqlite);
        if (!lintel_first) alone = read_rows(lintel, s, k, Counted::kStore);
        if (warm_up) continue;
        ours[k].push_back(s.ns);
        writer[k].push_back(s.writer_ns);
        file_reads[k].push_back(double(s.file_reads));
        theirs[k].push_back(took);
        store[k].push_back(alone);
        bytes[k].push_back(double(s.bytes));
        most_reads[k] = std::max(most_reads[k], s.reads);
        most_bytes[k] = std::max(most_bytes[k], s.bytes);
        frames[k] += s.frames;
      }
    }
  }
  lintel.Close();
  sqlite.Close();
  if (RUNNING_ON_VALGRIND) {
    Say("callgrind counted %llu keys",
        static_cast<unsigned long long>(collected));
  }

  Say("peak RSS of one round of the list, in a fresh process:");
  const int64_t peak = ListPeakKiB(lintel_dir, doors);
  Say("  %llu doors: %s", static_cast<unsigned long long>(doors),
      FormatMiB(double(peak)).c_str());
  const uint64_t small = std::max<uint64_t>(1000, doors / 100);
  int64_t small_peak = 0;
  {
    TempDir small_dir("lists-small");
    Build(catalogue, small, small_dir.path());
    small_peak = ListPeakKiB(small_dir.path() + "/lintel", small);
  }
  Say("  %llu doors: %s", static_cast<unsigned long long>(small),
      FormatMiB(double(small_peak)).c_str());

  bool scroll_bytes = true, page_bytes = true, reads = true;
  // The highest ratio of each figure and its key.
  double worst_ratio = 0, worst_store = 0;
  int worst_ratio_key = 0, worst_store_key = 0;
  for (int k = 0; k < kKinds; ++k) {
    const double a = Median(ours[k]), b = Median(theirs[k]);
    const double ratio = b > 0 ? a / b : 0;
    const double mean_a = Mean(ours[k]), mean_b = Mean(theirs[k]);
    const double median_bytes = Median(bytes[k]);
    std::printf(
        "list-%s lintel %s sqlite-page %s ratio %.2f bytes %.0f reads "
        "%llu\n",
        kKindNames[k], FormatDuration(a).c_str(), FormatDuration(b).c_str(),
        ratio, median_bytes, static_cast<unsigned long long>(most_reads[k]));
    Say("  list-%s: %zu keys; means lintel %s sqlite-page %s; writer median "
        "%s; bytes at most %llu; %.1f frames and %.2f file reads a key",
        kKindNames[k], ours[k].size(), FormatDuration(mean_a).c_str(),
        FormatDuration(mean_b).c_str(),
        FormatDuration(Median(writer[k])).c_str(),
        static_cast<unsigned long long>(most_bytes[k]),
        double(frames[k]) / double(std::max<size_t>(1, ours[k].size())),
        Mean(file_reads[k]));
    const double alone = Median(store[k]);
    const double store_ratio = b > 0 ? alone / b : 0;
    std::printf("list-store-%s lintel %s sqlite %s ratio %.2f\n", kKindNames[k],
                FormatDuration(alone).c_str(), FormatDuration(b).c_str(),
                store_ratio);
    if (ratio > worst_ratio) {
      worst_ratio = ratio;
      worst_ratio_key = k;
    }
    if (store_ratio > worst_store) {
      worst_store = store_ratio;
      worst_store_key = k;
    }
    if (kIsScroll[k]) {
      scroll_bytes = scroll_bytes && median_bytes <= 600;
    } else {
      page_bytes = page_bytes && median_bytes <= 2500;
    }
    reads = reads && most_reads[k] <= 18;
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "every key, the whole keystroke: ratio at most 0.80 (highest "
                "list-%s %.2f)",
                kKindNames[worst_ratio_key], worst_ratio);
  Verdict(worst_ratio <= 0.8, text);
  std::snprintf(text, sizeof text,
                "every key, our store alone: ratio at most 0.50 (highest "
                "list-store-%s %.2f)",
                kKindNames[worst_store_key], worst_store);
  Verdict(worst_store <= 0.5, text);
  Verdict(scroll_bytes, "one-row scroll: at most 600 bytes");
  Verdict(page_bytes, "page: at most 2,500 bytes");
  Verdict(reads, "every key: at most 18 door records read");
  std::snprintf(
      text, sizeof text, "peak RSS flat in the doors: %s at %llu, %s at %llu",
      FormatMiB(double(peak)).c_str(), static_cast<unsigned long long>(doors),
      FormatMiB(double(small_peak)).c_str(),
      static_cast<unsigned long long>(small));
  Verdict(double(peak) <= double(small_peak) * 1.25 + 2048, text);
  std::snprintf(text, sizeof text,
                "both stores read the rows the list showed: %d differences",
                mismatches);
  Verdict(mismatches == 0, text);
  return 0;
}

}  // namespace
}  // namespace lintel::bench

int main(int argc, char** argv) {
  using namespace lintel::bench;
  try {
    if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0) {
      return RssChild(argv[2], std::strtoull(argv[3], nullptr, 10));
    }
    uint64_t doors = EnvCount("LINTEL_BENCH_DOORS", 1000000);
    std::string dir;
    for (int i = 1; i < argc; ++i) {
      std::string_view arg = argv[i];
      if (DoorsFlag(arg, &doors)) {
        continue;
      } else if (arg.starts_with("--dir=") && arg.size() > 6) {
        dir = std::string(arg.substr(6));
        continue;
      }
      std::fprintf(stderr, "usage: list_bench [--doors=N] [--dir=DIR]\n");
      return 2;
    }
    return Run(doors, dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "list_bench: %s\n", e.what());
    return 1;
  }
}
