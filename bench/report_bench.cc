// report_bench: the door master list of a generated catalogue written to a
// file, by our report (RPT_D_NAME through the file back end, as with
// LINTEL_PRINTER) and by SQLite scanning its name index in order and writing
// the same bytes, in the same run. Prints
//   report-1M lintel <median> sqlite <median> ratio <lintel/sqlite>
// (the name says the door count), the peak RSS of each at a tenth of the
// doors and at all of them, then the targets with PASS or FAIL. Progress and
// details go to stderr.
//
// Both write alike: the listing in 64 KiB blocks into a new file beside the
// old one, its writeback started every 4 MiB, synced, renamed into place and
// the folder synced. The timed part is
// the listing alone: the store or database is open before it starts.
//
// Then the program itself, end to end: the lintel binary in a pseudo-
// terminal over the same file set, the report chosen on its menu with
// LINTEL_PRINTER naming the file, timed from the Enter key to the listing
// in place, against SQLite writing the same bytes in the same run:
//   report-1M-program lintel <median> sqlite <median> ratio <lintel/sqlite>
//
// Usage: report_bench [--doors=N]   (or LINTEL_BENCH_DOORS=N; default 1000000)
// Internal: report_bench --report-child lintel|sqlite DIR OUT writes the
// listing of the store in DIR to OUT in a fresh process and prints its peak
// RSS in KiB.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/harness.h"
#include "bench/lintel_side.h"
#include "bench/sqlite_side.h"
#include "program/program.h"
#include "report/printers.h"
#include "report/report.h"
#include "screen/terminal/clock.h"
#include "screen/terminal/terminal.h"
#include "store/base/file_system.h"

namespace lintel::bench {
namespace {

constexpr uint64_t kSeed = 0x4c696e74656cull;
constexpr int kRounds = 5;

// A terminal nobody types at: the report's look at the keyboard after every
// line finds nothing, and what it shows goes nowhere.
class QuietTerminal : public screen::Terminal {
 public:
  void Show(const screen::Grid&, const screen::Cursor&) override {}
  int16_t ReadKey() override { throw std::logic_error("no keys here"); }
  int16_t PeekKey() override { return 0; }
  bool WaitForKey(int32_t) override { return false; }
  void Beep(int, int) override {}
  bool TakeBreak() override { return false; }
};

// Our side: the program's report over the file set in `dir`.
class LintelReport {
 public:
  explicit LintelReport(const std::string& dir)
      : files_(store::NewPosixFileSystem(dir)),
        clock_(screen::NewSystemClock()),
        program_(terminal_, *clock_, *files_) {
    program_.LN.Open();
    if (program_.LN.ErrorCode() != 0) {
      throw std::runtime_error("cannot open the file set in " + dir + ": " +
                               std::string(program_.LN.ErrorText()));
    }
  }
  ~LintelReport() { program_.LN.Close(); }

  void Write(const std::string& out) {
    std::unique_ptr<program::Printer> printer = report::NewFilePrinter(out);
    program_.printer = printer.get();
    report::RPT_D_NAME(program_);
    program_.printer = nullptr;
  }

 private:
  QuietTerminal terminal_;
  std::unique_ptr<store::FileSystem> files_;
  std::unique_ptr<screen::Clock> clock_;
  program::Program program_;
};

// SQLite's side: the same listing from its name index, written as ours is.
class SqliteReport {
 public:
  explicit SqliteReport(const std::string& dir) : side_(dir) { side_.Open(); }
  ~SqliteReport() { side_.Close(); }

  std::string Plan() {
    std::string plans = side_.Plans();
    plans.pop_back();
    return plans.substr(plans.rfind('\n') + 1);
  }

  void Write(const std::string& out) {
    Output file(out);
    Listing listing(file);
    side_.ScanByName([&](const Record& r) {
      std::string& line = listing.Line();
      line.append(FieldOf(r, kName)).append(1, ' ');
      line.append(FieldOf(r, kVer)).append(1, ' ');
      line.append(FieldOf(r, kDate)).append(1, ' ');
      line.append(FieldOf(r, kRegnum)).append("\r\n\r");
      listing.Detail();
    });
    listing.End();
    file.Finish();
  }

