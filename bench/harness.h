// Small pieces of the benchmark harness: a clock, medians, the output line
// format, /proc readings and temporary directories.
#ifndef LINTEL_BENCH_HARNESS_H_
#define LINTEL_BENCH_HARNESS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lintel::bench {

// A line of progress or detail on stderr.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Monotonic time in nanoseconds.
double NowNs();

// The median of `values` (the mean of the middle two for an even count); 0
// for none.
double Median(std::vector<double> values);
double Mean(const std::vector<double>& values);
// The value at fraction `p` (0.99 for the 99th percentile) of the sorted
// `values`, by nearest rank; 0 for none.
double Percentile(std::vector<double> values, double p);

// "850ns", "12.3us", "4.56ms", "2.34s".
std::string FormatDuration(double ns);
// "5.2MiB".
std::string FormatMiB(double kib);
// "<operation> lintel <a> sqlite <b> ratio <a/b>", ratio with two decimals.
std::string ResultLine(std::string_view operation, std::string_view lintel,
                       std::string_view sqlite, double ratio);

// A "Vm...:" figure of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when
// it cannot be read.
int64_t ProcStatusKiB(std::string_view field);

// A positive integer from the environment, or `fallback` when unset; throws
// on a value that is not one.
uint64_t EnvCount(const char* name, uint64_t fallback);

// The most doors a benchmark builds.
inline constexpr uint64_t kMostDoors = 50000000;
// Whether `arg` is --doors=N with N from 1 to kMostDoors; N in *doors.
bool DoorsFlag(std::string_view arg, uint64_t* doors);

// Whether a peak-memory comparison from `small` doors to all of them says
// anything about growth. Below 100,000 doors at the smaller point, bounded
// caches and buffers of either side are still filling towards their size
// (both sides' peaks rise from 1,000 to 10,000 doors), so only the absolute
// bound is judged; GrowthNote says so on the target's line.
bool GrowthJudged(uint64_t small);
// "" when GrowthJudged(small), else " (growth judged from 1000000 doors on)".
std::string GrowthNote(uint64_t small);

// A target's line on stdout: PASS or FAIL, then `text`.
void Verdict(bool pass, std::string_view text);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs this program again (/proc/self/exe) with `args` after its name and
// returns what it printed on its output; throws when it cannot be started or
// does not exit with 0.
std::string RunSelf(const std::vector<std::string>& args);

// Bytes used by the files in `dir`.
uint64_t DirectoryBytes(const std::string& dir);

// Syncs the folder that holds `path`, so that a rename into it is durable;
// throws when it cannot.
void SyncFolderOf(const std::string& path);

// Whether the two files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b);

// A door count as benchmark names give it: "1M", "100k", "1234".
std::string CountName(uint64_t doors);

}  // namespace lintel::bench

#endif  // LINTEL_BENCH_HARNESS_H_
