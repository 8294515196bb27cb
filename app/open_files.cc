/*
 * Opens the door file at start-up, with progress on the bottom line, and closes it at the end.
 * G_OPENFILES2 tries the open and then acts on the error code: it rebuilds the keys, creates the
 * file, or stays in the stop box until that throws. G_OPENFILES clears the screen afterwards, and
 * CloseFiles turns the same throw into a false result.
 */
#include "app/open_files.h"

#include <array>
#include <string>
#include <string_view>

#include "screen/picture.h"
#include "store/base/status.h"

namespace lintel::app {
namespace {

// The bottom row of the screen; G_OPENFILES blanks the rows above it when a conversion message has
// to stay.
constexpr int kProgressRow = 25;

// A StopBox that returns is shown again, so an exception is the way out. That is why the cases
// ending in this call need no break.
[[noreturn]] void StopOverAndOver(screen::Screen& scr,
                                  const std::string& message) {
  for (;;) scr.StopBox(message);
}

// A memo file of the old layout was written again in the new one by the
// open: said once, on the bottom line.
void SayConverted(screen::Screen& scr, const store::DoorFile& file,
                  const std::string& name) {
  if (!file.MemoFileConverted()) return;
  scr.Show(kProgressRow, 1,
           screen::Centre("MEMO FILE CONVERTED FOR " + name, 80));
  scr.Flush();
}

}  // namespace

void G_OPENFILES(screen::Screen& scr, store::DoorFile& LN) {
  G_OPENFILES2(scr, LN);
  // The conversion's line stays until the first screen writes over it.
  if (LN.MemoFileConverted()) {
    scr.Blank(1, 1, kProgressRow - 1, 80);
  } else {
    scr.Blank();
  }
}

void G_OPENFILES2(screen::Screen& scr, store::DoorFile& file) {
  std::array<char, 64> work;
  // Padded with spaces to 64 characters; a longer file name is cut there. Most messages use the
  // trimmed copy.
  work.fill(' ');
  const std::string_view file_name = file.FileName();
  file_name.copy(work.data(), work.size());
  const std::string_view work_text(work.data(), work.size());
  const std::string name(store::TrimmedText(work_text));

  scr.Show(kProgressRow, 1, screen::Centre("OPENING FILE: " + name, 80));
  scr.Flush();
  file.Open();
  if (file.ErrorCode() == 0) return SayConverted(scr, file, name);

  switch (file.ErrorCode()) {
    case store::kKeyFileMustBeRebuilt:
      scr.SetColourOverride(0, 7);
      scr.Show(kProgressRow, 1,
               screen::Centre("REBUILDING KEY FILES FOR " + name, 80));
      scr.Flush();
      file.RebuildKeys();
      if (file.ErrorCode() != 0) {
        StopOverAndOver(scr, "Cannot Build " + name +
                                 " - Error: " + std::string(file.ErrorText()));
      }
      // Puts back the 7, 0 that Run set before the open, since the rest of the start-up still
      // draws under it.
      scr.SetColourOverride(7, 0);
      scr.Blank(kProgressRow, 1, 1, 80);
      return SayConverted(scr, file, name);
    case store::kFileNotFound:
      // A set created just now has no old memo file, so this path returns without SayConverted.
      file.Create();
      if (file.ErrorCode() != 0) {
        StopOverAndOver(scr, "Cannot Create " + name +
                                 " - Error: " + std::string(file.ErrorText()));
      }
      return;
    case store::kMemoNotFound:
      StopOverAndOver(scr, "Cannot Open Memo File for " +
                               std::string(work_text) +
                               std::string(file.ErrorText()));
    default:
      StopOverAndOver(scr, "Cannot Open " + name +
                               " - Error: " + std::string(file.ErrorText()));
  }
}

bool CloseFiles(screen::Screen& scr, store::DoorFile& LN) {
  try {
    for (;;) {
      LN.Close();
      if (LN.ErrorCode() == store::kOk) return true;
      scr.StopBox(CloseFailure(LN));
    }
  } catch (const screen::EndProgram&) {
    return false;  // Esc in the stop box, or Abort in the device-error box
  }
}

std::string CloseFailure(const store::DoorFile& LN) {
  return "Cannot Close " + std::string(LN.FileName()) +
         " - Error: " + std::string(LN.ErrorText());
}

}  // namespace lintel::app