 private:
  // A new file beside `path`, written in 64 KiB blocks, synced and renamed
  // over it by Finish.
  class Output {
   public:
    explicit Output(std::string path)
        : path_(std::move(path)), temp_(path_ + ".XXXXXX") {
      fd_ = mkostemp(temp_.data(), O_CLOEXEC);
      if (fd_ < 0) throw std::runtime_error("cannot create " + temp_);
      block_.reserve(kBlock + 1024);
    }
    ~Output() {
      if (fd_ >= 0) {
        close(fd_);
        unlink(temp_.c_str());
      }
    }
    std::string& Block() { return block_; }
    void MaybeFlush() {
      if (block_.size() >= kBlock) Flush();
    }
    // As our file back end does: the writeback started every 4 MiB as the
    // listing is written, the listing synced, renamed into place and the
    // rename made durable with a sync of the folder.
    void Finish() {
      Flush();
      if (fdatasync(fd_) != 0 || close(fd_) != 0 ||
          rename(temp_.c_str(), path_.c_str()) != 0) {
        throw std::runtime_error("cannot finish " + path_);
      }
      fd_ = -1;
      SyncFolderOf(path_);
    }

   private:
    static constexpr std::size_t kBlock = 64 * 1024;
    static constexpr uint64_t kWritebackEvery = 4 << 20;
    void Flush() {
      std::size_t done = 0;
      while (done < block_.size()) {
        const ssize_t n =
            write(fd_, block_.data() + done, block_.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write " + temp_);
        done += static_cast<std::size_t>(n);
      }
      written_ += block_.size();
      block_.clear();
      if (written_ - kicked_ >= kWritebackEvery) {
        (void)sync_file_range(fd_, off_t(kicked_), off_t(written_ - kicked_),
                              SYNC_FILE_RANGE_WRITE);
        kicked_ = written_;
      }
    }
    std::string path_, temp_;
    int fd_ = -1;
    std::string block_;
    uint64_t written_ = 0, kicked_ = 0;
  };

  // The pages: a setup line, then 53 lines between each header and footer;
  // the footer's page number right-aligned in three, *** from 1000 on.
  class Listing {
   public:
    explicit Listing(Output& out) : out_(out) {
      out_.Block().append("\r\n\r");
      Header();
    }
    // Where the next detail line goes.
    std::string& Line() {
      if (lines_ == 53) {
        Footer();
        Header();
      }
      return out_.Block();
    }
    void Detail() {
      ++lines_;
      out_.MaybeFlush();
    }
    void End() {
      out_.Block().append("\r");
      Footer();
    }

   private:
    void Header() {
      ++page_;
      out_.Block().append(
          "\n\n\rDoor Name                      Ver#     Date     "
          "Registration Number\r\n\n\r");
      lines_ = 0;
    }
    void Footer() {
      char number[16] = "***";
      if (page_ < 1000) std::snprintf(number, sizeof number, "%3d", page_);
      std::string& b = out_.Block();
      b.append("\r").append(53 - lines_, '\n').append("\n\r");
      b.append(105, ' ').append("PAGE ").append(number).append("\r\n\r\f\r");
    }
    Output& out_;
    int page_ = 0;
    int lines_ = 0;
  };

