/*
 * Common plumbing for the benchmark programs: timing, statistics, result text, process figures,
 * scratch directories and child runs. Differences between NowNs readings are gathered in vectors,
 * reduced by Median, Mean or Percentile, and turned into text by FormatDuration. Progress goes to
 * stderr and verdicts to stdout, which matters to RunSelf because it returns what the child wrote
 * on stdout. Empty samples give 0, while a failed set-up call throws.
 */
#include "bench/harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace lintel::bench {

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// Only the difference of two readings means anything. A double holds whole nanoseconds exactly up
// to 2^53, about 104 days of clock reading.
double NowNs() {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  // nth_element left nothing larger than upper before mid, so the largest of that half is the
  // other middle value. For 4, 1, 3, 2 upper is 3, lower 2 and the result 2.5.
  double lower = *std::max_element(values.begin(), values.begin() + mid);
  return (lower + upper) / 2;
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / double(values.size());
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const double rank = std::ceil(p * double(values.size()));
  // Ranks count from 1, indexes from 0. Ten values with p 0.99 give 9.9, rounded up to rank 10 and
  // index 9; p 0 is lifted to rank 1, and p above 1 stops at the last value.
  const size_t at =
      std::min(values.size() - 1, size_t(std::max(rank, 1.0)) - 1);
  std::nth_element(values.begin(), values.begin() + at, values.end());
  return values[at];
}

std::string FormatDuration(double ns) {
  char out[32];
  if (ns < 1e3) {
    std::snprintf(out, sizeof out, "%.0fns", ns);
  } else if (ns < 1e6) {
    std::snprintf(out, sizeof out, "%.1fus", ns / 1e3);
  } else if (ns < 1e9) {
    std::snprintf(out, sizeof out, "%.2fms", ns / 1e6);
  } else {
    std::snprintf(out, sizeof out, "%.2fs", ns / 1e9);
  }
  return out;
}

std::string FormatMiB(double kib) {
  char out[32];
  std::snprintf(out, sizeof out, "%.1fMiB", kib / 1024);
  return out;
}

bool GrowthJudged(uint64_t small) { return small >= 100000; }

std::string GrowthNote(uint64_t small) {
  return GrowthJudged(small) ? "" : " (growth judged from 1000000 doors on)";
}

std::string ResultLine(std::string_view operation, std::string_view lintel,
                       std::string_view sqlite, double ratio) {
  char r[32];
  std::snprintf(r, sizeof r, "%.2f", ratio);
  return std::string(operation) + " lintel " + std::string(lintel) +
         " sqlite " + std::string(sqlite) + " ratio " + r;
}

int64_t ProcStatusKiB(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow at once, so a longer field name that merely begins with this one does
    // not match.
    if (line.size() > field.size() &&
        line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':') {
      return std::strtoll(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

uint64_t EnvCount(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(value, &end, 10);
  if (*end != '\0' || n == 0) {
    throw std::runtime_error(std::string(name) +
                             " must be a positive whole number, not \"" +
                             value + "\"");
  }
  return n;
}

bool DoorsFlag(std::string_view arg, uint64_t* doors) {
  constexpr std::string_view kFlag = "--doors=";
  // Every false return comes before *doors is written, so a caller's default survives a refused
  // argument.
  if (!arg.starts_with(kFlag) || arg.size() == kFlag.size()) return false;
  uint64_t n = 0;
  for (char c : arg.substr(kFlag.size())) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps n small before the next multiplication, so a long run of
    // digits cannot overflow.
    if (n > kMostDoors) return false;
  }
  if (n == 0) return false;
  *doors = n;
  return true;
}

void Verdict(bool pass, std::string_view text) {
  std::printf("%s %.*s\n", pass ? "PASS" : "FAIL",
              static_cast<int>(text.size()), text.data());
}

TempDir::TempDir(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/lintel-bench-" + std::string(tag) + "-XXXXXX";
  // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a directory like " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

uint64_t DirectoryBytes(const std::string& dir) {
  uint64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

std::string RunSelf(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"/proc/self/exe"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(),
                       environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before the read loop, because read reports the end
  // only when no process holds that end open.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + args.front());
  }
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
  // block on writing and never exit.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args.front() + " failed");
  }
  return out;
}

void SyncFolderOf(const std::string& path) {
  // "a/b/c" gives "a/b/." and "/c" gives "/.". Without a slash rfind returns npos, which plus 1
  // wraps to 0, leaving "." for the current directory.
  const std::string folder = path.substr(0, path.rfind('/') + 1) + ".";
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced) throw std::runtime_error("cannot sync the folder of " + path);
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::array<char, 1 << 16> ba, bb;
  for (;;) {
    fa.read(ba.data(), ba.size());
    fb.read(bb.data(), bb.size());
    // Counts are compared first, so memcmp sees only bytes that both reads filled. After the last
    // partial chunk both reads give 0 bytes, which ends the loop.
    if (fa.gcount() != fb.gcount() ||
        std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())) != 0) {
      return false;
    }
    if (fa.gcount() == 0) return true;
  }
}

std::string CountName(uint64_t doors) {
  // The largest unit that divides exactly wins, so no digits are lost: 1500000 becomes "1500k",
  // not "1.5M".
  if (doors % 1000000 == 0) return std::to_string(doors / 1000000) + "M";
  if (doors % 1000 == 0) return std::to_string(doors / 1000) + "k";
  return std::to_string(doors);
}

}  // namespace lintel::bench
