// A whole program in memory for tests of the procedures: a scripted terminal,
// a fake clock at 10:00 on 18 August 1994, an in-memory file set made from a
// small table of doors, a printer that keeps its jobs, and the Program over
// them.
//
//   ProgramHarness h({{"ALPHA DOOR", "SMITH"}, {"BETA", "JONES"}});
//   h.term.Push({key::kDown, key::kEsc});
//   h.Run([](Program& p) { lists::SHO_D_NAME(p); });
//   EXPECT_EQ(h.Row(3), ...);
#ifndef LINTEL_PROGRAM_TESTING_PROGRAM_HARNESS_H_
#define LINTEL_PROGRAM_TESTING_PROGRAM_HARNESS_H_

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "program/program.h"
#include "program/testing/buffer_printer.h"
#include "screen/terminal/testing/fake_clock.h"
#include "screen/terminal/testing/scripted_terminal.h"
#include "store/base/testing/fault_file_system.h"
#include "store/testing/door_testing.h"

namespace lintel::program {

// One door of a fixture; fields left empty are blank. `memo` is the whole
// 320-character memo, blank-filled.
struct FixtureDoor {
  std::string_view name;
  std::string_view author;
  std::string_view memo = "";
  std::string_view version = "";
  std::string_view date = "";
  std::string_view regnum = "";
  std::string_view cost = "";
  std::string_view bbs = "";
  std::string_view phone = "";
};

class ProgramHarness {
 public:
  // A file set holding `doors`, added in the order given, opened in a fresh
  // Program (as start-up leaves it: open, no window, no current record).
  explicit ProgramHarness(std::initializer_list<FixtureDoor> doors = {});
  explicit ProgramHarness(const std::vector<FixtureDoor>& doors);
  ~ProgramHarness();

  // Runs `procedure` on the program. The stop box's Esc (EndProgram) is
  // caught: returns its exit code then, -1 when the procedure returned.
  int Run(const std::function<void(Program&)>& procedure);

  // The screen now, as the terminal shows it after the last flush.
  std::string Row(int row) const { return term.RowText(row); }
  std::vector<std::string> Rows() const;
  // `len` characters of `row` from `col`, trailing blanks kept.
  std::string Text(int row, int col, int len) const {
    return term.TextAt(row, col, len);
  }
  uint8_t Attr(int row, int col) const { return term.AttrAt(row, col); }

  // The doors the file holds now, as the model of store/testing keeps them,
  // read afresh from the files (the program's file is not disturbed).
  store::Model Stored();

  screen::FakeClock clock;
  screen::ScriptedTerminal term;
  store::FaultFileSystem fs;
  // The program's printer.
  BufferPrinter printer;
  std::unique_ptr<Program> program;
};

// Fills the record and memo buffers of `f` with `door`.
void PutFixture(store::DoorFile& f, const FixtureDoor& door);

}  // namespace lintel::program

#endif  // LINTEL_PROGRAM_TESTING_PROGRAM_HARNESS_H_