  SqliteSide side_;
};

// The program in a pseudo-terminal of 80 x 25 in `dir`, with LINTEL_PRINTER
// set to `out`; what it draws is read and dropped.
class ProgramRun {
 public:
  ProgramRun(const std::string& dir, const std::string& out) {
    struct winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("LINTEL_PRINTER", out.c_str(), 1);
      setenv("TERM", "xterm", 1);
      unsetenv("COLORTERM");
      execl(LINTEL_BINARY, LINTEL_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~ProgramRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Reads what the program draws for up to `ms`; true once `text` has come.
  bool ReadUntil(std::string_view text, int ms) {
    const double until = NowNs() + ms * 1e6;
    while (NowNs() < until) {
      if (seen_.find(text) != std::string::npos) return true;
      Drain(10);
    }
    return seen_.find(text) != std::string::npos;
  }
  void Drain(int ms) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buf[65536];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      seen_.append(buf, static_cast<std::size_t>(n));
      if (seen_.size() > (1 << 20)) seen_.erase(0, seen_.size() - 4096);
    }
  }
  void Send(std::string_view keys) {
    if (write(fd_, keys.data(), keys.size()) !=
        static_cast<ssize_t>(keys.size())) {
      throw std::runtime_error("cannot type at the program");
    }
  }
  // Esc on the menu ends the program.
  void Quit() {
    Send("\x1b");
    const double until = NowNs() + 10e9;
    while (NowNs() < until) {
      Drain(10);
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
    }
    throw std::runtime_error("the program did not end on Esc");
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string seen_;
};

// One run of the program's report: nanoseconds from the Enter that chooses
// it to the listing in place at `out`.
double TimeProgramReport(const std::string& dir, const std::string& out) {
  unlink(out.c_str());
  ProgramRun run(dir, out);
  if (!run.ReadUntil("Print Door Master List", 20000)) {
    throw std::runtime_error("the program's menu did not come");
  }
  run.Drain(50);
  run.Send("\x1b[B\x1b[B");  // the bar to the report
  run.Drain(50);
  const double start = NowNs();
  run.Send("\r");
  struct stat st;
  while (stat(out.c_str(), &st) != 0) {
    run.Drain(1);
    if (NowNs() - start > 600e9) throw std::runtime_error("no listing came");
  }
  const double took = NowNs() - start;
  run.ReadUntil("WRITTEN TO", 10000);
  run.Quit();
  return took;
}

void WriteListing(std::string_view which, const std::string& dir,
                  const std::string& out) {
  if (which == "lintel") {
    LintelReport(dir).Write(out);
  } else if (which == "sqlite") {
    SqliteReport(dir).Write(out);
  } else {
    throw std::runtime_error("no side named " + std::string(which));
  }
}

// Peak RSS in KiB of a fresh process that writes the listing of `dir`.
int64_t ReportPeakKiB(std::string_view which, const std::string& dir,
                      const std::string& out) {
  const std::string side(which);
  long long peak = -1;
  if (std::sscanf(RunSelf({"--report-child", side, dir, out}).c_str(), "%lld",
                  &peak) != 1) {
    throw std::runtime_error("the report child for " + side + " failed");
  }
  return peak;
}

// Both stores over doors [0, doors) of the catalogue.
struct Stores {
  Stores(const Catalogue& catalogue, uint64_t doors)
      : lintel_dir("report-lintel"), sqlite_dir("report-sqlite") {
    const double start = NowNs();
    LintelSide(lintel_dir.path()).Build(catalogue, doors, [&](uint64_t done) {
      Say("  lintel: %llu doors added (%s)",
          static_cast<unsigned long long>(done),
          FormatDuration(NowNs() - start).c_str());
    });
    SqliteSide(sqlite_dir.path()).Build(catalogue, doors);
    const int fd = open(lintel_dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      syncfs(fd);
      close(fd);
    }
    Say("built %llu doors in %s", static_cast<unsigned long long>(doors),
        FormatDuration(NowNs() - start).c_str());
  }
  TempDir lintel_dir, sqlite_dir;
};

int Run(uint64_t doors) {
  const Catalogue catalogue(kSeed);
  const uint64_t small = std::max<uint64_t>(1000, doors / 10);
  TempDir out_dir("report-out");
  const std::string lintel_out = out_dir.path() + "/lintel.txt";
  const std::string sqlite_out = out_dir.path() + "/sqlite.txt";

  std::array<int64_t, 2> small_peak{};
  {
    Say("building %llu doors for the memory comparison",
        static_cast<unsigned long long>(small));
    Stores stores(catalogue, small);
    small_peak = {
        ReportPeakKiB("lintel", stores.lintel_dir.path(), lintel_out),
        ReportPeakKiB("sqlite", stores.sqlite_dir.path(), sqlite_out)};
  }

  Say("building %llu doors", static_cast<unsigned long long>(doors));
  Stores stores(catalogue, doors);
  std::array<int64_t, 2> peak{
      ReportPeakKiB("lintel", stores.lintel_dir.path(), lintel_out),
      ReportPeakKiB("sqlite", stores.sqlite_dir.path(), sqlite_out)};
  const bool same = SameBytes(lintel_out, sqlite_out);
  Say("the two listings are %s (%.1f MB)", same ? "the same" : "DIFFERENT",
      DirectoryBytes(out_dir.path()) / 2e6);

  std::array<std::vector<double>, 2> samples;
  {
    LintelReport lintel(stores.lintel_dir.path());
    SqliteReport sqlite(stores.sqlite_dir.path());
    Say("sqlite scan plan: %s", sqlite.Plan().c_str());
    // The first round warms the caches and is not counted; the sides take
    // turns going first.
    for (int round = -1; round < kRounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const int s = (turn + std::max(round, 0)) % 2;
        const double start = NowNs();
        if (s == 0) {
          lintel.Write(lintel_out);
        } else {
          sqlite.Write(sqlite_out);
        }
        const double took = NowNs() - start;
        Say("  round %d %s: %s", round, s == 0 ? "lintel" : "sqlite",
            FormatDuration(took).c_str());
        if (round >= 0) samples[s].push_back(took);
      }
    }
  }
  // The program itself against SQLite, taking turns, in the same run. The
  // program starts afresh each round, its catalogue open but nothing of it
  // in its caches when the report is chosen; SQLite's database is opened
  // afresh each round too, before its timed part.
  std::array<std::vector<double>, 2> program_samples;
  const std::string program_out = out_dir.path() + "/program.txt";
  {
    for (int round = -1; round < kRounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const int s = (turn + std::max(round, 0)) % 2;
        double took;
        if (s == 0) {
          took = TimeProgramReport(stores.lintel_dir.path(), program_out);
        } else {
          // No old listing to replace, as for the program (whose listing is
          // removed first so that its arrival can be seen).
          unlink(sqlite_out.c_str());
          SqliteReport sqlite(stores.sqlite_dir.path());
          const double start = NowNs();
          sqlite.Write(sqlite_out);
          took = NowNs() - start;
        }
        Say("  round %d program %s: %s", round, s == 0 ? "lintel" : "sqlite",
            FormatDuration(took).c_str());
        if (round >= 0) program_samples[s].push_back(took);
      }
    }
  }
  const bool program_same = SameBytes(program_out, sqlite_out);
  Say("the program's listing and SQLite's are %s",
      program_same ? "the same" : "DIFFERENT");

  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
  };
  const double lintel_median = Median(samples[0]);
  const double sqlite_median = Median(samples[1]);
  const double ratio = sqlite_median > 0 ? lintel_median / sqlite_median : 0;
  Say("means: lintel %s, sqlite %s", FormatDuration(mean(samples[0])).c_str(),
      FormatDuration(mean(samples[1])).c_str());

