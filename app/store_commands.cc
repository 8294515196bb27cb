/*
 * Runs the check and the repair of the file set for the command line and turns their results into
 * exit codes. Findings and progress may share one terminal, so the two callbacks share a flag that
 * tells whether a progress line is still showing and has to be wiped before other text.
 */
#include "app/store_commands.h"

#include <unistd.h>

#include <ctime>
#include <string>
#include <string_view>

#include "store/base/status.h"
#include "store/check.h"
#include "store/repair.h"

namespace lintel::app {
namespace {

// Says each finding on its own line of `out`, after clearing a progress line.
store::SayFn Findings(std::FILE* out, std::FILE* err, bool* progress_shown) {
  // Copies the pointer, not the flag, so the caller's `shown` has to outlive the callback.
  return [=](std::string_view line) {
    if (*progress_shown) {
      std::fputs("\r\033[K", err);
      *progress_shown = false;
    }
    std::fprintf(out, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(out);
  };
}

store::SayFn Progress(std::FILE* err, bool* progress_shown) {
  // When `err` is redirected, progress prints nothing and the flag stays false, which keeps the
  // escape codes out of the file.
  const bool tty = isatty(fileno(err)) != 0;
  return [=](std::string_view line) {
    if (!tty) return;
    std::fprintf(err, "\r\033[K%.*s", static_cast<int>(line.size()),
                 line.data());
    std::fflush(err);
    *progress_shown = true;
  };
}

// "lintel: WHAT: error CODE: [FILE ]TEXT".
void Failed(std::FILE* err, const char* what, const store::Status& s,
            const std::string& culprit = "") {
  std::fprintf(err, "lintel: %s: error %d: %s%s%.*s\n", what, s.code(),
               culprit.c_str(), culprit.empty() ? "" : " ",
               static_cast<int>(s.text().size()), s.text().data());
}

}  // namespace

bool IsDamage(int16_t code) {
  return code == store::kDamagedData || code == store::kDamagedMemo ||
         code == store::kInvalidKeyFile || code == store::kKeyFileMustBeRebuilt;
}

int CheckCommand(store::FileSystem& fs, std::FILE* out, std::FILE* err) {
  bool shown = false;
  bool sound = false;
  store::Status s = store::CheckFileSet(fs, Findings(out, err, &shown),
                                        Progress(err, &shown), &sound);
  // Wipes a last progress line that no finding has cleared, so an error message starts on an empty
  // line.
  if (shown) std::fputs("\r\033[K", err);
  if (!s.ok()) {
    Failed(err, "cannot check the catalogue", s);
    return 2;
  }
  // The status tells whether the check could run, `sound` what it found; a damaged set still comes
  // with an ok status.
  return sound ? 0 : 1;
}

int RepairCommand(store::FileSystem& fs, std::FILE* out, std::FILE* err) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Local time as 8 digits, a dash and 6 digits: 15 characters and the terminator, well within the
  // 32.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  bool shown = false;
  std::string culprit;
  store::Status s = store::RepairFileSet(fs, stamp, Findings(out, err, &shown),
                                         Progress(err, &shown), &culprit);
  if (shown) std::fputs("\r\033[K", err);
  if (!s.ok()) {
    Failed(err, "cannot repair the catalogue", s, culprit);
    return 2;
  }
  return 0;
}

}  // namespace lintel::app