  const std::string name = "report-" + CountName(doors);
  std::printf("%s\n", ResultLine(name, FormatDuration(lintel_median),
                                 FormatDuration(sqlite_median), ratio)
                          .c_str());
  auto peak_line = [&](uint64_t n, const std::array<int64_t, 2>& kib) {
    std::printf("%s\n",
                ResultLine("report-peak-rss-" + CountName(n),
                           FormatMiB(double(kib[0])), FormatMiB(double(kib[1])),
                           kib[1] > 0 ? double(kib[0]) / double(kib[1]) : 0)
                    .c_str());
  };
  peak_line(small, small_peak);
  peak_line(doors, peak);
  const double program_median = Median(program_samples[0]);
  const double program_sqlite = Median(program_samples[1]);
  const double program_ratio =
      program_sqlite > 0 ? program_median / program_sqlite : 0;
  std::printf("%s\n",
              ResultLine(name + "-program", FormatDuration(program_median),
                         FormatDuration(program_sqlite), program_ratio)
                  .c_str());

  char text[256];
  std::printf("targets (%llu doors):\n",
              static_cast<unsigned long long>(doors));
  Verdict(same, "both sides wrote the same bytes");
  std::snprintf(text, sizeof text,
                "%s: the whole listing at most 0.6 of SQLite's time: %.2f",
                name.c_str(), ratio);
  Verdict(ratio <= 0.6, text);
  // Flat: within 1 MiB from a tenth of the doors to all of them.
  std::snprintf(text, sizeof text,
                "peak RSS of the report not growing with the doors: %s at "
                "%llu, %s at %llu",
                FormatMiB(double(peak[0])).c_str(),
                static_cast<unsigned long long>(doors),
                FormatMiB(double(small_peak[0])).c_str(),
                static_cast<unsigned long long>(small));
  Verdict(peak[0] <= small_peak[0] + 1024, text);
  Verdict(program_same, "the program wrote the same bytes as SQLite");
  std::snprintf(text, sizeof text,
                "%s-program: the program's whole report at most SQLite's "
                "time: %.2f",
                name.c_str(), program_ratio);
  Verdict(program_ratio <= 1.0, text);
  return 0;
}

}  // namespace
}  // namespace lintel::bench

int main(int argc, char** argv) {
  using namespace lintel::bench;
  try {
    if (argc == 5 && std::strcmp(argv[1], "--report-child") == 0) {
      WriteListing(argv[2], argv[3], argv[4]);
      std::printf("%lld\n", static_cast<long long>(ProcStatusKiB("VmHWM")));
      return 0;
    }
    uint64_t doors = EnvCount("LINTEL_BENCH_DOORS", 1000000);
    for (int i = 1; i < argc; ++i) {
      if (!DoorsFlag(argv[i], &doors)) {
        std::fprintf(stderr, "usage: report_bench [--doors=N]\n");
        return 2;
      }
    }
    return Run(doors);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "report_bench: %s\n", e.what());
    return 1;
  }
}
